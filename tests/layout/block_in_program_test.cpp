// Each built updater carries its package block in the file, where a package tool finds it by
// the locator: the store, the shipped package information, packageMode 1 and the marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "package/demo_image.h"
#include "package/layout.h"
#include "package/package_info.h"

namespace discprog {
namespace {

// Splits DISCPROG_PROGRAM_FILES at each '|'; every path becomes one instance of the test below.
std::vector<std::string> ProgramFiles() {
  std::vector<std::string> files;
  std::stringstream list(DISCPROG_PROGRAM_FILES);
  for (std::string file; std::getline(list, file, '|');) files.push_back(file);
  return files;
}

// A path that cannot be opened yields an empty vector, which the size assertion in the test then
// rejects.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Collects the offset of every hit, overlapping ones included, since the search resumes one byte
// past each hit. Each char is cast to uint8_t so that bytes above 0x7F match whatever the
// signedness of char.
std::vector<std::size_t> FindAll(const std::vector<std::uint8_t>& bytes, std::span<const char> needle) {
  std::vector<std::size_t> found;
  auto at = bytes.begin();
  for (;;) {
    at = std::search(at, bytes.end(), needle.begin(), needle.end(),
                     [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
    if (at == bytes.end()) return found;
    found.push_back(static_cast<std::size_t>(at - bytes.begin()));
    ++at;
  }
}

// Builds a little-endian field of the given width from its highest byte down: 0x34 0x12 with bytes
// = 2 gives 0x1234. b.at throws on a field past the end.
std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
  return static_cast<std::uint32_t>(v);
}

// The name of the file section whose bytes hold the given file offset (ELF64 or PE), or "".
std::string SectionHolding(const std::vector<std::uint8_t>& f, std::size_t offset) {
  if (f.size() > 64 && f[0] == 0x7F && f[1] == 'E' && f[2] == 'L' && f[3] == 'F') {
    // ELF64 header fields: e_shoff at 0x28, then e_shentsize, e_shnum and e_shstrndx at 0x3A, 0x3C
    // and 0x3E.
    const std::size_t shoff = Le(f, 0x28, 4);
    const std::size_t shentsize = Le(f, 0x3A, 2), shnum = Le(f, 0x3C, 2), shstrndx = Le(f, 0x3E, 2);
    const std::size_t names = Le(f, shoff + shstrndx * shentsize + 0x18, 4);
    for (std::size_t i = 0; i < shnum; ++i) {
      const std::size_t sh = shoff + i * shentsize;
      const bool inFile = Le(f, sh + 4, 4) != 8;  // not SHT_NOBITS
      const std::size_t start = Le(f, sh + 0x18, 4), size = Le(f, sh + 0x20, 4);
      if (inFile && offset >= start && offset < start + size) {
        // sh_name at +0 is an offset into the section-name string table found above.
        return reinterpret_cast<const char*>(&f[names + Le(f, sh, 4)]);
      }
    }
  } else if (f.size() > 64 && f[0] == 'M' && f[1] == 'Z') {
    const std::size_t pe = Le(f, 0x3C, 4);
    // From the PE signature at e_lfanew, the section count is at +6 and the optional header size
    // at +20; the section table follows the 24 bytes of signature and file header.
    const std::size_t sections = Le(f, pe + 6, 2), optional = Le(f, pe + 20, 2);
    const std::size_t table = pe + 24 + optional;
    for (std::size_t i = 0; i < sections; ++i) {
      const std::size_t sh = table + i * 40;
      const std::size_t size = Le(f, sh + 16, 4), start = Le(f, sh + 20, 4);
      if (offset >= start && offset < start + size) {
        // A section name that fills all 8 bytes has no NUL, hence the limit of 8.
        return std::string(reinterpret_cast<const char*>(&f[sh]), strnlen(reinterpret_cast<const char*>(&f[sh]), 8));
      }
    }
  }
  return "";
}

class BlockInProgram : public ::testing::TestWithParam<std::string> {};

TEST_P(BlockInProgram, CarriesTheShippedPackage) {
  const auto file = ReadFile(GetParam());
  ASSERT_GT(file.size(), kBlockSize) << GetParam();
  const auto locators = FindAll(file, kStoreLocator);
  // Exactly one hit, so a tool that searches the file for the locator finds a single block.
  ASSERT_EQ(locators.size(), 1u) << "the locator must occur exactly once";
  const std::size_t store = locators[0] + kStoreOffsetInBlock;
  EXPECT_EQ(SectionHolding(file, locators[0]), ".data");
  // This offset is the marker's terminating byte, so the block from the locator to the marker's
  // end lies in .data, whose bytes are stored in the file.
  EXPECT_EQ(SectionHolding(file, store + kPackageMarkerOffset + kMarkerLength), ".data");
  ASSERT_LE(store + kPackageMarkerOffset + kMarkerLength + 1, file.size());

  const auto image = MakeDemoImage();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), file.begin() + static_cast<std::ptrdiff_t>(store)));
  EXPECT_TRUE(std::all_of(file.begin() + static_cast<std::ptrdiff_t>(store + image.size()),
                          file.begin() + static_cast<std::ptrdiff_t>(store + kStoreSize),
                          [](std::uint8_t b) { return b == 0; }))
      << "store bytes behind the image are zero";

  std::array<std::uint8_t, kPackageInfoSize> info{};
  std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(store + kPackageInfoOffset), info.size(), info.begin());
  EXPECT_EQ(ReadPackageInfo(info), ShippedPackageInfo());

  // Every byte from 0x30003A up to the packageMode byte is a program variable and must still be
  // zero in the built file.
  for (std::size_t i = 0x30003A; i < kPackageModeOffset; ++i) {
    EXPECT_EQ(file[store + i], 0) << "program variable at " << std::hex << i;
  }
  EXPECT_EQ(file[store + kPackageModeOffset], kRawImagePackage);
  // kMarkerLength + 1 takes in the marker's terminating NUL.
  EXPECT_EQ(std::memcmp(&file[store + kPackageMarkerOffset], kPackageMarkerText, kMarkerLength + 1), 0);
}

// The name comes from the path: .exe means Windows, and win32 in it means I686. The index keeps
// the names unique, so a win32 .exe at index 2 gives WindowsI686_2.
INSTANTIATE_TEST_SUITE_P(Programs, BlockInProgram, ::testing::ValuesIn(ProgramFiles()),
                         [](const auto& test) {
                           std::string name = test.param;
                           const bool windows = name.ends_with(".exe");
                           const bool i686 = name.find("win32") != std::string::npos;
                           return std::string(windows ? (i686 ? "WindowsI686" : "WindowsX86_64") : "Linux") +
                                  "_" + std::to_string(test.index);
                         });

}  // namespace
}  // namespace discprog
