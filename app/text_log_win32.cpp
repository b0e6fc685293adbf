/*
 * Opens the exit-code log through OpenRegularFileForWriting and wraps its stream; a failure at
 * opening or writing, or at closing after a good write, goes to standard error as one line naming
 * the path.
 */
#include "app/text_log_win32.h"

#include <cstdio>

#include "drive/file_checks_win32.h"

namespace discprog {
namespace {

class Win32TextLog final : public TextLog {
 public:
  Win32TextLog(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  ~Win32TextLog() override {
    // A failed close is reported only after a successful write: a failed write has already said
    // so, and a log never written has nothing to lose.
    if (std::fclose(file_) != 0 && written_) {
      WriteStandardError("The exit code could not be written to " + path_ + ".\r\n");
    }
  }
  void WriteExitCode(std::int32_t errorLevel) override {
    written_ = true;
    if (std::fprintf(file_, "%d \n", static_cast<int>(errorLevel)) < 0 || std::fflush(file_) != 0) {
      WriteStandardError("The exit code could not be written to " + path_ + ".\r\n");
      written_ = false;  // said once
    }
  }

 private:
  std::FILE* file_;
  std::string path_;
  bool written_ = false;
};

}  // namespace

std::unique_ptr<TextLog> CreateWin32TextLog(const std::string& path) {
  std::string why;
  std::FILE* file = OpenRegularFileForWriting(path, why);
  if (!file) {
    WriteStandardError("The exit code is not written to " + path + ": " + why + ".\r\n");
    return nullptr;
  }
  return std::make_unique<Win32TextLog>(file, path);
}

}  // namespace discprog
