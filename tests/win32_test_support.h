// Helpers of the Windows test programs: a fresh directory of its own, and what the code under
// test writes to standard error meanwhile.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace discprog::testing {

namespace fs = std::filesystem;

// A fresh directory, removed with what it holds at the end of the scope.
class TempDirectory {
 public:
  TempDirectory() {
    path_ = fs::temp_directory_path() / ("discprog-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                         std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~TempDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// What the code under test writes to standard error meanwhile.
class StandardErrorCapture {
 public:
  StandardErrorCapture() : file_(dir_.path() / "stderr.txt") {
    handle_ = CreateFileW(file_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    previous_ = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, handle_);
  }
  ~StandardErrorCapture() { Stop(); }
  std::string Text() {
    Stop();
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void Stop() {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    SetStdHandle(STD_ERROR_HANDLE, previous_);
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  TempDirectory dir_;
  fs::path file_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE previous_ = nullptr;
};

}  // namespace discprog::testing
