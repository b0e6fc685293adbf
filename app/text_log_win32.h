// The exit-code logs on Windows (outfile in the current directory and the fixed-path log): a
// planted link, junction, device or pipe of that name is refused, never followed or written.
#pragma once

#include <memory>
#include <string>

#include "ui/host.h"

namespace discprog {

// Creates or empties the file at path, a regular file with one name, and opens it as a text
// stream (the line ends in CR LF). nullptr when that fails; standard error then says why.
std::unique_ptr<TextLog> CreateWin32TextLog(const std::string& path);

}  // namespace discprog
