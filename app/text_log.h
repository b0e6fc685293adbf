// The exit-code log as a C text stream that the platform opened its own way (checked to be a
// regular file, emptied). A line that cannot be written is reported on standard error; the run's
// exit code does not depend on it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "ui/host.h"

namespace discprog {

class StdioTextLog final : public TextLog {
 public:
  // Takes the stream; path names it in messages. nullptr for a null stream.
  static std::unique_ptr<TextLog> Adopt(std::FILE* file, std::string path);
  ~StdioTextLog() override;
  void WriteExitCode(std::int32_t errorLevel) override;

 private:
  StdioTextLog(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  std::FILE* file_;
  std::string path_;
};

}  // namespace discprog
