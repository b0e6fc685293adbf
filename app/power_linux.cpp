/*
 * Reads the machine's power source from the kernel's sysfs supply entries and holds a
 * systemd-logind inhibitor lock through libsystemd, which is loaded at run time. ReadPowerSupplies
 * walks the entries under a root, reads a few small attribute files from each and folds them into
 * one PowerSource. LogindSleepLock::Take gets the sd-bus calls from a single function-local static
 * shared by every lock, so the library is looked for and loaded at most once. It then calls
 * logind's Inhibit over the system bus and keeps its own copy of the descriptor in the reply until
 * Release or the destructor closes it.
 */
#include "app/power_linux.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include <systemd/sd-bus.h>

namespace discprog {
namespace {

// The first line of a small sysfs attribute, without its line end; empty when unreadable.
std::string ReadAttribute(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  char buffer[128];
  // One read of at most 127 bytes; a longer value is cut there, which is enough for the short
  // attributes read here.
  const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0) return {};
  std::string text(buffer, static_cast<std::size_t>(got));
  // Keeps only the first line, so "Charging\n" becomes "Charging".
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

// The rfind at position 0 is a prefix test: "USB_PD" matches, "Battery" does not.
bool IsExternalType(const std::string& type) {
  // "USB" on current kernels; older ones named the USB kinds ("USB_C", "USB_PD", "USB_DCP").
  return type == "Mains" || type.rfind("USB", 0) == 0;
}

}  // namespace

PowerSource ReadPowerSupplies(const std::string& root) {
  PowerSource power;
  DIR* dir = ::opendir(root.c_str());
  if (dir == nullptr) return power;  // Unknown
  bool external = false;
  bool charging = false;
  int batteries = 0;
  int chargeSum = 0;
  bool chargeKnown = true;
  // The result does not depend on the order readdir returns entries in.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string base = root + "/" + name + "/";
    const std::string type = ReadAttribute(base + "type");
    if (IsExternalType(type)) {
      // One online external supply is enough to make the result External, whatever the batteries
      // say.
      if (ReadAttribute(base + "online") == "1") external = true;
    } else if (type == "Battery") {
      if (ReadAttribute(base + "scope") == "Device") continue;  // a peripheral's own battery
      if (ReadAttribute(base + "present") == "0") continue;    // an empty bay
      ++batteries;
      const std::string status = ReadAttribute(base + "status");
      if (status == "Charging") charging = true;
      const std::string capacity = ReadAttribute(base + "capacity");
      char* end = nullptr;
      errno = 0;
      // errno is cleared so that an overflow in strtol shows. "87" gives 87; "87%" leaves end on
      // '%', and an empty capacity gives -1. Either case makes the charge unknown for all
      // batteries, not just this one.
      const long value = capacity.empty() ? -1 : std::strtol(capacity.c_str(), &end, 10);
      if (errno != 0 || value < 0 || value > 100 || end == nullptr || *end != '\0') {
        chargeKnown = false;
      } else {
        chargeSum += static_cast<int>(value);
      }
    }
  }
  ::closedir(dir);
  // Integer mean that truncates: capacities 87 and 90 give 177 / 2 = 88. If any capacity was
  // unreadable, charge keeps its default.
  if (batteries != 0 && chargeKnown) power.charge = chargeSum / batteries;
  // A battery that reports Charging counts as external power even when no supply entry reads
  // online.
  if (external || charging) {
    power.kind = PowerSource::Kind::External;
  } else if (batteries != 0) {
    power.kind = PowerSource::Kind::Battery;
  } else {
    power.kind = PowerSource::Kind::NoBattery;
  }
  return power;
}

namespace {

// The sd-bus calls that the lock uses, taken from libsystemd at run time.
struct SdBus {
  decltype(&::sd_bus_open_system) openSystem = nullptr;
  decltype(&::sd_bus_call_method) callMethod = nullptr;
  decltype(&::sd_bus_message_read) messageRead = nullptr;
  decltype(&::sd_bus_message_unref) messageUnref = nullptr;
  decltype(&::sd_bus_flush_close_unref) flushCloseUnref = nullptr;
  decltype(&::sd_bus_error_free) errorFree = nullptr;
  bool loaded = false;
  std::string why;  // why it could not be loaded
};

// Only system library directories, and only a file (after its links) and directory that root
// owns and nobody else may write.
constexpr const char* kLibraryPaths[] = {
    "/usr/lib/x86_64-linux-gnu/libsystemd.so.0", "/lib/x86_64-linux-gnu/libsystemd.so.0",
    "/usr/lib/aarch64-linux-gnu/libsystemd.so.0", "/usr/lib64/libsystemd.so.0",
    "/lib64/libsystemd.so.0", "/usr/lib/libsystemd.so.0"};

bool OnlyRootMayChange(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

SdBus& LoadSdBus() {
  // The lambda runs once, on the first call. A failure is cached as well, so later calls return
  // the same why without searching again.
  static SdBus bus = [] {
    SdBus b;
    // A statically linked updater has no loader to bring a shared library in.
    if (::getauxval(AT_BASE) == 0) {
      b.why = "a statically linked updater takes no logind lock";
      return b;
    }
    void* library = nullptr;
    for (const char* candidate : kLibraryPaths) {
      char resolved[PATH_MAX];
      // realpath resolves every link, so ownership is checked on the real file and on its real
      // directory.
      if (::realpath(candidate, resolved) == nullptr) continue;
      const std::string file = resolved;
      const std::string directory = file.substr(0, file.rfind('/'));
      // The directory is empty when the file sits directly under "/".
      if (!OnlyRootMayChange(file) || !OnlyRootMayChange(directory.empty() ? "/" : directory)) continue;
      library = ::dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
      if (library != nullptr) break;
    }
    if (library == nullptr) {
      b.why = "libsystemd.so.0 is not installed in a system library directory";
      return b;
    }
    b.openSystem = reinterpret_cast<decltype(b.openSystem)>(::dlsym(library, "sd_bus_open_system"));
    b.callMethod = reinterpret_cast<decltype(b.callMethod)>(::dlsym(library, "sd_bus_call_method"));
    b.messageRead = reinterpret_cast<decltype(b.messageRead)>(::dlsym(library, "sd_bus_message_read"));
    b.messageUnref = reinterpret_cast<decltype(b.messageUnref)>(::dlsym(library, "sd_bus_message_unref"));
    b.flushCloseUnref =
        reinterpret_cast<decltype(b.flushCloseUnref)>(::dlsym(library, "sd_bus_flush_close_unref"));
    b.errorFree = reinterpret_cast<decltype(b.errorFree)>(::dlsym(library, "sd_bus_error_free"));
    // All six calls are needed, and a missing one makes the whole set unusable.
    b.loaded = b.openSystem && b.callMethod && b.messageRead && b.messageUnref && b.flushCloseUnref &&
               b.errorFree;
    if (!b.loaded) b.why = "libsystemd.so.0 lacks the sd-bus calls";
    return b;
  }();
  return bus;
}

}  // namespace

LogindSleepLock::~LogindSleepLock() { Release(); }

bool LogindSleepLock::Take(std::string& why) {
  // Dropping any lock already held keeps a second Take from leaking the earlier descriptor.
  Release();
  SdBus& sd = LoadSdBus();
  if (!sd.loaded) {
    why = sd.why;
    return false;
  }
  sd_bus* bus = nullptr;
  // sd-bus calls report failure as a negative errno, hence the -result.
  int result = sd.openSystem(&bus);
  if (result < 0) {
    why = std::string("no system bus (") + std::strerror(-result) + ")";
    return false;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // The signature "ssss" matches the four string arguments: what, who, why and mode.
  result = sd.callMethod(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                         kInhibitWhat, kInhibitWho, kInhibitWhy, kInhibitMode);
  if (result < 0) {
    why = std::string("logind refused the lock (") +
          (error.message != nullptr ? error.message : std::strerror(-result)) + ")";
  } else {
    int received = -1;
    result = sd.messageRead(reply, "h", &received);
    // The reply owns its descriptor: the lock keeps a copy of its own.
    if (result >= 0 && received >= 0) fd_ = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) why = "logind's answer held no lock descriptor";
  }
  // Cleanup runs on success and failure alike. Unref'ing the reply closes logind's descriptor, but
  // the duplicate in fd_ survives.
  sd.errorFree(&error);
  if (reply != nullptr) sd.messageUnref(reply);
  sd.flushCloseUnref(bus);
  return fd_ >= 0;
}

void LogindSleepLock::Release() {
  // Resetting fd_ makes a repeated Release, or the destructor after a Release, do nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace discprog
