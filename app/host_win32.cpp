// Host services on Windows.
#include "app/host_win32.h"

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "app/text_log.h"

namespace discprog {

bool Win32Host::RaiseRunningCopy(std::string_view title) {
  const std::string text(title);
  HWND running = FindWindowA(nullptr, text.c_str());
  if (!running) return false;
  HWND popup = GetLastActivePopup(running);
  if (IsIconic(running)) ShowWindow(running, SW_RESTORE);
  SetForegroundWindow(popup);
  return true;
}

bool Win32Host::DirectoryExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool Win32Host::ForceDirectories(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path), error);
  return DirectoryExists(path);
}

std::unique_ptr<TextLog> Win32Host::CreateTextLog(const std::string& path) {
  return StdioTextLog::Create(path);
}

std::string Win32Host::FixedLogDirectory() const { return "c:\\zq\\bin\\logs"; }

std::string Win32Host::FixedLogPath() const { return FixedLogDirectory() + "\\kxoExitCode.txt"; }

void Win32Host::Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

}  // namespace discprog
