// The journal of update cycles on Linux.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/files_linux.h"

namespace discprog {
namespace {

constexpr char kJournalName[] = "journal.json";
constexpr std::size_t kMaxJournalBytes = 1 << 20;

// The journal's directory, made when missing; -1 (with why) when it is not ours alone.
int OpenJournalDirectory(const std::string& directory, bool create, std::string& why) {
  const std::size_t slash = directory.find_last_of('/');
  const std::string parentPath = slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
  const std::string name = slash == std::string::npos ? directory : directory.substr(slash + 1);
  const int parent = OpenDirectoryNoFollow(parentPath, why);
  if (parent < 0) return -1;
  if (create && ::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    why = "its directory " + directory + " cannot be made: " + std::strerror(errno);
    ::close(parent);
    return -1;
  }
  const int dir = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int error = errno;
  ::close(parent);
  if (dir < 0) {
    why = error == ENOENT ? std::string() : "its directory " + directory + " cannot be opened: " + std::strerror(error);
    return -1;
  }
  struct stat folder {};
  if (::fstat(dir, &folder) != 0 || folder.st_uid != ::geteuid()) {
    why = "its directory " + directory + " belongs to another user";
    ::close(dir);
    return -1;
  }
  // Ours, but readable by others (made by hand, say): nobody else could put anything in it, so
  // it is closed to them. One that others could write to is not used.
  if ((folder.st_mode & 022) != 0 || ((folder.st_mode & 077) != 0 && ::fchmod(dir, 0700) != 0)) {
    why = "its directory " + directory + " is open to other users";
    ::close(dir);
    return -1;
  }
  return dir;
}

}  // namespace

bool ReadJournalFile(const std::string& directory, std::string& text, std::string& why) {
  text.clear();
  const int dir = OpenJournalDirectory(directory, false, why);
  if (dir < 0) return why.empty();  // no directory: no journal yet
  const int fd = ::openat(dir, kJournalName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const int error = errno;
  ::close(dir);
  if (fd < 0) {
    if (error == ENOENT) return true;
    why = std::string("it cannot be opened: ") + std::strerror(error);
    return false;
  }
  struct stat file {};
  bool ok = ::fstat(fd, &file) == 0;
  if (!ok || !S_ISREG(file.st_mode)) {
    why = "it is not a regular file";
  } else if (file.st_uid != ::geteuid() || (file.st_mode & 077) != 0) {
    why = "it belongs to another user or is open to other users";
  } else if (static_cast<std::size_t>(file.st_size) > kMaxJournalBytes) {
    why = "it is larger than a journal can be";
  } else {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = std::string("it cannot be read: ") + std::strerror(errno);
        break;
      }
      if (n == 0) {
        ::close(fd);
        return true;
      }
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > kMaxJournalBytes) {
        why = "it is larger than a journal can be";
        break;
      }
    }
  }
  ::close(fd);
  text.clear();
  return false;
}

bool WriteJournalFile(const std::string& directory, std::string_view text, std::string& why) {
  const int dir = OpenJournalDirectory(directory, true, why);
  if (dir < 0) {
    if (why.empty()) why = "its directory " + directory + " cannot be made";
    return false;
  }
  // What has the name is replaced only when it is our file (or a link, which the rename
  // replaces without following).
  struct stat existing {};
  if (::fstatat(dir, kJournalName, &existing, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(existing.st_mode) &&
      !S_ISLNK(existing.st_mode)) {
    why = "it is not a regular file";
    ::close(dir);
    return false;
  }
  const bool written = ReplaceFileAt(dir, kJournalName, text, 0600, why);
  ::close(dir);
  return written;
}

}  // namespace discprog
