// Host services on Windows.
#include "app/host_win32.h"

// First: it takes the MessageBox macro back before the application object is declared.
#include "ui/view_win32.h"

#include <windows.h>

#include <sddl.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/journal_win32.h"
#include "app/shell.h"
#include "app/text_log_win32.h"
#include "drive/file_checks_win32.h"

namespace discprog {

namespace {

// What the console control handler, which the system calls on a thread of its own with no
// context, works on.
std::atomic<StopRequest*> watchedStop{nullptr};
std::atomic<Win32Application*> watchedApp{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  StopRequest* stop = watchedStop.load();
  if (stop == nullptr) return FALSE;
  stop->Raise();
  if (Win32Application* app = watchedApp.load()) app->WakeForStop();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // Close, log-off, shutdown: the system ends the process as soon as this returns. It does not
  // return: the run ends through main with its exit code written (after the cycle under way,
  // if any), or the system ends the process when its time for the event is up.
  for (;;) ::Sleep(INFINITE);
}

std::wstring WithoutLongPathPrefix(std::wstring path) {
  if (path.rfind(LR"(\\?\UNC\)", 0) == 0) return LR"(\\)" + path.substr(8);
  if (path.rfind(LR"(\\?\)", 0) == 0) return path.substr(4);
  return path;
}

std::wstring NormalPath(const std::wstring& path) {
  std::wstring plain = WithoutLongPathPrefix(path);
  const DWORD size = GetFullPathNameW(plain.c_str(), 0, nullptr, nullptr);
  if (size == 0) return plain;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(plain.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return plain;
  full.resize(length);
  // The long form of a path given with 8.3 names, when the file is there to ask.
  const DWORD longSize = GetLongPathNameW(full.c_str(), nullptr, 0);
  if (longSize == 0) return full;
  std::wstring longForm(longSize, L'\0');
  const DWORD longLength = GetLongPathNameW(full.c_str(), longForm.data(), longSize);
  if (longLength == 0 || longLength >= longSize) return full;
  longForm.resize(longLength);
  return longForm;
}

// The program file that the process runs; empty when it cannot be read.
std::wstring ImageOfProcess(DWORD process) {
  HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
  if (handle == nullptr) return {};
  std::wstring image(32768, L'\0');
  DWORD size = static_cast<DWORD>(image.size());
  const BOOL known = QueryFullProcessImageNameW(handle, 0, image.data(), &size);
  CloseHandle(handle);
  if (!known) return {};
  image.resize(size);
  return image;
}

std::wstring OwnProgramFile() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  return path;
}

// Restores the minimised windows that the found window owns: the application window carries
// the title, while the main window that the user minimises is one it owns.
BOOL CALLBACK RestoreOwnedWindow(HWND window, LPARAM owner) {
  if (GetWindow(window, GW_OWNER) == reinterpret_cast<HWND>(owner) && IsIconic(window)) {
    ShowWindow(window, SW_RESTORE);
  }
  return TRUE;
}

}  // namespace

bool SameProgramFile(const std::wstring& one, const std::wstring& other) {
  if (one.empty() || other.empty()) return false;
  const std::wstring a = NormalPath(one);
  const std::wstring b = NormalPath(other);
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool Win32Host::ReadJournal(std::string& text, std::string& why) {
  return ReadJournalIn(JournalFolder(), text, why);
}

bool Win32Host::WriteJournal(std::string_view text, std::string& why) {
  return WriteJournalIn(JournalFolder(), text, why);
}

Win32Host::~Win32Host() {
  if (runMutex_ != nullptr) CloseHandle(runMutex_);
}

namespace {

// The run's mutex in the global namespace, readable and changeable by Administrators and
// SYSTEM only. Ordinary users cannot create global objects, so none can take the name first.
// Returns whether another run holds it (or the name is taken and cannot be opened).
bool TakeRunMutex(std::string_view title, void*& mutex) {
  std::wstring name = L"Global\\";
  for (const char c : title) name += static_cast<wchar_t>(static_cast<unsigned char>(c) == '\\' ? '_' : c);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  // D:P: a protected list; GA for built-in Administrators (BA) and Local System (SY).
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;BA)(A;;GA;;;SY)", SDDL_REVISION_1,
                                                           &descriptor, nullptr)) {
    attributes.lpSecurityDescriptor = descriptor;
  }
  HANDLE handle = CreateMutexW(&attributes, FALSE, name.c_str());
  const DWORD error = GetLastError();
  if (descriptor != nullptr) LocalFree(descriptor);
  if (handle == nullptr) {
    // The name exists and this user may not open it: another run holds it.
    return error == ERROR_ACCESS_DENIED;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(handle);
    return true;
  }
  mutex = handle;
  return false;
}

}  // namespace

bool Win32Host::RaiseRunningCopy(std::string_view title) {
  const bool held = runMutex_ == nullptr && TakeRunMutex(title, runMutex_);
  const bool window = RaiseRunningWindow(title);
  return held || window;
}

bool Win32Host::RaiseRunningWindow(std::string_view title) {
  const std::string text(title);
  const std::wstring ours = OwnProgramFile();
  // Every top-level window of that title, until one belongs to a copy of this program file: a
  // window that another program made with the title neither ends this run nor hides the copy.
  HWND running = nullptr;
  std::vector<std::string> strangers;
  for (HWND window = FindWindowExA(nullptr, nullptr, nullptr, text.c_str()); window != nullptr;
       window = FindWindowExA(nullptr, window, nullptr, text.c_str())) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == 0 || process == GetCurrentProcessId()) continue;
    const std::wstring image = ImageOfProcess(process);
    if (SameProgramFile(image, ours)) {
      running = window;
      break;
    }
    strangers.push_back(image.empty() ? "process " + std::to_string(process) + ", whose program file cannot be read"
                                      : Utf8FromWide(image));
  }
  if (!running) {
    for (const std::string& stranger : strangers) {
      WriteStandardError("A window titled \"" + text + "\" belongs to another program (" + stranger +
                         "), not to a running copy of this one: this run goes on.\r\n");
    }
    return false;
  }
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
  return CreateWin32TextLog(path);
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

std::string Win32Host::HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return {};
  return std::string(name, size);
}

bool Win32Host::WriteFileWhole(const std::string& path, std::string_view text, std::string& why) {
  const std::size_t separator = path.find_last_of("\\/:");
  const std::string directory = separator == std::string::npos ? "" : path.substr(0, separator + 1);
  const std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  if (name.empty() || name == "." || name == "..") {
    why = "it names a directory";
    return false;
  }
  // A new file beside it, under a name nobody can have prepared; created only when no file,
  // directory or link has that name.
  std::string temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  LARGE_INTEGER counter{};
  for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
    QueryPerformanceCounter(&counter);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%lx%llx%x.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long long>(counter.QuadPart), static_cast<unsigned>(attempt));
    temporary = directory + "." + name + suffix;
    file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    why = "no new file can be made beside it (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size() && FlushFileBuffers(file);
  const DWORD writeError = GetLastError();
  CloseHandle(file);
  if (!ok) {
    DeleteFileA(temporary.c_str());
    why = "it cannot be written (error " + std::to_string(writeError) + ")";
    return false;
  }
  // The move replaces whatever has the name, a link included, and writes through none.
  if (!MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD moveError = GetLastError();
    DeleteFileA(temporary.c_str());
    why = "it cannot be replaced (error " + std::to_string(moveError) + ")";
    return false;
  }
  return true;
}

bool Win32Host::TakeSleepLock(std::string& why) {
  if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0) return true;
  why = "SetThreadExecutionState failed";
  return false;
}

void Win32Host::ReleaseSleepLock() { SetThreadExecutionState(ES_CONTINUOUS); }

PowerSource Win32Host::ReadPower() {
  SYSTEM_POWER_STATUS status{};
  if (!GetSystemPowerStatus(&status)) return {};
  return PowerFromSystemStatus(status.ACLineStatus, status.BatteryFlag, status.BatteryLifePercent);
}

void Win32Host::PrintLine(std::string_view line) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  const std::string text = std::string(line) + "\r\n";
  DWORD written = 0;
  WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void Win32Host::WatchStopRequests(StopRequest& stop) {
  // A closed output pipe ends nothing on Windows: a write to it fails and the run goes on.
  watchedApp = app_;
  if (app_) app_->WatchStop(stop);
  watchedStop = &stop;
  static std::atomic<bool> installed{false};
  if (!installed.exchange(true)) SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

}  // namespace discprog
