// discprog-pack sign: an Authenticode signature on a Windows updater whose package is in place.
#include <filesystem>
#include <ostream>
#include <string>

#include "tools/commands.h"
#include "tools/pack_tool.h"
#include "tools/seal_file.h"
#include "tools/signing.h"

namespace discprog::tool {
namespace {

// Prints the problem and the sign command's usage, and returns the usage exit code.
int Usage(std::ostream& err, const std::string& problem) {
  err << "discprog-pack sign: " << problem << "\nusage: discprog-pack " << kSignUsage;
  return kExitUsage;
}

// Reports why signing stopped; nothing has been written at that point.
int Refuse(std::ostream& err, const std::string& problem) {
  err << "discprog-pack sign: " << problem << "; nothing written\n";
  return kExitFailure;
}

}  // namespace

// Returns a reason to refuse when the seal is damaged, and nothing otherwise. A missing seal is
// written into program's bytes before signing, and note records whether that worked. A sealed
// program is left alone and note stays empty.
std::optional<std::string> SealForSigning(ProgramFile& program, std::string& note) {
  const SealCheck seal = CheckProgramSeal(program);
  if (seal.state == SealState::Damaged) {
    return program.path + ": " + seal.detail + ": a damaged package is not signed";
  }
  if (seal.state == SealState::Absent) {
    // A seal that cannot be written does not stop signing; the program is signed anyway and the
    // note turns into a warning.
    if (const auto problem = SealProgram(program)) {
      note = "signed without a seal: " + *problem;
    } else {
      note = "sealed before signing";
    }
  }
  return std::nullopt;
}

int RunSignCommand(CommandArgs args, std::ostream& out, std::ostream& err) {
  std::string path, outPath;
  SignOptions options;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& name = args[k];
    std::string* value = nullptr;
    // Each value option names the string that its next argument goes into; the first bare argument
    // becomes PROGRAM.
    if (name == "--cert") value = &options.cert;
    else if (name == "--key") value = &options.key;
    else if (name == "--pass-file") value = &options.passFile;
    else if (name == "--timestamp") value = &options.timestamp;
    else if (name == "--osslsigncode") value = &options.osslsigncode;
    else if (name == "--out") value = &outPath;
    if (value != nullptr) {
      // An option given last without its value is a usage error.
      if (k + 1 == args.size()) return Usage(err, name + " needs a value");
      *value = args[++k];
    } else if (path.empty() && !name.starts_with("--")) {
      path = name;
    } else {
      return Usage(err, "unexpected argument \"" + name + "\"");
    }
  }
  // Certificate and key are required; the pass file, the time stamp and the osslsigncode path are
  // optional.
  if (path.empty() || options.cert.empty() || options.key.empty()) return Usage(err, "give PROGRAM, --cert and --key");
  if (outPath.empty()) outPath = path;

  auto program = LoadProgram(path, err);
  if (!program) return kExitFailure;
  std::string note;
  if (const auto problem = SealForSigning(*program, note)) return Refuse(err, *problem);
  std::error_code ec;
  // The signed output takes the input file's permission bits.
  const auto permissions = std::filesystem::status(path, ec).permissions();
  if (ec) return Refuse(err, "cannot read the mode of " + path + ": " + ec.message());
  // The bytes handed over include any seal just written; the file at path changes only when
  // outPath is path.
  if (const auto problem = SignProgram(program->bytes, outPath, permissions, options)) {
    return Refuse(err, path + ": " + *problem);
  }
  // Only the failed-seal note is a warning; "sealed before signing" appears only in the success
  // line.
  if (note.starts_with("signed without")) err << "discprog-pack sign: warning: " << note << "\n";
  out << outPath << ": signed with " << options.cert << (options.timestamp.empty() ? "" : ", time-stamped")
      << (note.empty() ? "" : "; " + note) << "\n";
  return kExitOk;
}

}  // namespace discprog::tool
