// The ASPI library and the system facts on Windows.
#pragma once

#include <string>

#include "drive/aspi_srb.h"
#include "drive/ports.h"

namespace discprog {

class Win32AspiLibrary final : public AspiLibraryPort {
 public:
  ModuleHandle Load(const std::string& path) override;
  bool TakeEntryPoints(ModuleHandle module) override;
  std::uint32_t GetASPI32SupportInfo() override;
  std::uint32_t SendASPI32Command(void* srb) override;
  void Release(ModuleHandle module) override;

 private:
  aspi::GetASPI32SupportInfoFn getSupportInfo_ = nullptr;
  aspi::SendASPI32CommandFn sendCommand_ = nullptr;
};

class Win32SystemInfo final : public SystemInfoPort {
 public:
  SystemVersion Version() override;
  std::string SystemDirectory() override;
  std::string CurrentDirectoryLibrary() override { return ".\\wnaspi32.dll"; }
};

}  // namespace discprog
