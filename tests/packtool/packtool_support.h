// Shared pieces of the package tool's tests: synthetic updater program files (ELF-like and
// PE-like) carrying the package block, firmware images that pass a family's check, running the
// tool, and scratch directories.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "package/package_info.h"

namespace discprog::packtool_testing {

enum class ProgramKind { kElf, kPe };

// A small program file: a header of the kind, code-like bytes, the package block (locator, store
// with storeContent, info, program variables with packageMode 1, marker) and a tail.
std::vector<std::uint8_t> MakeProgram(ProgramKind kind, const std::vector<std::uint8_t>& storeContent,
                                      const PackageInfo& info = ShippedPackageInfo());

// File offset of the store in a program made by MakeProgram.
std::size_t StoreOffsetIn(ProgramKind kind);

// An image of size bytes whose word sum over the first checkLength bytes is 0 and whose Udata
// block at udataOffset holds the identification pairs of id.
std::vector<std::uint8_t> CheckedImage(std::size_t size, std::uint32_t checkLength, std::uint32_t udataOffset,
                                       const std::array<std::uint8_t, 3>& id, std::uint32_t seed);

struct Outcome {
  int status;
  std::string out;
  std::string err;
};
Outcome RunTool(const std::vector<std::string>& args);

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A fresh directory under the system's temporary directory, removed with the object.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace discprog::packtool_testing
