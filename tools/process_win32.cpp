#include "tools/process.h"

// The Windows build of the tool starts no other program: sign and the signature check of verify
// run on Linux, where osslsigncode is a package.
namespace discprog::tool {

ProcessResult RunProcess(const std::string&, const std::vector<std::string>&) { return {}; }

std::optional<std::string> FindProgram(const std::string&) { return std::nullopt; }

}  // namespace discprog::tool
