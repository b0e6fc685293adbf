/*
 * Signs a PE program, and checks a signature, by running osslsigncode. SignProgram strips any old
 * signature from its own copy of the bytes and writes that copy beside the target. osslsigncode
 * signs it into a temporary path; the result is checked for the package and a certificate table
 * before it is renamed onto the target. CheckSignature runs osslsigncode verify and turns its exit
 * status and report into a state. Both take the tool from the option or find it in PATH.
 */
#include "tools/signing.h"

#include <sstream>
#include <system_error>

#include "tools/file_io.h"
#include "tools/output_file.h"
#include "tools/package_file.h"
#include "tools/pe_file.h"
#include "tools/process.h"

namespace discprog::tool {
namespace {

std::optional<std::string> Osslsigncode(const std::string& given, std::string& problem) {
  // A path given as an option is used as it is; only an empty one leads to a PATH search.
  if (!given.empty()) return given;
  if (auto found = FindProgram("osslsigncode")) return found;
  problem = "osslsigncode is not found in PATH (Debian: apt-get install osslsigncode; or give --osslsigncode PATH)";
  return std::nullopt;
}

// The last lines of a program's output, on one line.
std::string Tail(const std::string& output) {
  // Blank lines are dropped, and at most the last three lines are kept, joined by " / ".
  std::istringstream in(output);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  std::string text;
  // With five lines, for example, the loop starts at index 2.
  for (std::size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i) {
    text += (text.empty() ? "" : " / ") + lines[i];
  }
  return text;
}

}  // namespace

std::optional<std::string> SignProgram(std::vector<std::uint8_t> program, const std::filesystem::path& target,
                                       std::filesystem::perms permissions, const SignOptions& options) {
  if (!ReadPeSignature(program)) return std::string("not a Windows program (PE): only Windows programs are signed");
  // An old signature has to be cut first, and that only works when its table ends the file.
  if (!StripPeSignature(program)) return std::string("its old signature is not at the file's end: cannot take it off");
  std::string problem;
  const auto tool = Osslsigncode(options.osslsigncode, problem);
  if (!tool) return problem;

  // The unsigned bytes go beside the target as target.unsigned, the input given to osslsigncode.
  std::filesystem::path unsigned_ = target;
  unsigned_ += ".unsigned";
  const auto partial = TemporaryPathFor(target);
  std::error_code ignored;
  // Any file already at the temporary path is removed first, since osslsigncode writes its output
  // there.
  std::filesystem::remove(partial, ignored);
  // cleanUp removes both intermediate files, so a failure leaves nothing new; the target is
  // touched only by the final rename.
  auto cleanUp = [&] {
    std::filesystem::remove(unsigned_, ignored);
    std::filesystem::remove(partial, ignored);
  };
  if (!WriteFileBytes(unsigned_.string(), program)) {
    cleanUp();
    return "cannot write " + unsigned_.string();
  }
  std::vector<std::string> args{"sign", "-certs", options.cert, "-key", options.key, "-h", "sha256",
                                "-n", "discprog firmware updater"};
  if (!options.passFile.empty()) args.insert(args.end(), {"-readpass", options.passFile});
  if (!options.timestamp.empty()) args.insert(args.end(), {"-ts", options.timestamp});
  args.insert(args.end(), {"-in", unsigned_.string(), "-out", partial.string()});
  const ProcessResult run = RunProcess(*tool, args);
  // The unsigned copy is removed as soon as osslsigncode ends, whatever the result.
  std::filesystem::remove(unsigned_, ignored);
  if (!run.started) {
    cleanUp();
    return "cannot start " + *tool;
  }
  if (run.status != 0) {
    cleanUp();
    return "osslsigncode could not sign: " + Tail(run.output);
  }

  // What osslsigncode wrote: the package still in place and a signature at the end.
  const auto signedBytes = ReadFileBytes(partial.string());
  std::string error;
  const auto info = signedBytes ? ReadPeSignature(*signedBytes) : std::nullopt;
  // The signed file must still have exactly one locator with a whole package block, and a
  // non-empty certificate table; otherwise it is rejected.
  if (!signedBytes || !FindStore(*signedBytes, error) || !info || info->tableSize == 0) {
    cleanUp();
    return "the signed file is not the program with its package" + (error.empty() ? "" : ": " + error);
  }
  std::error_code ec;
  // Permissions are set on the temporary file before the rename, so the target appears with them.
  std::filesystem::permissions(partial, permissions, std::filesystem::perm_options::replace, ec);
  // The rename is the only step that changes target; it runs only if the permissions were set.
  if (!ec) std::filesystem::rename(partial, target, ec);
  if (ec) {
    cleanUp();
    return "cannot put the signed file at " + target.string() + ": " + ec.message();
  }
  return std::nullopt;
}

SignatureCheck CheckSignature(const std::string& path, std::span<const std::uint8_t> bytes, const std::string& ca,
                              const std::string& osslsigncode) {
  using State = SignatureCheck::State;
  const auto info = ReadPeSignature(bytes);
  // None covers both a non-PE file and an unsigned one; only a file with a table is passed to
  // osslsigncode.
  if (!info) return {State::None, "not a Windows program"};
  if (info->tableSize == 0) return {State::None, "not signed"};
  std::string problem;
  const auto tool = Osslsigncode(osslsigncode, problem);
  if (!tool) return {State::NotChecked, problem};
  std::vector<std::string> args{"verify", "-in", path};
  // With ca empty no -CAfile is passed.
  if (!ca.empty()) args.insert(args.end(), {"-CAfile", ca});
  const ProcessResult run = RunProcess(*tool, args);
  if (!run.started) return {State::NotChecked, "cannot start " + *tool};
  // The signer: the first "Subject:" line of osslsigncode's report.
  std::string signer;
  // The signer is the rest of the first "Subject:" line with its 8 characters and leading blanks
  // removed; "Subject:  /CN=x" gives "/CN=x".
  if (const auto at = run.output.find("Subject:"); at != std::string::npos) {
    const auto end = run.output.find('\n', at);
    signer = run.output.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
    while (!signer.empty() && signer.front() == ' ') signer.erase(signer.begin());
  }
  // A non-zero exit means invalid, explained by the last lines of output; the signer is only
  // reported for a valid result.
  if (run.status != 0) return {State::Invalid, Tail(run.output)};
  return {State::Valid, "signer " + (signer.empty() ? std::string("unknown") : signer)};
}

}  // namespace discprog::tool
