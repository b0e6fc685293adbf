// Starting another program from the package tool (osslsigncode): by its path, with the
// arguments as they are (no shell), its output and errors collected.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace discprog::tool {

struct ProcessResult {
  bool started = false;
  int status = -1;     // exit status when it ended normally, else -1
  std::string output;  // standard output and standard error together
};

// Runs program (a path) with args and waits for it.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args);

// The absolute path of a program found in the directories of PATH, or nothing.
std::optional<std::string> FindProgram(const std::string& name);

}  // namespace discprog::tool
