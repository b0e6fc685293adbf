/*
 * Runs discprog-pack lh4. The encode verb packs a whole file with lh4::Encode. The decode verb
 * unpacks a bare -lh4- stream to a given size with the updater's record decoder, treating the file
 * as one compressed record. RunLh4Command checks the verb and, for decode, gathers the --size
 * option and the two file names in any order. Encode and Decode each read, convert and write,
 * reporting sizes on the log stream and problems on err.
 */
#include <charconv>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>
#include <vector>

#include "package/lh4/encoder.h"
#include "package/lh4/zipunzip.h"
#include "package/record_walk.h"
#include "tools/commands.h"
#include "tools/file_io.h"
#include "tools/pack_tool.h"

namespace discprog::tool {
namespace {

// A byte count: decimal, or hexadecimal after 0x; at most 32 bits.
bool ParseSize(std::string_view text, std::uint32_t& size) {
  // "0x" alone is not taken as a prefix: its size is 2, so it is parsed in decimal, stops at the x
  // and is refused.
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  // Values above 32 bits fail with an out-of-range error, so "4294967296" is refused and
  // "0xFFFFFFFF" is accepted.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), size, base);
  // All of the text must be consumed, so "4096k" is refused.
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

int Usage(std::ostream& err, std::string_view problem) {
  err << "discprog-pack: " << problem << "\nusage: discprog-pack " << kLh4Usage;
  return kExitUsage;
}

int Encode(const std::string& in, const std::string& out, std::ostream& log, std::ostream& err) {
  const auto data = ReadFileBytes(in);
  if (!data) {
    err << "discprog-pack: cannot read " << in << "\n";
    return kExitFailure;
  }
  const auto packed = lh4::Encode(*data);
  if (!WriteFileBytes(out, packed)) {
    err << "discprog-pack: cannot write " << out << "\n";
    return kExitFailure;
  }
  log << in << ": " << data->size() << " bytes -> " << out << ": " << packed.size() << " bytes\n";
  return kExitOk;
}

int Decode(const std::string& in, const std::string& out, std::uint32_t size, std::ostream& log,
           std::ostream& err) {
  const auto packed = ReadFileBytes(in);
  if (!packed) {
    err << "discprog-pack: cannot read " << in << "\n";
    return kExitFailure;
  }
  // The stream's length must fit the walk's 32-bit packedLeft before the cast below.
  if (packed->size() > std::numeric_limits<std::uint32_t>::max()) {
    err << "discprog-pack: " << in << " is too large for a stream\n";
    return kExitFailure;
  }
  std::vector<std::uint8_t> unpacked;
  try {
    // The size comes from the command line and can reach 4 GiB, so a failed allocation is reported
    // rather than thrown.
    unpacked.resize(size);
  } catch (const std::bad_alloc&) {
    err << "discprog-pack: no memory for " << size << " bytes\n";
    return kExitFailure;
  }
  // The walk is set up as a compressed record that starts at offset 0, with the whole file as its
  // packed data and size as its unpacked length.
  RecordWalk walk(*packed);
  walk.recordStored = false;
  walk.dataPos = 0;
  walk.packedLeft = static_cast<std::uint32_t>(packed->size());
  walk.unpackLength = size;
  std::ostringstream messages;
  // A stream with no buffer swallows the decoder's progress output.
  std::ostream progress(nullptr);
  Zipunzip zipunzip(messages, progress);
  if (!zipunzip.decodeRecord(walk, unpacked)) {
    err << "discprog-pack: cannot decode " << in << messages.str() << "\n";
    return kExitFailure;
  }
  // Any message, even after a successful decode, makes the stream invalid.
  if (!messages.str().empty()) {
    err << "discprog-pack: " << in << " is not a valid -lh4- stream:" << messages.str();
    return kExitFailure;
  }
  // Reading more bits than the file holds means the output was completed only by reading beyond
  // the stream's end.
  if (zipunzip.bitsRead() > std::uint64_t{8} * packed->size()) {
    err << "discprog-pack: " << in << " ends before " << size << " bytes are decoded\n";
    return kExitFailure;
  }
  if (!WriteFileBytes(out, unpacked)) {
    err << "discprog-pack: cannot write " << out << "\n";
    return kExitFailure;
  }
  log << in << ": " << packed->size() << " bytes -> " << out << ": " << size << " bytes\n";
  return kExitOk;
}

}  // namespace

int RunLh4Command(CommandArgs args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return Usage(err, "lh4 needs encode or decode");
  const std::string& verb = args[0];
  if (verb == "encode") {
    if (args.size() != 3) return Usage(err, "lh4 encode needs IN and OUT");
    return Encode(args[1], args[2], out, err);
  }
  if (verb == "decode") {
    std::vector<std::string> files;
    std::optional<std::uint32_t> size;
    // --size may come before, between or after the two names, as in "decode --size 0x1000 a b"; if
    // it is given twice, the last value wins.
    for (std::size_t k = 1; k < args.size(); ++k) {
      if (args[k] == "--size") {
        std::uint32_t value = 0;
        // A --size at the very end, with no count after it, is a usage error.
        if (k + 1 == args.size() || !ParseSize(args[k + 1], value)) {
          return Usage(err, "--size needs a byte count below 4 GiB");
        }
        size = value;
        ++k;
      } else {
        files.push_back(args[k]);
      }
    }
    if (files.size() != 2) return Usage(err, "lh4 decode needs IN and OUT");
    if (!size) return Usage(err, "lh4 decode needs --size N");
    return Decode(files[0], files[1], *size, out, err);
  }
  return Usage(err, "unknown lh4 command \"" + verb + "\"");
}

}  // namespace discprog::tool
