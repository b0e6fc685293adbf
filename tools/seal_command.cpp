// discprog-pack seal: seals the package of an existing program.
#include <filesystem>
#include <ostream>
#include <string>

#include "tools/commands.h"
#include "tools/output_file.h"
#include "tools/pack_tool.h"
#include "tools/seal_file.h"

namespace discprog::tool {
namespace {

// Prints the problem and the seal command's usage, and returns the usage exit code.
int Usage(std::ostream& err, const std::string& problem) {
  err << "discprog-pack seal: " << problem << "\nusage: discprog-pack " << kSealUsage;
  return kExitUsage;
}

// Reports a refusal; no file has been written by the time it is called.
int Refuse(std::ostream& err, const std::string& problem) {
  err << "discprog-pack seal: " << problem << "; nothing written\n";
  return kExitFailure;
}

}  // namespace

int RunSealCommand(CommandArgs args, std::ostream& out, std::ostream& err) {
  std::string path, outPath;
  bool force = false;
  // Takes --force, --out FILE and one PROGRAM in any order; a second bare argument or any other
  // option is rejected.
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (args[k] == "--force") {
      force = true;
    } else if (args[k] == "--out") {
      if (k + 1 == args.size()) return Usage(err, "--out needs a file");
      outPath = args[++k];
    } else if (path.empty() && !args[k].starts_with("--")) {
      path = args[k];
    } else {
      return Usage(err, "unexpected argument \"" + args[k] + "\"");
    }
  }
  if (path.empty()) return Usage(err, "give a PROGRAM");
  // Without --out the program is sealed in place.
  if (outPath.empty()) outPath = path;

  auto program = LoadProgram(path, err);
  if (!program) return kExitFailure;
  const SealCheck before = CheckProgramSeal(*program);
  // A sealed program written back to itself needs no write. With a different --out it is copied
  // there unchanged.
  if (before.state == SealState::Sealed && outPath == path) {
    out << path << ": already sealed: " << before.detail << "\n";
    return kExitOk;
  }
  if (before.state == SealState::Damaged) {
    // Sealing again would vouch for whatever changed the package since.
    if (!force) {
      return Refuse(err, path + ": " + before.detail +
                             ": the package changed after it was built; build it again, or give --force to seal it as "
                             "it is now");
    }
    // The old seal is zeroed so that SealProgram finds its place free and seals the package as it
    // stands now.
    ClearSeal(*program);
  }
  // A program that is already sealed only reaches this point with a different --out, and is
  // written out as it is.
  if (before.state != SealState::Sealed) {
    if (const auto problem = SealProgram(*program)) return Refuse(err, path + ": cannot seal: " + *problem);
  }

  std::error_code ec;
  // The output file takes the input file's permission bits.
  const auto permissions = std::filesystem::status(path, ec).permissions();
  if (ec) return Refuse(err, "cannot read the mode of " + path + ": " + ec.message());
  std::string problem;
  if (!ReplaceFile(outPath, program->bytes, permissions, problem)) return Refuse(err, problem);
  // The seal is checked again on the bytes just written, so the report describes the result rather
  // than the input.
  out << outPath << ": " << SealText(*program, CheckProgramSeal(*program)) << "\n";
  return kExitOk;
}

}  // namespace discprog::tool
