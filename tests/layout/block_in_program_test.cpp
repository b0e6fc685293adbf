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

std::vector<std::string> ProgramFiles() {
  std::vector<std::string> files;
  std::stringstream list(DISCPROG_PROGRAM_FILES);
  for (std::string file; std::getline(list, file, '|');) files.push_back(file);
  return files;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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

class BlockInProgram : public ::testing::TestWithParam<std::string> {};

TEST_P(BlockInProgram, CarriesTheShippedPackage) {
  const auto file = ReadFile(GetParam());
  ASSERT_GT(file.size(), kBlockSize) << GetParam();
  const auto locators = FindAll(file, kStoreLocator);
  ASSERT_EQ(locators.size(), 1u) << "the locator must occur exactly once";
  const std::size_t store = locators[0] + kStoreOffsetInBlock;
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

  for (std::size_t i = 0x30003A; i < kPackageModeOffset; ++i) {
    EXPECT_EQ(file[store + i], 0) << "program variable at " << std::hex << i;
  }
  EXPECT_EQ(file[store + kPackageModeOffset], kRawImagePackage);
  EXPECT_EQ(std::memcmp(&file[store + kPackageMarkerOffset], kPackageMarkerText, kMarkerLength + 1), 0);
}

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
