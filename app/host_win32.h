#pragma once

#include <string>

#include "ui/host.h"

namespace discprog {

class Win32Application;

// Whether two paths name the same program file: compared without regard to letter case after
// each is made a full path (".", "..", "/" resolved) in its long form.
bool SameProgramFile(const std::wstring& one, const std::wstring& other);

class Win32Host final : public Host {
 public:
  // app: the application object whose message loop a stop request ends (nullptr: none).
  explicit Win32Host(Win32Application* app = nullptr) : app_(app) {}
  ~Win32Host() override;
  Win32Host(const Win32Host&) = delete;
  Win32Host& operator=(const Win32Host&) = delete;

  // A running copy in any session: the run holds a Global\ named mutex (Administrators and
  // SYSTEM only) from here to its end, and a copy that finds it held ends. A window is per
  // desktop, so a SYSTEM run in session 0 and a run by hand would not see each other's. Only a
  // window of a process running this very program file counts as the running copy's; a window of
  // the same title from any other program is named on standard error and ignored.
  bool RaiseRunningCopy(std::string_view title) override;
  bool DirectoryExists(const std::string& path) override;
  bool ForceDirectories(const std::string& path) override;
  std::unique_ptr<TextLog> CreateTextLog(const std::string& path) override;
  std::string FixedLogDirectory() const override;
  std::string FixedLogPath() const override;
  void Sleep(std::uint32_t milliseconds) override;
  std::uint64_t NowMilliseconds() override;
  void DeleteLibraryInCurrentDirectory() override;
  void RestartSystem() override;
  void WatchStopRequests(StopRequest& stop) override;
  void Report(std::string_view caption, std::string_view text) override;
  std::string HostName() override;
  bool WriteFileWhole(const std::string& path, std::string_view text, std::string& why) override;
  void PrintLine(std::string_view line) override;
  bool ReadJournal(std::string& text, std::string& why) override;
  bool WriteJournal(std::string_view text, std::string& why) override;
  // SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) until the release: no sleep and
  // no idle standby while a drive is written (the shutdown block is the window's).
  bool TakeSleepLock(std::string& why) override;
  void ReleaseSleepLock() override;
  // GetSystemPowerStatus.
  PowerSource ReadPower() override;

 private:
  bool RaiseRunningWindow(std::string_view title);

  Win32Application* app_;
  void* runMutex_ = nullptr;  // HANDLE of the run's mutex, held until the host goes
};

}  // namespace discprog
