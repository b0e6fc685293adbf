// Host services on Linux.
//
// A running copy is found through an abstract Unix socket named after the application title,
// which every copy binds when it sets its title. A second copy connects, asks the first to
// come to the front (the console front end prints its window again) and ends with 0. Any local
// user can bind an abstract name, so a listener counts as the running copy only when it runs as
// our user or as root.
// The exit-code logs are opened without following a symbolic link and without blocking, and only
// a regular file is written. The run's report is written beside its name and renamed over it, in
// a directory reached without following a link and that other users cannot change (or a sticky
// one, where the name is not theirs). The fixed-path log lives in /var/log/zq/bin/logs. An accepted
// restart deletes the ./wnaspi32.so that the ASPI fallback loads and asks systemd to reboot
// (systemctl by its absolute path, with a fixed environment, without a shell).
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "app/host_linux.h"
#include "app/files_linux.h"
#include "app/shell.h"
#include "app/text_log.h"
#include "ui/instance_linux.h"

namespace discprog {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The request that the signal handler raises: one per process, as the handlers are.
std::atomic<StopRequest*> watchedStop{nullptr};
static_assert(std::atomic<StopRequest*>::is_always_lock_free);

extern "C" void RaiseStopRequest(int) {
  if (StopRequest* stop = watchedStop.load()) stop->Raise();
}

void SayUntrusted(std::string_view title, const std::string& holder) {
  std::fprintf(stderr,
               "The name \"%.*s\" of the running copy is held by %s, which is not trusted: this "
               "run goes on as the only copy.\n",
               static_cast<int>(title.size()), title.data(), holder.c_str());
  std::fflush(stderr);
}

// Why the exit code is not written to a log: the run goes on without it.
void SayLogRefused(const std::string& path, const char* why) {
  std::fprintf(stderr, "The exit code is not written to %s: %s.\n", path.c_str(), why);
  std::fflush(stderr);
}

}  // namespace

int OpenDirectoryNoFollow(const std::string& path, std::string& why) {
  // Each name of the path is opened on its own, in the directory opened before it, as a
  // directory and without following a symbolic link: no link that someone planted on the way
  // takes the file elsewhere.
  int fd = ::open(!path.empty() && path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    why = std::string("its directory cannot be opened: ") + std::strerror(errno);
    return -1;
  }
  std::string walked = !path.empty() && path[0] == '/' ? "" : ".";
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    walked += "/" + part;
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int error = errno;
      struct stat link {};
      if (::fstatat(fd, part.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
        why = "a directory of its path, " + walked + ", is a symbolic link, which is not followed";
      else
        why = "its directory cannot be opened: " + walked + ": " + std::strerror(error);
      ::close(fd);
      return -1;
    }
    ::close(fd);
    fd = next;
  }
  return fd;
}

LinuxHost::~LinuxHost() {
  if (lockFd_ >= 0) ::close(lockFd_);
  if (!watching_) return;
  watchedStop.store(nullptr);
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &previous_[i], nullptr);
  ::sigaction(SIGPIPE, &previous_[3], nullptr);
}

bool LinuxHost::RaiseRunningCopy(std::string_view title) {
  // Without blocking: a running copy that does not accept for a while (busy with a drive
  // command, stopped, hung) and has its queue of waiting connections full must not hold every
  // later copy in connect or send.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_un address;
  const socklen_t length = InstanceAddress(title, address);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  const int error = errno;
  bool found = false;
  if (connected) {
    // The listener's user as it was when it began to listen.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
      SayUntrusted(title, "a program whose user cannot be read");
    } else if (!TrustedInstanceUser(peer.uid)) {
      SayUntrusted(title, "a program of uid " + std::to_string(peer.uid));
    } else {
      found = true;
      constexpr char kRaise[] = "raise\n";
      [[maybe_unused]] const auto sent = ::send(fd, kRaise, sizeof kRaise - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
  } else if (error == EAGAIN || error == EINPROGRESS) {
    // The queue is full: no connection, so no credentials. Anyone can fill the queue of a
    // listener of their own on purpose, so the listener's user is taken from the kernel's table
    // of sockets instead; a copy whose user cannot be told is not trusted.
    const std::optional<uid_t> user = InstanceListenerUser(title);
    if (!user) {
      SayUntrusted(title, "a program that accepts no connection and whose user cannot be told");
    } else if (!TrustedInstanceUser(*user)) {
      SayUntrusted(title, "a program of uid " + std::to_string(*user));
    } else {
      found = true;  // a copy of ours, busy: this copy ends all the same
    }
  }
  ::close(fd);
  return found || OtherCopyHoldsTheLock(title);
}

bool LinuxHost::OtherCopyHoldsTheLock(std::string_view title) {
  if (::geteuid() != 0 || lockDirectory_.empty() || lockFd_ >= 0) return false;
  // The file's name carries the title in hexadecimal: any title makes a plain file name.
  std::string path = lockDirectory_ + "/discprog-";
  for (const char c : title) {
    constexpr char kHex[] = "0123456789abcdef";
    path += kHex[static_cast<unsigned char>(c) >> 4];
    path += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  path += ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return false;  // no lock to be had: the name alone decides, as before
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0) {
    std::fprintf(stderr, "The lock file %s is not a file of root's: it is not used.\n", path.c_str());
    std::fflush(stderr);
    ::close(fd);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) return false;
    // A root copy runs whose name another program holds: this copy ends as a second copy.
    std::fprintf(stderr, "Another copy of this program runs as root (it holds %s): this copy ends.\n",
                 path.c_str());
    std::fflush(stderr);
    return true;
  }
  lockFd_ = fd;  // held until the process ends
  return false;
}

bool LinuxHost::DirectoryExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

bool LinuxHost::ForceDirectories(const std::string& path) {
  // Each missing directory is made with mode 0755 whatever the umask: the log's readers are not
  // only root.
  for (std::size_t end = path.find('/', 1); ; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0755) == 0) {
      const int made = ::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (made >= 0) {
        ::fchmod(made, 0755);
        ::close(made);
      }
    }
    if (end == std::string::npos) break;
  }
  return DirectoryExists(path);
}

std::unique_ptr<TextLog> LinuxHost::CreateTextLog(const std::string& path) {
  // Written as root in a directory that others may write to: a symbolic link is not followed,
  // a FIFO does not hold the run (O_NONBLOCK: no reader fails at once, a reader is refused by
  // the check below), and only a regular file with no other name is emptied and written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP) {
      SayLogRefused(path, "it is a symbolic link, which is not followed");
    } else if (error == ENXIO) {
      SayLogRefused(path, "it is not a regular file");
    } else {
      SayLogRefused(path, (std::string("it cannot be opened: ") + std::strerror(error)).c_str());
    }
    return nullptr;
  }
  struct stat status {};
  const char* refused = nullptr;
  if (::fstat(fd, &status) != 0) {
    refused = "it cannot be examined";
  } else if (!S_ISREG(status.st_mode)) {
    refused = "it is not a regular file";
  } else if (status.st_nlink > 1) {
    refused = "it has other names (hard links), which are not written through";
  } else if (::ftruncate(fd, 0) != 0) {
    refused = "it cannot be emptied";
  }
  if (refused) {
    SayLogRefused(path, refused);
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "w");
  if (!file) {
    ::close(fd);
    SayLogRefused(path, "it cannot be opened as a stream");
    return nullptr;
  }
  return StdioTextLog::Adopt(file, path);
}

std::string LinuxHost::FixedLogDirectory() const { return "/var/log/zq/bin/logs"; }

std::string LinuxHost::FixedLogPath() const { return FixedLogDirectory() + "/kxoExitCode.txt"; }

void LinuxHost::Sleep(std::uint32_t milliseconds) {
  // In short slices, so that a stop request ends the sleep soon even when it came just before.
  using namespace std::chrono;
  const auto end = steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (stop_ && stop_->Raised()) return;
    const auto now = steady_clock::now();
    if (now >= end) return;
    const auto slice = std::min<steady_clock::duration>(end - now, std::chrono::milliseconds(100));
    const auto ns = duration_cast<nanoseconds>(slice).count();
    const timespec pause{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    ::nanosleep(&pause, nullptr);  // a signal ends it early: the loop looks again
  }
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

RebootRequest RequestReboot(std::span<const char* const> programs) {
  char verb[] = "reboot";
  std::string environment[std::size(kChildEnvironment)];
  char* envp[std::size(kChildEnvironment) + 1] = {};
  for (std::size_t i = 0; i < std::size(kChildEnvironment); ++i) {
    environment[i] = kChildEnvironment[i];
    envp[i] = environment[i].data();
  }
  // The child starts with default signal handling and no blocked signal, whatever this
  // process ignores or holds (SIGPIPE is ignored here).
  posix_spawnattr_t attributes;
  if (::posix_spawnattr_init(&attributes) != 0) return RebootRequest::NotStarted;
  sigset_t defaults;
  sigset_t none;
  sigemptyset(&defaults);
  sigemptyset(&none);
  for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, signal);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t child = -1;
  for (const char* program : programs) {
    if (program == nullptr || program[0] != '/') continue;  // never a search through PATH
    std::string path(program);
    char* const argv[] = {path.data(), verb, nullptr};
    if (::posix_spawn(&child, program, nullptr, &attributes, argv, envp) == 0) break;
    child = -1;
  }
  ::posix_spawnattr_destroy(&attributes);
  if (child < 0) return RebootRequest::NotStarted;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return RebootRequest::Refused;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? RebootRequest::Accepted : RebootRequest::Refused;
}

void LinuxHost::RestartSystem() {
  switch (RequestReboot(kSystemctlPaths)) {
    case RebootRequest::Accepted:
      break;
    case RebootRequest::NotStarted:
      std::fprintf(stderr, "The restart could not be requested: systemctl did not start.\n");
      break;
    case RebootRequest::Refused:
      std::fprintf(stderr, "The restart was not accepted by the system.\n");
      break;
  }
}

void LinuxHost::Report(std::string_view caption, std::string_view text) {
  // The console is where an administrator's script reads the run.
  if (caption.empty()) caption = kApplicationTitle;
  std::printf("--- %.*s ---\n%.*s\n", static_cast<int>(caption.size()), caption.data(),
              static_cast<int>(text.size()), text.data());
  std::fflush(stdout);
}

bool LinuxHost::TakeSleepLock(std::string& why) {
  if (sleepLock_.Take(why)) return true;
  if (!sleepLockRefusalSaid_) {
    sleepLockRefusalSaid_ = true;
    std::fprintf(stderr, "%s: no sleep lock: %s; the update goes on without it\n", kApplicationTitle,
                 why.c_str());
    std::fflush(stderr);
  }
  return false;
}

std::string LinuxHost::HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

bool LinuxHost::WriteFileWhole(const std::string& path, std::string_view text, std::string& why) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    why = "it names a directory";
    return false;
  }
  const int dir = OpenDirectoryNoFollow(directory, why);
  if (dir < 0) return false;
  // A directory that another user may change lets that user replace the report after it is
  // written, or put something in its place before: only a sticky one (like /tmp) keeps a root
  // file there from them, and only when the name is not theirs already.
  struct stat folder {};
  if (::fstat(dir, &folder) != 0) {
    why = std::string("its directory cannot be examined: ") + std::strerror(errno);
    ::close(dir);
    return false;
  }
  const uid_t self = ::geteuid();
  const bool othersMayWrite = (folder.st_uid != 0 && folder.st_uid != self) || (folder.st_mode & S_IWOTH) != 0 ||
                              ((folder.st_mode & S_IWGRP) != 0 && folder.st_gid != 0);
  if (othersMayWrite && (folder.st_mode & S_ISVTX) == 0) {
    why = "its directory " + directory + " may be changed by other users and is not sticky";
    ::close(dir);
    return false;
  }
  // What has the name now is replaced only when it is a file or a link: never a device node, a
  // FIFO or a socket (a directory the rename refuses by itself).
  struct stat existing {};
  if (::fstatat(dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (othersMayWrite && existing.st_uid != 0 && existing.st_uid != self) {
      why = "its name is taken by a file of another user (uid " + std::to_string(existing.st_uid) +
            ") in a directory that others may write to";
      ::close(dir);
      return false;
    }
    if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode) && !S_ISDIR(existing.st_mode)) {
      why = "it is not a regular file";
      ::close(dir);
      return false;
    }
  }
  const bool replaced = ReplaceFileAt(dir, name, text, 0644, why);
  ::close(dir);
  return replaced;
}

bool ReplaceFileAt(int dir, const std::string& name, std::string_view text, mode_t mode, std::string& why) {
  // A new file that nobody else can have prepared: a name that cannot be guessed, created
  // exclusively, never through a link.
  std::random_device random;
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", random(), random());
    temporary = "." + name + suffix;
    fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    why = std::string("no new file can be made beside it: ") + std::strerror(errno);
    return false;
  }
  bool written = true;
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (written && ::fsync(fd) != 0) written = false;
  if (::close(fd) != 0) written = false;
  if (!written) {
    why = std::string("it cannot be written: ") + std::strerror(errno);
    ::unlinkat(dir, temporary.c_str(), 0);
    return false;
  }
  // The rename replaces whatever has the name, a link included, and follows nothing.
  if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
    why = std::string("it cannot be replaced: ") + std::strerror(errno);
    ::unlinkat(dir, temporary.c_str(), 0);
    return false;
  }
  ::fsync(dir);
  return true;
}

bool LinuxHost::ReadJournal(std::string& text, std::string& why) {
  return ReadJournalFile(kJournalDirectory, text, why);
}

bool LinuxHost::WriteJournal(std::string_view text, std::string& why) {
  return WriteJournalFile(kJournalDirectory, text, why);
}

void LinuxHost::PrintLine(std::string_view line) {
  std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stdout);
}

void LinuxHost::WatchStopRequests(StopRequest& stop) {
  stop_ = &stop;
  watchedStop.store(&stop);
  // No SA_RESTART: a read of standard input that a signal interrupts returns (EINTR), so that
  // the prompt sees the request.
  struct sigaction raise {};
  raise.sa_handler = RaiseStopRequest;
  sigemptyset(&raise.sa_mask);
  raise.sa_flags = 0;
  // A reader that goes away makes a write fail (EPIPE) instead of ending the run.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    ::sigaction(kStopSignals[i], &raise, watching_ ? nullptr : &previous_[i]);
  }
  ::sigaction(SIGPIPE, &ignore, watching_ ? nullptr : &previous_[3]);
  watching_ = true;
  if (onWatch_) onWatch_(stop);
}

}  // namespace discprog
