#pragma once

#include <csignal>
#include <functional>
#include <utility>
#include <span>
#include <string>
#include <string_view>

#include "app/power_linux.h"
#include "ui/host.h"

namespace discprog {

class LinuxHost final : public Host {
 public:
  // onWatch is told the stop request once WatchStopRequests has set up the signals (the console
  // front end ends a prompt with it).
  explicit LinuxHost(std::function<void(const StopRequest&)> onWatch = {}) : onWatch_(std::move(onWatch)) {}
  // Gives the signals back their previous handling.
  ~LinuxHost() override;
  LinuxHost(const LinuxHost&) = delete;
  LinuxHost& operator=(const LinuxHost&) = delete;

  bool RaiseRunningCopy(std::string_view title) override;
  // Where a root run's lock file of the running copy lives ("/run": only root may create files
  // there); empty: no lock file.
  void SetLockDirectory(std::string directory) { lockDirectory_ = std::move(directory); }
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
  bool ReadJournal(std::string& text, std::string& why) override;
  bool WriteJournal(std::string_view text, std::string& why) override;
  void PrintLine(std::string_view line) override;
  // The supplies under the power supply class (another root in tests).
  PowerSource ReadPower() override { return ReadPowerSupplies(powerRoot_); }
  void SetPowerRoot(std::string root) { powerRoot_ = std::move(root); }
  // A logind inhibitor lock; the first time none can be had, standard error says so.
  bool TakeSleepLock(std::string& why) override;
  void ReleaseSleepLock() override { sleepLock_.Release(); }

 private:
  // A root run holds an exclusive lock on a root-owned file beside the name: another user can
  // hold the name, but not this lock, so two root runs never update drives at the same time.
  bool OtherCopyHoldsTheLock(std::string_view title);

  std::function<void(const StopRequest&)> onWatch_;
  std::string lockDirectory_ = "/run";
  int lockFd_ = -1;
  const StopRequest* stop_ = nullptr;
  bool watching_ = false;
  struct sigaction previous_[4] = {};  // SIGTERM, SIGINT, SIGHUP, SIGPIPE
  std::string powerRoot_ = "/sys/class/power_supply";
  LogindSleepLock sleepLock_;
  bool sleepLockRefusalSaid_ = false;
};

// Where the restart's systemctl is looked for, in order: absolute paths only.
inline constexpr const char* kSystemctlPaths[] = {"/usr/bin/systemctl", "/bin/systemctl"};
// The whole environment of a program that the updater starts.
inline constexpr const char* kChildEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C"};

enum class RebootRequest { Accepted, Refused, NotStarted };

// Runs "<program> reboot" with the first of the programs that can be started (never looked up
// through PATH), with kChildEnvironment as its whole environment and default signal handling,
// and waits for it.
RebootRequest RequestReboot(std::span<const char* const> programs);

}  // namespace discprog
