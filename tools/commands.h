// The subcommands of discprog-pack. Each gets the arguments behind its own name.
#pragma once

#include <iosfwd>
#include <span>
#include <string>

namespace discprog::tool {

using CommandArgs = std::span<const std::string>;

// lh4 encode IN OUT | lh4 decode IN OUT --size N: raw -lh4- streams without an archive header.
int RunLh4Command(CommandArgs args, std::ostream& out, std::ostream& err);
inline constexpr const char* kLh4Usage =
    "lh4 encode IN OUT           compress IN into the raw -lh4- stream OUT\n"
    "lh4 decode IN OUT --size N  decode the raw -lh4- stream IN into N bytes in OUT\n";

}  // namespace discprog::tool
