// The ASPI library and the system facts on Linux. The program runs as root and takes the
// library from the current directory, so a library file is loaded only when it is owned by
// root or by the running user and nobody else may write to it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "drive/aspi_srb.h"
#include "drive/ports.h"

namespace discprog {

// Whether a library file with this status may be loaded by the given user.
bool TrustedLibraryFile(const struct stat& status, uid_t user);

class LinuxAspiLibrary final : public AspiLibraryPort {
 public:
  // Loads path only when it is a trusted regular file (not a symbolic link); the file that was
  // checked is the one loaded.
  ModuleHandle Load(const std::string& path) override;
  bool TakeEntryPoints(ModuleHandle module) override;
  std::uint32_t GetASPI32SupportInfo() override;
  std::uint32_t SendASPI32Command(void* srb) override;
  void Release(ModuleHandle module) override;

 private:
  aspi::GetASPI32SupportInfoFn getSupportInfo_ = nullptr;
  aspi::SendASPI32CommandFn sendCommand_ = nullptr;
};

class LinuxSystemInfo final : public SystemInfoPort {
 public:
  SystemVersion Version() override { return {5, 0}; }
  std::string SystemDirectory() override { return {}; }
  std::string CurrentDirectoryLibrary() override { return "./wnaspi32.so"; }
};

}  // namespace discprog
