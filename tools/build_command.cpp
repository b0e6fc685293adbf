// discprog-pack build: a copy of an updater program with a new package in its block.
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "package/lh4/encoder.h"
#include "tools/commands.h"
#include "package/families.h"
#include "tools/file_io.h"
#include "tools/geometry_report.h"
#include "tools/output_file.h"
#include "tools/pe_file.h"
#include "tools/package_file.h"
#include "tools/pack_tool.h"
#include "tools/record_builder.h"
#include "tools/seal_file.h"
#include "tools/signing.h"
#include "tools/text.h"

namespace discprog::tool {
namespace {

// One --record. The key is the three selection bytes from ParseKey. An empty version means the
// record takes the package's firmware version (see RunBuildCommand). When stored is set, the
// file's bytes go into the record as they are instead of through lh4::Encode.
struct RecordOption {
  std::array<std::uint8_t, 3> key{};
  std::string file;
  std::optional<std::string> version;
  bool stored = false;
};

// Either image or records is given, never both (checked after parsing). The signing options are
// gathered in signing wherever they stand on the command line and copied into sign only after the
// loop, so --pass-file may come before or after --sign.
struct BuildOptions {
  std::string program;
  std::string out;
  std::optional<std::string> image;
  std::vector<RecordOption> records;
  std::optional<std::string> model;
  std::optional<std::string> version;
  // Holds only the number options actually given. If an option is repeated, the later value
  // replaces the earlier one, as with the string options.
  std::map<std::string, std::uint32_t> numbers;  // option name -> value
  std::optional<SignOptions> sign;               // --sign CERT KEY and its options
  SignOptions signing;                           // --pass-file, --timestamp, --osslsigncode
};

// ParseNumber gets max as the upper bound. A value above it is a usage error, so --flags 0x100 is
// refused rather than cut down by the cast in ApplyNumbers.
struct NumberOption {
  std::string_view name;
  std::uint32_t max;
};

constexpr NumberOption kNumberOptions[] = {
    {"--base", 0xFFFF},         {"--size", 0xFFFFFFFF},   {"--chunk", 0xFFFF},
    {"--udata", 0xFFFFFFFF},    {"--flags", 0xFF},        {"--timeout", 0xFFFF},
    {"--default-silent", 0xFF}, {"--default-fixed-log", 0xFF}, {"--default-hidden", 0xFF},
    {"--default-write-id", 0xFF}, {"--default-eject-first", 0xFF},
};

// Writes the problem and the usage text and returns kExitUsage. ParseBuildOptions ignores that
// value and returns nullopt, which RunBuildCommand turns into kExitUsage itself.
int Usage(std::ostream& err, const std::string& problem) {
  err << "discprog-pack build: " << problem << "\nusage: discprog-pack " << kBuildUsage;
  return kExitUsage;
}

// Used for every check after parsing. It prints the problem and makes the command return
// kExitFailure.
int Refuse(std::ostream& err, const std::string& problem) {
  err << "discprog-pack build: " << problem << "; nothing written\n";
  return kExitFailure;
}

// KEY=FILE[,version=V][,stored]: the options are taken from the end, so that the file name may
// hold commas itself.
std::optional<RecordOption> ParseRecordOption(std::string_view text, std::string& problem) {
  // The first '=' ends the key, so a key never holds '=' but the file name may.
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) {
    problem = "--record needs KEY=FILE, got \"" + std::string(text) + "\"";
    return std::nullopt;
  }
  RecordOption record;
  const auto key = ParseKey(text.substr(0, equals));
  if (!key) {
    problem = "record key \"" + std::string(text.substr(0, equals)) +
              "\" is not 3 bytes: give six hex digits, the three selection bytes";
    return std::nullopt;
  }
  record.key = *key;
  std::string_view rest = text.substr(equals + 1);
  // Peels known options off the end, one comma at a time. Example:
  // "A1B2C3=fw,v2.bin,version=0102,stored" sets stored, then version "0102". It then meets
  // "v2.bin", which is no option, and stops with the file "fw,v2.bin". A file name that itself
  // ends in ",stored" is read as the option.
  for (;;) {
    const auto comma = rest.rfind(',');
    if (comma == std::string_view::npos) break;
    const std::string_view item = rest.substr(comma + 1);
    if (item == "stored") {
      record.stored = true;
    } else if (item.starts_with("version=")) {
      // Skips the eight characters of "version=". The text is only checked later, in
      // RunBuildCommand.
      record.version = std::string(item.substr(8));
    } else {
      break;
    }
    rest = rest.substr(0, comma);
  }
  // Catches "KEY=" and also "KEY=,stored", where the peeling leaves nothing for the file.
  if (rest.empty()) {
    problem = "--record " + std::string(text) + " names no file";
    return std::nullopt;
  }
  record.file = std::string(rest);
  return record;
}

// Parses the command line; nothing (after a usage message) when it is wrong.
std::optional<BuildOptions> ParseBuildOptions(CommandArgs args, std::ostream& err) {
  BuildOptions options;
  for (std::size_t k = 0; k < args.size(); ++k) {
    std::string name = args[k];
    std::optional<std::string> value;
    // Only arguments starting with "--" may carry their value inline as "--name=value". Anything
    // else keeps its '=' and is rejected below as an unexpected argument.
    if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    // Uses the inline value if there is one. Otherwise it consumes the next argument, advancing k,
    // and gives nothing at the end of the list. Every option needs at least this one value.
    auto take = [&]() -> std::optional<std::string> {
      if (value) return value;
      if (k + 1 == args.size()) return std::nullopt;
      return args[++k];
    };
    const auto text = take();
    if (!name.starts_with("--")) {
      Usage(err, "unexpected argument \"" + name + "\"");
      return std::nullopt;
    }
    if (!text) {
      Usage(err, name + " needs a value");
      return std::nullopt;
    }
    // --sign has two values. CERT comes from take, either inline or the next argument, and KEY is
    // always the argument after that, e.g. "--sign=c.pem k.pem".
    if (name == "--sign") {
      if (k + 1 == args.size()) {
        Usage(err, "--sign needs CERT and KEY");
        return std::nullopt;
      }
      // The last three fields stay empty here; they are filled from signing after the loop.
      options.sign = SignOptions{*text, args[++k], {}, {}, {}};
    } else if (name == "--pass-file") {
      options.signing.passFile = *text;
    } else if (name == "--timestamp") {
      options.signing.timestamp = *text;
    } else if (name == "--osslsigncode") {
      options.signing.osslsigncode = *text;
    } else if (name == "--program") {
      options.program = *text;
    } else if (name == "--out") {
      options.out = *text;
    } else if (name == "--image") {
      options.image = *text;
    } else if (name == "--record") {
      std::string problem;
      auto record = ParseRecordOption(*text, problem);
      if (!record) {
        Usage(err, problem);
        return std::nullopt;
      }
      options.records.push_back(std::move(*record));
    } else if (name == "--model") {
      options.model = *text;
    } else if (name == "--version") {
      options.version = *text;
    } else {
      // Any other "--" name must be one of kNumberOptions, or it is reported as unknown.
      const auto* option = std::find_if(std::begin(kNumberOptions), std::end(kNumberOptions),
                                        [&](const NumberOption& o) { return o.name == name; });
      if (option == std::end(kNumberOptions)) {
        Usage(err, "unknown option \"" + name + "\"");
        return std::nullopt;
      }
      const auto number = ParseNumber(*text, option->max);
      if (!number) {
        Usage(err, name + " needs a number from 0 to " + std::to_string(option->max) +
                       " (decimal or 0x hex), got \"" + *text + "\"");
        return std::nullopt;
      }
      options.numbers[name] = *number;
    }
  }
  if (options.program.empty() || options.out.empty()) {
    Usage(err, "--program IN and --out OUT are needed");
    return std::nullopt;
  }
  // Having an image and having records being equal means both or neither were given; each case is
  // a usage error.
  if (options.image.has_value() == !options.records.empty()) {
    Usage(err, "give either --image FILE or one or more --record KEY=FILE");
    return std::nullopt;
  }
  // Without --sign these options would be collected and never used, so they are refused.
  const bool signingOptions = !options.signing.passFile.empty() || !options.signing.timestamp.empty() ||
                              !options.signing.osslsigncode.empty();
  if (options.sign) {
    options.sign->passFile = options.signing.passFile;
    options.sign->timestamp = options.signing.timestamp;
    options.sign->osslsigncode = options.signing.osslsigncode;
  } else if (signingOptions) {
    Usage(err, "--pass-file, --timestamp and --osslsigncode go with --sign CERT KEY");
    return std::nullopt;
  }
  return options;
}

// Overrides a field of the loaded package information only when its option was given. The uint32
// value is cast to the field's own type, which the bounds in kNumberOptions keep in range.
void ApplyNumbers(const BuildOptions& options, PackageInfo& info) {
  auto set = [&](std::string_view name, auto& field) {
    const auto it = options.numbers.find(std::string(name));
    if (it != options.numbers.end()) field = static_cast<std::remove_reference_t<decltype(field)>>(it->second);
  };
  set("--base", info.imageBase);
  set("--size", info.imageSize);
  set("--chunk", info.chunkSize);
  set("--udata", info.udataOffset);
  set("--flags", info.packageFlags);
  set("--timeout", info.timeoutSeconds);
  set("--default-silent", info.defaultSilent);
  set("--default-fixed-log", info.defaultFixedLog);
  set("--default-hidden", info.defaultHidden);
  set("--default-write-id", info.defaultWriteId);
  set("--default-eject-first", info.defaultEjectFirst);
}

std::string SizeText(std::size_t bytes) { return HexDec(static_cast<std::uint32_t>(bytes), 6) + " bytes"; }

}  // namespace

// Runs in this order: parse, check text lengths, load the program, then override its package
// information. It then builds the store content and checks it against the store, the family and
// imageSize. Next it takes off any signature, writes store and information into a copy, and
// repeats the updater's own check and the locator check. Last it seals, writes or signs the
// output, and only then prints warnings and the summary.
int RunBuildCommand(CommandArgs args, std::ostream& out, std::ostream& err) {
  const auto options = ParseBuildOptions(args, err);
  if (!options) return kExitUsage;
  // The model code must be exactly 8 characters; the version must have kVersionTextLength
  // characters.
  if (options->model && options->model->size() != 8) {
    return Refuse(err, "model code " + Quoted(*options->model) + " is not 8 characters");
  }
  if (options->version && options->version->size() != kVersionTextLength) {
    return Refuse(err, "version " + Quoted(*options->version) + " is not 4 characters");
  }
  // Explicit record versions are checked before any file is read. A record without one takes the
  // package version, which is known only after loading, so it is checked in the loop below.
  for (const auto& record : options->records) {
    if (record.version && !VersionTextFits(*record.version)) {
      return Refuse(err, "record " + KeyText(record.key) + ": version " + Quoted(*record.version) +
                             " is not 4 characters other than \\");
    }
  }

  auto program = LoadProgram(options->program, err);
  if (!program) return kExitFailure;
  // Starts from the input program's own package information, so every field not given on the
  // command line keeps its value.
  PackageInfo info = program->info();
  if (options->model) SetTextField(info.targetModel, *options->model);
  if (options->version) SetTextField(info.firmwareVersion, *options->version);
  ApplyNumbers(*options, info);
  const std::string model = info.TargetModelText();
  const std::string version = info.FirmwareVersionText();

  std::vector<std::uint8_t> content;
  std::vector<std::string> summary;
  std::vector<std::string> warnings;
  // Raw image: the file is copied as it is. imageSize changes only through --size, and a mismatch
  // is only a warning further down.
  if (options->image) {
    const auto image = ReadFileBytes(*options->image);
    if (!image) return Refuse(err, "cannot read the image " + *options->image);
    if (image->size() > kStoreSize) {
      return Refuse(err, "image " + *options->image + " has " + SizeText(image->size()) +
                             ": more than the 3 MiB store");
    }
    content = *image;
    summary.push_back("raw image " + *options->image + ": " + SizeText(image->size()));
  } else {
    // Keys seen so far. A repeated key still builds; it only adds a warning.
    std::set<std::array<std::uint8_t, 3>> keys;
    for (const auto& record : options->records) {
      const auto data = ReadFileBytes(record.file);
      if (!data) return Refuse(err, "cannot read the record " + record.file);
      if (data->size() > kStoreSize) {
        return Refuse(err, "record " + KeyText(record.key) + " (" + record.file + ") has " + SizeText(data->size()) +
                               ": more than 3 MiB");
      }
      const std::string recordVersion = record.version.value_or(version);
      if (!VersionTextFits(recordVersion)) {
        return Refuse(err, "record " + KeyText(record.key) + ": version " + Quoted(recordVersion) +
                               " is not 4 characters other than \\ (give version=V)");
      }
      if (!keys.insert(record.key).second) {
        warnings.push_back("key " + KeyText(record.key) + " is given twice: the walk always stops at the first");
      }
      // MakeRecord gets both the original data and the bytes to store. For a stored record these
      // are the same bytes.
      const std::vector<std::uint8_t> packed = record.stored ? *data : lh4::Encode(*data);
      const auto bytes = MakeRecord(record.key, *data, packed, record.stored, recordVersion);
      // In record mode summary holds only record lines until the loop ends, so its size numbers
      // the records 0, 1, 2. The offset printed is content.size() before this record is appended.
      summary.push_back("record " + std::to_string(summary.size()) + " key " + KeyText(record.key) + " at " +
                        Hex(static_cast<std::uint32_t>(content.size()), 6) + ": " + record.file + ", " +
                        SizeText(data->size()) + (record.stored ? ", stored" : ", compressed to " +
                        std::to_string(bytes.size() - record_offset::kHeaderSize) + " bytes") +
                        ", version " + Quoted(recordVersion));
      // Checks the running total rather than each record alone. Two records of 2 MiB and 1.5 MiB
      // are refused at the second one.
      if (content.size() + bytes.size() > kStoreSize) {
        return Refuse(err, "the records need " + SizeText(content.size() + bytes.size()) +
                               " up to record " + KeyText(record.key) + ": more than the 3 MiB store");
      }
      content.insert(content.end(), bytes.begin(), bytes.end());
    }
    // Without --size, imageSize becomes the exact length of the records. An explicit --size is
    // kept and compared with it below.
    if (!options->numbers.contains("--size")) info.imageSize = static_cast<std::uint32_t>(content.size());
  }

  // Checked after --size and the record total have both had their say.
  if (info.imageSize > kStoreSize) {
    return Refuse(err, "imageSize " + HexDec(info.imageSize, 8) + " is larger than the 3 MiB store");
  }
  if (info.chunkSize == 0) return Refuse(err, "chunkSize is 0: give --chunk");
  // Adds in 64 bits so that an offset such as 0xFFFFF800 cannot wrap past zero: in 32 bits
  // 0xFFFFF800 + 0x1000 would give 0x800 and pass.
  if (std::uint64_t{info.udataOffset} + 0x1000 > kStoreSize) {
    return Refuse(err, "the 4096-byte Udata block at " + Hex(info.udataOffset, 8) + " does not fit the store");
  }
  // Warns only for a model given on the command line. A model taken from the program that belongs
  // to no family just skips the family checks.
  if (options->model && !FamilyOfModel(model)) {
    warnings.push_back("model " + Quoted(model) + " is in no model family: the updater will not update it");
  }
  const ModelFamily* family = FamilyOfModel(model);
  if (options->image && info.imageSize != content.size()) {
    warnings.push_back("imageSize " + HexDec(info.imageSize, 8) + " differs from the image's " +
                       std::to_string(content.size()) + " bytes");
  }
  if (!options->image) {
    if (family && !family->recordImage) {
      warnings.push_back(std::string("family ") + family->letter +
                         " writes the store as it is: a record package does not suit model " + Quoted(model));
    }
    // The two imageSize mismatches can only come from an explicit --size, since otherwise
    // imageSize equals content.size() here.
    if (info.imageSize < content.size()) {
      warnings.push_back("imageSize " + HexDec(info.imageSize, 8) + " ends the walk before the records end at " +
                         Hex(static_cast<std::uint32_t>(content.size()), 6));
    } else if (info.imageSize > content.size()) {
      warnings.push_back("imageSize " + HexDec(info.imageSize, 8) +
                         " lies behind the records: the walk reads on into empty headers");
    }
  }

  if (family) {
    if (const auto remainder = UnsentRemainder(*family, info)) warnings.push_back(*remainder);
  }

  // Works on a copy, so program->bytes keeps the input for storeOffset and the locator comparison.
  std::vector<std::uint8_t> bytes = program->bytes;
  // A signature of the input no longer holds for a new package: it is taken off.
  const bool wasSigned = [&] {
    const auto pe = ReadPeSignature(bytes);
    return pe && pe->tableSize != 0;
  }();
  // If the signature cannot be taken off, the command refuses instead of writing a file whose
  // signature would cover an old package.
  if (wasSigned && !StripPeSignature(bytes)) {
    return Refuse(err, "the input's signature is not at the file's end: cannot take it off");
  }
  if (wasSigned && !options->sign) warnings.push_back("the input's signature is taken off: give --sign to sign the result");
  ProgramFile patched{program->path, std::move(bytes), program->storeOffset};
  auto store = patched.mutableStore();
  // Zeroes the whole store before copying, so bytes of the input's package past the new content's
  // end do not remain.
  std::fill(store.begin(), store.end(), std::uint8_t{0});
  std::copy(content.begin(), content.end(), store.begin());
  WritePackageInfo(info, patched.mutableInfoBytes());
  // What the updater would refuse is not made: its own check on the package as it will read it.
  if (family) {
    // Runs on the patched bytes, so it sees the package exactly as the updater will read it.
    if (const auto problem = GeometryProblem(patched, *family)) return Refuse(err, *problem);
  }
  // The whole patched file must hold the locator text exactly once: the program's own, at
  // storeOffset minus kStoreOffsetInBlock. With more than one, the report names the copy that is
  // not at that place, as a file offset and as an offset inside the store.
  const auto locators = FindLocators(patched.bytes);
  if (locators.size() != 1) {
    const auto extra = locators[0] == program->storeOffset - kStoreOffsetInBlock ? locators[1] : locators[0];
    return Refuse(err, "the package would hold the locator text at file offset " +
                           Hex(static_cast<std::uint32_t>(extra), 8) + " (store offset " +
                           Hex(static_cast<std::uint32_t>(extra - program->storeOffset), 6) +
                           "); the result could not be read back");
  }

  // The seal goes into the store's last 64 bytes where the package leaves them free; the input's
  // own seal, if it had one, went with its store.
  if (const auto problem = SealProgram(patched)) {
    // A failed seal is only a warning; the package is written without one.
    warnings.push_back("no seal: " + *problem + "; the package is built without one");
  } else {
    // Reads the digest back out of the seal just written at kSealOffset, so the summary shows what
    // the file actually holds.
    summary.push_back("seal: SHA-256 " + Sha256Text(ReadSealFields(patched.store().subspan(kSealOffset).first<kSealSize>()).digest) +
                      " over the store, the package information and the marker");
  }

  std::error_code ec;
  // The output gets the input program's permission bits, whether it is signed or simply written.
  const auto permissions = std::filesystem::status(options->program, ec).permissions();
  if (ec) return Refuse(err, "cannot read the mode of " + options->program + ": " + ec.message());
  if (options->sign) {
    // With --sign the signing step writes the output file itself, instead of ReplaceFile.
    if (const auto problem = SignProgram(patched.bytes, options->out, permissions, *options->sign)) {
      return Refuse(err, *problem);
    }
    summary.push_back("signed with " + options->sign->cert + (options->sign->timestamp.empty() ? "" : ", time-stamped"));
  } else {
    std::string problem;
    if (!ReplaceFile(options->out, patched.bytes, permissions, problem)) return Refuse(err, problem);
  }

  // Warnings are printed only once the output exists; a refused build prints just its refusal.
  for (const auto& warning : warnings) err << "discprog-pack build: warning: " << warning << "\n";
  out << options->out << ": " << (options->image ? "raw image package" : "record package") << " for "
      << Quoted(model) << " version " << Quoted(version) << ", imageSize " << HexDec(info.imageSize, 8) << "\n";
  for (const auto& line : summary) out << "  " << line << "\n";
  return kExitOk;
}

}  // namespace discprog::tool
