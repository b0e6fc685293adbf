/*
 * Loads the ASPI library on Linux only after checking the opened file's owner and mode. It then
 * resolves the two entry points into function pointers that the ASPI calls share, and Release
 * clears them, so the calls return 0 whenever no library is bound.
 */
#include "drive/aspi_library_linux.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace discprog {

// Example: a root-owned file with mode 0644 passes; mode 0664 fails on the group write bit; a file
// owned by another user fails whatever its mode.
bool TrustedLibraryFile(const struct stat& status, uid_t user) {
  if (!S_ISREG(status.st_mode)) return false;
  if (status.st_uid != 0 && status.st_uid != user) return false;
  return (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

ModuleHandle LinuxAspiLibrary::Load(const std::string& path) {
  int fd;
  do {
    // O_NOFOLLOW makes open fail when the last path component is a symbolic link, so Load returns
    // 0 for it.
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return 0;
  struct stat status {};
  void* module = nullptr;
  // The descriptor keeps the checked file: loading through it cannot pick up a file put in
  // its place after the check.
  if (::fstat(fd, &status) == 0 && TrustedLibraryFile(status, ::geteuid())) {
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
    module = ::dlopen(byDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  ::close(fd);
  return reinterpret_cast<ModuleHandle>(module);
}

bool LinuxAspiLibrary::TakeEntryPoints(ModuleHandle module) {
  void* handle = reinterpret_cast<void*>(module);
  getSupportInfo_ =
      reinterpret_cast<aspi::GetASPI32SupportInfoFn>(::dlsym(handle, "GetASPI32SupportInfo"));
  sendCommand_ = reinterpret_cast<aspi::SendASPI32CommandFn>(::dlsym(handle, "SendASPI32Command"));
  return getSupportInfo_ != nullptr && sendCommand_ != nullptr;
}

std::uint32_t LinuxAspiLibrary::GetASPI32SupportInfo() {
  return getSupportInfo_ != nullptr ? getSupportInfo_() : 0;
}

std::uint32_t LinuxAspiLibrary::SendASPI32Command(void* srb) {
  return sendCommand_ != nullptr ? sendCommand_(srb) : 0;
}

void LinuxAspiLibrary::Release(ModuleHandle module) {
  if (module == 0) return;
  // Cleared before dlclose so a later call returns 0 instead of calling into an unloaded library.
  getSupportInfo_ = nullptr;
  sendCommand_ = nullptr;
  ::dlclose(reinterpret_cast<void*>(module));
}

}  // namespace discprog
