// Host services on Linux.
//
// A running copy is found through an abstract Unix socket named after the application title,
// which every copy binds when it sets its title. A second copy connects, asks the first to
// come to the front (the console front end prints its window again) and ends with 0.
// The fixed-path exit-code log lives in /var/log/zq/bin/logs. An accepted restart deletes the
// ./wnaspi32.so that the ASPI fallback loads and asks systemd to reboot ("systemctl reboot",
// started directly, without a shell).
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/host_linux.h"
#include "app/shell.h"
#include "app/text_log.h"
#include "ui/instance_linux.h"

namespace discprog {

bool LinuxHost::RaiseRunningCopy(std::string_view title) {
  // Without blocking: a running copy that does not accept for a while (busy with a drive
  // command, stopped, hung) and has its queue of waiting connections full must not hold every
  // later copy in connect or send; such a copy is found like any other.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_un address;
  const socklen_t length = InstanceAddress(title, address);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  // A full queue (EAGAIN) still means a copy holds the name: this copy ends all the same.
  const bool found = connected || errno == EAGAIN || errno == EINPROGRESS;
  if (connected) {
    constexpr char kRaise[] = "raise\n";
    [[maybe_unused]] const auto sent = ::send(fd, kRaise, sizeof kRaise - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  ::close(fd);
  return found;
}

bool LinuxHost::DirectoryExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

bool LinuxHost::ForceDirectories(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return std::filesystem::is_directory(path, error);
}

std::unique_ptr<TextLog> LinuxHost::CreateTextLog(const std::string& path) {
  return StdioTextLog::Create(path);
}

std::string LinuxHost::FixedLogDirectory() const { return "/var/log/zq/bin/logs"; }

std::string LinuxHost::FixedLogPath() const { return FixedLogDirectory() + "/kxoExitCode.txt"; }

void LinuxHost::Sleep(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::uint64_t LinuxHost::NowMilliseconds() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void LinuxHost::DeleteLibraryInCurrentDirectory() {
  char directory[PATH_MAX];
  if (::getcwd(directory, sizeof directory) == nullptr) return;
  const std::string path = LibraryPathIn(directory, '/', "wnaspi32.so", PATH_MAX);
  if (!path.empty()) ::unlink(path.c_str());
}

void LinuxHost::RestartSystem() {
  char program[] = "systemctl";
  char verb[] = "reboot";
  char* const argv[] = {program, verb, nullptr};
  pid_t child = 0;
  if (::posix_spawnp(&child, program, nullptr, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "The restart could not be requested: systemctl did not start.\n");
    return;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "The restart was not accepted by the system.\n");
  }
}

void LinuxHost::Report(std::string_view caption, std::string_view text) {
  // The console is where an administrator's script reads the run.
  if (caption.empty()) caption = kApplicationTitle;
  std::printf("--- %.*s ---\n%.*s\n", static_cast<int>(caption.size()), caption.data(),
              static_cast<int>(text.size()), text.data());
  std::fflush(stdout);
}

void LinuxHost::WatchStopRequests(StopRequest& /*stop*/) {}

}  // namespace discprog
