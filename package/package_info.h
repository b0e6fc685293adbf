// The 58-byte package information: field offsets, reading and writing, the values of the
// shipped package, the package kind and the run-time values expanded from it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "package/layout.h"

namespace discprog {

// Field offsets inside the package information; numbers are big-endian.
namespace info_offset {
inline constexpr std::size_t kCapacityFields = 0x00;  // six 3-byte fields
inline constexpr std::size_t kPackageFlags = 0x13;
inline constexpr std::size_t kTargetModel = 0x16;     // 8 characters and a NUL
inline constexpr std::size_t kFirmwareVersion = 0x1F; // 4 characters and a NUL
inline constexpr std::size_t kImageBase = 0x24;
inline constexpr std::size_t kImageSize = 0x26;
inline constexpr std::size_t kChunkSize = 0x2A;
inline constexpr std::size_t kUdataOffset = 0x2C;
inline constexpr std::size_t kReserved30 = 0x30;
inline constexpr std::size_t kTimeoutSeconds = 0x31;
inline constexpr std::size_t kDefaultSilent = 0x33;
inline constexpr std::size_t kDefaultFixedLog = 0x34;
inline constexpr std::size_t kDefaultHidden = 0x35;
inline constexpr std::size_t kDefaultWriteId = 0x36;
inline constexpr std::size_t kDefaultEjectFirst = 0x37;
}  // namespace info_offset

// packageFlags bits.
inline constexpr std::uint8_t kFlagUdataWrite = 0x01;
inline constexpr std::uint8_t kFlagPreSequence = 0x02;

struct PackageInfo {
  std::array<std::uint8_t, 18> capacityFields{};
  std::uint8_t reserved12 = 0;
  std::uint8_t packageFlags = 0;
  std::array<std::uint8_t, 2> reserved14{};
  std::array<char, 9> targetModel{};      // NUL-terminated when the package is well formed
  std::array<char, 5> firmwareVersion{};  // likewise
  std::uint16_t imageBase = 0;
  std::uint32_t imageSize = 0;
  std::uint16_t chunkSize = 0;
  std::uint32_t udataOffset = 0;
  std::uint8_t reserved30 = 0;
  std::uint16_t timeoutSeconds = 0;
  std::uint8_t defaultSilent = 0;
  std::uint8_t defaultFixedLog = 0;
  std::uint8_t defaultHidden = 0;
  std::uint8_t defaultWriteId = 0;
  std::uint8_t defaultEjectFirst = 0;
  std::array<std::uint8_t, 2> reserved38{};

  bool operator==(const PackageInfo&) const = default;

  // The model code and version as texts, ending at the first NUL (or at the field's end).
  std::string TargetModelText() const;
  std::string FirmwareVersionText() const;
};

PackageInfo ReadPackageInfo(std::span<const std::uint8_t, kPackageInfoSize> bytes);
void WritePackageInfo(const PackageInfo& info, std::span<std::uint8_t, kPackageInfoSize> bytes);

// The package information of the shipped package (raw 1 MiB image for model "FKY-485-").
PackageInfo ShippedPackageInfo();

// Sets a fixed-width text field from text: characters beyond the field are cut, the rest of
// the field (at least the last byte) is NUL.
template <std::size_t N>
void SetTextField(std::array<char, N>& field, std::string_view text) {
  field.fill('\0');
  for (std::size_t i = 0; i < text.size() && i + 1 < N; ++i) field[i] = text[i];
}

// packageMode: kRecordPackage when the store's first 14 bytes spell the package marker,
// otherwise kRawImagePackage.
std::uint8_t DetectPackageMode(std::span<const std::uint8_t> store,
                               std::span<const char, kMarkerLength> marker);

// The values the main window expands from the package information at start-up.
struct RunTimeValues {
  std::uint32_t writeBase = 0;
  std::uint32_t writeLength = 0;
  std::uint32_t writeChunk = 0;
  std::uint32_t writtenBytes = 0;
  std::uint32_t udataPos = 0;
  std::uint32_t commandTimeout = 0;
  std::uint8_t writeIdBytes = 0;
  std::uint8_t ejectFirst = 0;
};

// Transfer geometry and time-out taken from the package information.
void ExpandTransferValues(const PackageInfo& info, RunTimeValues& values);

// The version number of a version text "d.dd": with three digits (c0 - '0') * 100 +
// (c2 - '0') * 10 + (c3 - '0'), with two only the last two digits; modulo 256.
std::uint8_t VersionNumberFromText(std::span<const char, 5> version, bool threeDigits);

}  // namespace discprog
