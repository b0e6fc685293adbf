// The exit-code log as a C text stream: on Windows the stream's text mode ends the line with
// CR LF, elsewhere with LF.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "ui/host.h"

namespace discprog {

class StdioTextLog final : public TextLog {
 public:
  static std::unique_ptr<TextLog> Create(const std::string& path);
  ~StdioTextLog() override;
  void WriteExitCode(std::int32_t errorLevel) override;

 private:
  explicit StdioTextLog(std::FILE* file) : file_(file) {}
  std::FILE* file_;
};

}  // namespace discprog
