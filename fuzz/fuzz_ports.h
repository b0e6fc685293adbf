// The ports that the fuzz targets keep quiet: no ASPI library (the drives come through the
// pass-through port), and fixed system facts.
#pragma once

#include <cstdint>
#include <string>

#include "drive/ports.h"

namespace discprog {

class NoAspi final : public AspiLibraryPort {
 public:
  ModuleHandle Load(const std::string&) override { return 0; }
  bool TakeEntryPoints(ModuleHandle) override { return false; }
  std::uint32_t GetASPI32SupportInfo() override { return 0; }
  std::uint32_t SendASPI32Command(void*) override { return 0; }
  void Release(ModuleHandle) override {}
};

class FixedSystem final : public SystemInfoPort {
 public:
  SystemVersion Version() override { return {5, 1}; }
  std::string SystemDirectory() override { return "C:\\WINDOWS\\SYSTEM"; }
  std::string CurrentDirectoryLibrary() override { return ".\\wnaspi32.dll"; }
};

}  // namespace discprog
