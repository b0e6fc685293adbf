// discprog-pack extract: the raw image, or every record unpacked, as files.
#include <filesystem>
#include <ostream>
#include <string>

#include "tools/commands.h"
#include "tools/file_io.h"
#include "tools/package_file.h"
#include "tools/pack_tool.h"
#include "tools/text.h"

namespace discprog::tool {
namespace {

// Prints the problem and this subcommand's usage on err and returns kExitUsage, so a wrong command
// line gives a different exit status from a failed extraction.
int Usage(std::ostream& err, const std::string& problem) {
  err << "discprog-pack extract: " << problem << "\nusage: discprog-pack " << kExtractUsage;
  return kExitUsage;
}

// Writes one output file and lists its path and byte count on out; a failed write is reported on
// err and comes back as false, so the caller can mark the run failed and still go on with other
// records.
bool Write(const std::filesystem::path& file, std::span<const std::uint8_t> bytes, std::ostream& out,
           std::ostream& err) {
  if (!WriteFileBytes(file.string(), bytes)) {
    err << "discprog-pack extract: cannot write " << file.string() << "\n";
    return false;
  }
  out << file.string() << ": " << bytes.size() << " bytes\n";
  return true;
}

}  // namespace

int RunExtractCommand(CommandArgs args, std::ostream& out, std::ostream& err) {
  std::string path;
  std::string dir;
  // Only the first argument that does not start with "--" becomes PROGRAM; a second one, or any
  // option other than --out, is refused. An --out given last has no value and is refused before
  // args[++k] would read past the end.
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (args[k] == "--out") {
      if (k + 1 == args.size()) return Usage(err, "--out needs a directory");
      dir = args[++k];
    } else if (path.empty() && !args[k].starts_with("--")) {
      path = args[k];
    } else {
      return Usage(err, "unexpected argument \"" + args[k] + "\"");
    }
  }
  if (path.empty() || dir.empty()) return Usage(err, "give a PROGRAM and --out DIR");

  const auto program = LoadProgram(path, err);
  if (!program) return kExitFailure;
  const PackageInfo info = program->info();
  std::error_code ec;
  // create_directories also succeeds when the directory already exists; only a set error code
  // stops the run.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    err << "discprog-pack extract: cannot make " << dir << ": " << ec.message() << "\n";
    return kExitFailure;
  }
  const std::filesystem::path out_dir(dir);
  // A package that is not a record package is written whole as image.bin; imageSize is checked
  // against kStoreSize first, so first() never takes more bytes than the store's size.
  if (program->packageMode() != kRecordPackage) {
    if (info.imageSize > kStoreSize) {
      err << "discprog-pack extract: " << path << ": imageSize " << HexDec(info.imageSize, 8)
          << " exceeds the 3 MiB store\n";
      return kExitFailure;
    }
    return Write(out_dir / "image.bin", program->store().first(info.imageSize), out, err) ? kExitOk : kExitFailure;
  }

  // Warnings from the listing are printed but leave the status unchanged; only a record that
  // cannot be unpacked or written makes the run fail.
  const auto listing = ListRecords(program->store(), info.imageSize);
  int status = kExitOk;
  for (const auto& warning : listing.warnings) err << "discprog-pack extract: warning: " << warning << "\n";
  for (std::size_t i = 0; i < listing.records.size(); ++i) {
    const auto& record = listing.records[i];
    // A record that fails to unpack is reported and skipped, and the loop goes on, so every record
    // that can be unpacked is still written; the name uses the record's position, so the third
    // record becomes record-2-KEY.bin.
    const auto unpacked = UnpackEntry(record);
    if (!unpacked.ok) {
      err << "discprog-pack extract: record " << i << " (key " << KeyText(record.key) << "): " << unpacked.problem
          << "\n";
      status = kExitFailure;
      continue;
    }
    const auto name = "record-" + std::to_string(i) + "-" + KeyText(record.key) + ".bin";
    // Only the first unpackedSize bytes of the unpacked buffer go into the file.
    if (!Write(out_dir / name, std::span(unpacked.buffer).first(record.unpackedSize), out, err)) status = kExitFailure;
  }
  return status;
}

}  // namespace discprog::tool
