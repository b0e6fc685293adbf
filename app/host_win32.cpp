// Host services on Windows.
#include "app/host_win32.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/shell.h"
#include "app/text_log.h"

namespace discprog {

namespace {

// Restores the minimised windows that the found window owns: the application window carries
// the title, while the main window that the user minimises is one it owns.
BOOL CALLBACK RestoreOwnedWindow(HWND window, LPARAM owner) {
  if (GetWindow(window, GW_OWNER) == reinterpret_cast<HWND>(owner) && IsIconic(window)) {
    ShowWindow(window, SW_RESTORE);
  }
  return TRUE;
}

}  // namespace

bool Win32Host::RaiseRunningCopy(std::string_view title) {
  const std::string text(title);
  HWND running = FindWindowA(nullptr, text.c_str());
  if (!running) return false;
  HWND popup = GetLastActivePopup(running);
  if (IsIconic(running)) ShowWindow(running, SW_RESTORE);
  EnumWindows(RestoreOwnedWindow, reinterpret_cast<LPARAM>(running));
  if (IsIconic(popup)) ShowWindow(popup, SW_RESTORE);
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

std::uint64_t Win32Host::NowMilliseconds() { return GetTickCount64(); }

void Win32Host::DeleteLibraryInCurrentDirectory() {
  // The directory is read into 100 characters and the path formed in 100 bytes: a name that
  // does not fit deletes nothing.
  constexpr DWORD kBufferSize = 100;
  char directory[kBufferSize];
  const DWORD length = GetCurrentDirectoryA(kBufferSize, directory);
  if (length == 0 || length >= kBufferSize) return;
  const std::string path =
      LibraryPathIn(std::string_view(directory, length), '\\', "Wnaspi32.dll", kBufferSize);
  if (!path.empty()) DeleteFileA(path.c_str());
}

void Win32Host::RestartSystem() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const BOOL known = GetVersionExA(&version);
#pragma GCC diagnostic pop
  if (known && version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    // Failures here are not reported: the restart is asked for all the same.
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
      TOKEN_PRIVILEGES privileges{};
      privileges.PrivilegeCount = 1;
      privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
      if (LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid)) {
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
      }
      CloseHandle(token);
    }
  }
  ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0);
}

void Win32Host::Report(std::string_view caption, std::string_view text) {
  const std::string heading(caption.empty() ? std::string_view(kApplicationTitle) : caption);
  const std::string body(text);
  // Standard error, when the run's caller gave it one (a deployment tool that redirects it).
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) {
    const std::string line = heading + ": " + body + "\r\n";
    DWORD written = 0;
    WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
  // And the Application event log, under the application title, where it stays.
  HANDLE source = RegisterEventSourceA(nullptr, kApplicationTitle);
  if (source != nullptr) {
    const std::string entry = heading + ": " + body;
    const char* strings[] = {entry.c_str()};
    ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
  }
}

void Win32Host::WatchStopRequests(StopRequest& /*stop*/) {}

}  // namespace discprog
