// discprog-pack: builds, inspects and converts firmware packages. Each subcommand is one entry
// of the command table in pack_tool.cpp.
#pragma once

#include <iosfwd>
#include <span>
#include <string>

namespace discprog::tool {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the work failed: unreadable file, damaged input ...
inline constexpr int kExitUsage = 2;    // the command line is wrong

// Runs the tool on its arguments (without the program name); returns the exit status.
int RunPackTool(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace discprog::tool
