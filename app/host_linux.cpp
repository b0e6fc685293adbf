// Host services on Linux.
//
// A running copy is found through an abstract Unix socket named after the application title,
// which every copy binds when it sets its title. A second copy connects, asks the first to
// come to the front (the console front end prints its window again) and ends with 0.
// The fixed-path exit-code log lives in /var/log/zq/bin/logs.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/host_linux.h"
#include "app/text_log.h"
#include "ui/instance_linux.h"

namespace discprog {

bool LinuxHost::RaiseRunningCopy(std::string_view title) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address;
  const socklen_t length = InstanceAddress(title, address);
  const bool found = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  if (found) {
    constexpr char kRaise[] = "raise\n";
    [[maybe_unused]] const auto sent = ::send(fd, kRaise, sizeof kRaise - 1, MSG_NOSIGNAL);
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

}  // namespace discprog
