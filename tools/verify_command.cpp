// discprog-pack verify: the seal, and every image checked as the updater checks it, with the
// family's check length, and the Udata identification pairs.
#include <map>
#include <ostream>
#include <string>

#include "package/demo_image.h"  // the identification bytes' offset
#include "package/word_sum.h"
#include "tools/commands.h"
#include "package/families.h"
#include "tools/geometry_report.h"
#include "tools/package_file.h"
#include "tools/pack_tool.h"
#include "tools/seal_file.h"
#include "tools/signing.h"
#include "tools/text.h"

namespace discprog::tool {
namespace {

// The six identification bytes at udataPos + 0x3FA of an image; empty when they lie outside it.
std::span<const std::uint8_t> IdBytes(std::span<const std::uint8_t> image, std::uint32_t udataPos) {
  // Widened to 64 bits so that the sum cannot wrap: with udataPos 0xFFFFFFFF, a 32-bit sum would
  // land near zero and pass the bounds test, while the 64-bit one stays beyond any image.
  const std::uint64_t at = std::uint64_t{udataPos} + kUdataIdOffset;
  if (at + 6 > image.size()) return {};
  return image.subspan(static_cast<std::size_t>(at), 6);
}

// Reads the six bytes as three pairs whose second byte is the complement of the first: 12 ED 34 CB
// 56 A9 passes, since ~0x12 is 0xED. Any other length fails, including the empty span that IdBytes
// returns past the end.
bool ArePairs(std::span<const std::uint8_t> id) {
  if (id.size() != 6) return false;
  for (std::size_t k = 0; k < 6; k += 2) {
    // The cast is needed because ~ promotes the byte to int, and ~0x12 as an int never equals
    // 0xED.
    if (id[k + 1] != static_cast<std::uint8_t>(~id[k])) return false;
  }
  return true;
}

std::string PairsText(std::span<const std::uint8_t> id) {
  // An empty span can only come from IdBytes, when the six bytes lie past the end of the image.
  if (id.empty()) return "past the end of the image: fail";
  return HexBytes(id) + (ArePairs(id) ? ": pass" : ": not three byte/complement pairs: fail");
}

// The family's check over the first checkLength bytes; true when it passes or the family has none.
bool CheckSum(std::ostream& out, const ModelFamily& family, std::span<const std::uint8_t> image) {
  // A family with no check length is reported and counts as a pass.
  if (family.checkLength == 0) {
    out << "word sum: family " << family.letter << " does not check it\n";
    return true;
  }
  // The caller's span must hold at least checkLength bytes for first() to be valid.
  const std::uint16_t sum = WordSum16(image.first(family.checkLength));
  out << "word sum over " << Hex(family.checkLength, 6) << " bytes " << Hex(sum, 4)
      << (sum == 0 ? ": pass" : ": not 0: fail") << "\n";
  return sum == 0;
}

// Every argument error writes the problem and the usage to err and ends with the same kExitUsage.
int Usage(std::ostream& err, const std::string& problem) {
  err << "discprog-pack verify: " << problem << "\nusage: discprog-pack " << kVerifyUsage;
  return kExitUsage;
}

}  // namespace

int RunVerifyCommand(CommandArgs args, std::ostream& out, std::ostream& err) {
  std::string path, ca, osslsigncode;
  const ModelFamily* family = nullptr;
  // The --ca, --osslsigncode and --family options take the next argument as their value, and k
  // skips past it. The first word that does not start with "--" is the program path; a second
  // word, or an unknown option, is an error.
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (args[k] == "--ca" || args[k] == "--osslsigncode") {
      if (k + 1 == args.size()) return Usage(err, args[k] + " needs a file");
      (args[k] == "--ca" ? ca : osslsigncode) = args[k + 1];
      ++k;
    } else if (args[k] == "--family") {
      // The assignment sits inside the condition, so family keeps FamilyByLetter's answer. An
      // unknown letter leaves it null and ends the run with the usage text.
      if (k + 1 == args.size() || !(family = FamilyByLetter(args[k + 1]))) {
        return Usage(err, "--family needs one of A, B, C, D, E, F, G");
      }
      ++k;
    } else if (path.empty() && !args[k].starts_with("--")) {
      path = args[k];
    } else {
      return Usage(err, "unexpected argument \"" + args[k] + "\"");
    }
  }
  if (path.empty()) return Usage(err, "give a PROGRAM");

  const auto program = LoadProgram(path, err);
  // LoadProgram has already written its own reason to err.
  if (!program) return kExitFailure;
  const PackageInfo info = program->info();
  const std::string model = info.TargetModelText();
  // A --family given on the command line overrides the family of targetModel. Without one, a model
  // that belongs to no family ends verify at once, before any other check.
  if (family) {
    out << "family " << family->letter << " (given)";
  } else if ((family = FamilyOfModel(model))) {
    out << "family " << family->letter << " (targetModel " << Quoted(model) << ")";
  } else {
    out << "targetModel " << Quoted(model) << " is in no model family: the updater refuses it: fail\n";
    err << "discprog-pack verify: " << path << ": no model family (give --family to check anyway)\n";
    return kExitFailure;
  }
  out << ", check length " << (family->checkLength ? Hex(family->checkLength, 6) : std::string("none")) << "\n";

  const auto store = program->store();
  // Each failed check adds one and the checks go on, so the report lists every failure. Only the
  // total decides the exit code.
  int failures = 0;
  // The seal first: the updater checks it before anything else reaches a drive.
  const SealCheck seal = CheckProgramSeal(*program);
  // Only a Damaged seal fails; the other states are reported without a verdict.
  out << "seal: " << SealText(*program, seal) << (seal.state == SealState::Damaged ? ": fail" : "") << "\n";
  if (seal.state == SealState::Damaged) ++failures;
  // A Windows program's signature covers the whole file but the signature itself: valid, it
  // says that these bytes, with this package and this seal, are the ones signed.
  const SignatureCheck signature = CheckSignature(path, program->bytes, ca, osslsigncode);
  // No signature at all is not a failure. An invalid one, or one that is present but could not be
  // checked, is.
  switch (signature.state) {
    case SignatureCheck::State::None:
      out << "signature: none (" << signature.detail << ")\n";
      break;
    case SignatureCheck::State::Valid:
      out << "signature: valid, " << signature.detail
          << (seal.state == SealState::Sealed ? "; the signed file is the sealed one: pass" : ": pass") << "\n";
      break;
    case SignatureCheck::State::Invalid:
      out << "signature: INVALID (" << signature.detail << "): fail\n";
      ++failures;
      break;
    case SignatureCheck::State::NotChecked:
      out << "signature: present, not checked: " << signature.detail << ": fail\n";
      ++failures;
      break;
  }
  // The updater's own check of the write geometry, before anything reaches a drive.
  if (const auto problem = GeometryProblem(*program, *family)) {
    out << "transfer geometry: " << *problem << ": fail\n";
    ++failures;
  } else {
    out << "transfer geometry: every read of the transfer lies in its buffer: pass\n";
  }
  // The remainder is only a warning and never adds to failures.
  if (const auto remainder = UnsentRemainder(*family, info)) out << "warning: " << *remainder << "\n";
  // A raw image is checked as one piece of the store; a record package is checked record by
  // record.
  if (program->packageMode() != kRecordPackage) {
    out << "raw image of " << HexDec(info.imageSize, 8) << " bytes\n";
    if (info.imageSize > kStoreSize) {
      out << "imageSize exceeds the 3 MiB store: fail\n";
      ++failures;
    }
    if (family->checkLength != 0) {
      // The updater checks only an unpacked record; a raw image goes to the drive unchecked.
      const std::uint16_t sum = WordSum16(store.first(family->checkLength));
      out << "  word sum over " << Hex(family->checkLength, 6) << " bytes " << Hex(sum, 4)
          << " (for information: the updater does not check a raw image)\n";
    }
    const auto id = IdBytes(store, info.udataOffset);
    out << "  identification bytes at " << Hex(info.udataOffset + static_cast<std::uint32_t>(kUdataIdOffset), 8)
        << ": " << PairsText(id) << "\n";
    // Bytes past the end of the image (an empty id) also fail.
    if (!ArePairs(id)) ++failures;
  } else {
    const auto listing = ListRecords(store, info.imageSize);
    out << "record package: " << listing.records.size() << " record(s) up to imageSize " << Hex(info.imageSize, 8)
        << "\n";
    // This failure is counted, and the records are still listed and checked below.
    if (!family->recordImage) {
      out << "family " << family->letter << " writes the store as it is and never unpacks a record: fail\n";
      ++failures;
    }
    if (listing.records.empty()) {
      out << "no record: fail\n";
      ++failures;
    }
    for (const auto& warning : listing.warnings) {
      out << warning << ": fail\n";
      ++failures;
    }
    // The store's own identification bytes are checked only when the package writes them by
    // default and the family sends them.
    if (info.defaultWriteId && family->sendsIdBytes) {
      const auto id = IdBytes(store, info.udataOffset);
      out << "identification bytes the updater sends from the store at "
          << Hex(info.udataOffset + static_cast<std::uint32_t>(kUdataIdOffset), 8) << ": " << PairsText(id) << "\n";
      if (!ArePairs(id)) ++failures;
    }
    // Maps each key to the first record that carries it. emplace never overwrites, so if records 0
    // and 2 share a key, record 2 is reported as never selected, in favour of record 0.
    std::map<std::array<std::uint8_t, 3>, std::size_t> firstWithKey;
    std::size_t passed = 0;
    for (std::size_t i = 0; i < listing.records.size(); ++i) {
      const auto& record = listing.records[i];
      out << "record " << i << " key " << KeyText(record.key) << " (" << (record.stored ? "stored" : "compressed")
          << ", " << record.unpackedSize << " bytes, version " << Quoted(record.versionText) << ")\n";
      bool pass = true;
      if (const auto [it, inserted] = firstWithKey.emplace(record.key, i); !inserted) {
        out << "  never selected: record " << it->second << " has the same key: fail\n";
        pass = false;
      }
      const auto unpacked = UnpackEntry(record);
      if (!unpacked.ok) {
        out << "  " << unpacked.problem << ": fail\n";
        pass = false;
      } else {
        out << "  ";
        // CheckSum comes before && pass so that it always runs and prints its line, even after an
        // earlier failure.
        pass = CheckSum(out, *family, unpacked.buffer) && pass;
        // Only the unpacked size counts as the image: bytes beyond it in the buffer are not
        // searched.
        const auto id = IdBytes(std::span(unpacked.buffer).first(record.unpackedSize), info.udataOffset);
        out << "  identification bytes at " << Hex(info.udataOffset + static_cast<std::uint32_t>(kUdataIdOffset), 8)
            << ": " << PairsText(id) << "\n";
        pass = ArePairs(id) && pass;
        const std::uint32_t extent = TransferExtent(*family, info.imageBase, info.imageSize);
        // The transfer extent is only a note here and never fails a record.
        if (record.unpackedSize < extent) {
          out << "  note: the transfer reads " << Hex(extent, 6) << " bytes; the " << (extent - record.unpackedSize)
              << " behind the record come from whatever the unpack buffer holds\n";
        }
      }
      // A mainLength of 0 means the family has no main part, and the note is skipped.
      if (family->mainLength != 0 && record.offset >= family->mainLength) {
        out << "  note: a second drive's walk ends at " << Hex(family->mainLength, 6)
            << " (the main part's length) and does not reach this record\n";
      }
      // A record adds one failure however many of its checks failed.
      out << "  " << (pass ? "PASS" : "FAIL") << "\n";
      if (pass) ++passed;
      else ++failures;
    }
    out << passed << " of " << listing.records.size() << " record(s) pass\n";
  }
  out << (failures == 0 ? "verify: pass" : "verify: FAIL") << "\n";
  // Any failure, in the seal, signature, geometry or records, gives kExitFailure.
  return failures == 0 ? kExitOk : kExitFailure;
}

}  // namespace discprog::tool
