// The package block that every updater carries in its program image: the locator, the 3 MiB
// firmware store, the 58-byte package information, the program variables (with packageMode)
// and the package marker. discprog-pack finds the block by its locator and patches it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace discprog {

inline constexpr std::size_t kStoreSize = 0x300000;
inline constexpr std::size_t kPackageInfoSize = 0x3A;
inline constexpr std::size_t kProgramVariablesSize = 0x29;
inline constexpr std::size_t kMarkerLength = 14;

inline constexpr std::array<char, 6> kStoreLocator{'[', '[', '[', '-', '-', '>'};
inline constexpr char kPackageMarkerText[kMarkerLength + 1] = "NVK HXN472 QZ ";

// packageMode values.
inline constexpr std::uint8_t kRawImagePackage = 1;
inline constexpr std::uint8_t kRecordPackage = 3;

struct EmbeddedBlock {
  char storeLocator[6];
  std::uint8_t firmwareStore[kStoreSize];
  std::uint8_t packageInfo[kPackageInfoSize];
  std::uint8_t programVariables[kProgramVariablesSize];  // last byte: packageMode
  char packageMarker[kMarkerLength + 1];                 // with its NUL
};

// Offsets relative to the block's first byte; the store begins behind the 6-byte locator.
inline constexpr std::size_t kStoreOffsetInBlock = 6;
inline constexpr std::size_t kPackageInfoOffset = 0x300000;   // relative to the store
inline constexpr std::size_t kPackageModeOffset = 0x300062;   // relative to the store
inline constexpr std::size_t kPackageMarkerOffset = 0x300063; // relative to the store
inline constexpr std::size_t kBlockSize = kStoreOffsetInBlock + 0x300072;

static_assert(offsetof(EmbeddedBlock, storeLocator) == 0);
static_assert(offsetof(EmbeddedBlock, firmwareStore) == kStoreOffsetInBlock);
static_assert(offsetof(EmbeddedBlock, packageInfo) == kStoreOffsetInBlock + kPackageInfoOffset);
static_assert(offsetof(EmbeddedBlock, programVariables) == kStoreOffsetInBlock + 0x30003A);
static_assert(offsetof(EmbeddedBlock, programVariables) + kProgramVariablesSize - 1 ==
              kStoreOffsetInBlock + kPackageModeOffset);
static_assert(offsetof(EmbeddedBlock, packageMarker) == kStoreOffsetInBlock + kPackageMarkerOffset);
static_assert(sizeof(EmbeddedBlock) == kBlockSize);
static_assert(alignof(EmbeddedBlock) == 1);

}  // namespace discprog
