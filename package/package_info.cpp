/*
 * Converts the package information between its big-endian byte layout and PackageInfo, supplies
 * the shipped package's values, and derives the package kind, the run-time transfer values and a
 * version number. ReadPackageInfo and WritePackageInfo map each offset from 0x00 to 0x39 to
 * exactly one field, so writing what was read gives back the same bytes, and operator== compares
 * them all. ExpandTransferValues copies the transfer geometry of a read PackageInfo into
 * RunTimeValues.
 */
#include "package/package_info.h"

#include <algorithm>
#include <cstring>

#include "package/bytes.h"

namespace discprog {
namespace {

template <std::size_t N>
std::string TextOf(const std::array<char, N>& field) {
  // A field with no NUL yields all N characters, so a malformed package still gives a bounded
  // text.
  const auto end = std::find(field.begin(), field.end(), '\0');
  return std::string(field.begin(), end);
}

template <std::size_t N>
void CopyOut(std::span<const std::uint8_t> bytes, std::size_t offset, std::array<char, N>& out) {
  // All N bytes are copied, the NUL byte included, so a field without a NUL survives a read and a
  // write unchanged.
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<char>(bytes[offset + i]);
}

template <typename T, std::size_t N>
void CopyIn(std::span<std::uint8_t> bytes, std::size_t offset, const std::array<T, N>& in) {
  for (std::size_t i = 0; i < N; ++i) bytes[offset + i] = static_cast<std::uint8_t>(in[i]);
}

}  // namespace

std::string PackageInfo::TargetModelText() const { return TextOf(targetModel); }
std::string PackageInfo::FirmwareVersionText() const { return TextOf(firmwareVersion); }

PackageInfo ReadPackageInfo(std::span<const std::uint8_t, kPackageInfoSize> bytes) {
  namespace o = info_offset;
  PackageInfo info;
  // The six 3-byte capacity fields start at offset 0, so copying from the span's start fills all
  // 18 bytes.
  std::copy_n(bytes.begin(), info.capacityFields.size(), info.capacityFields.begin());
  // The reserved bytes at 0x12, 0x14-0x15 and 0x38-0x39 have no named offset but are kept so that
  // a later write reproduces them.
  info.reserved12 = bytes[0x12];
  info.packageFlags = bytes[o::kPackageFlags];
  info.reserved14 = {bytes[0x14], bytes[0x15]};
  CopyOut(bytes, o::kTargetModel, info.targetModel);
  CopyOut(bytes, o::kFirmwareVersion, info.firmwareVersion);
  info.imageBase = GetBe16(bytes, o::kImageBase);
  info.imageSize = GetBe32(bytes, o::kImageSize);
  info.chunkSize = GetBe16(bytes, o::kChunkSize);
  info.udataOffset = GetBe32(bytes, o::kUdataOffset);
  info.reserved30 = bytes[o::kReserved30];
  info.timeoutSeconds = GetBe16(bytes, o::kTimeoutSeconds);
  info.defaultSilent = bytes[o::kDefaultSilent];
  info.defaultFixedLog = bytes[o::kDefaultFixedLog];
  info.defaultHidden = bytes[o::kDefaultHidden];
  info.defaultWriteId = bytes[o::kDefaultWriteId];
  info.defaultEjectFirst = bytes[o::kDefaultEjectFirst];
  info.reserved38 = {bytes[0x38], bytes[0x39]};
  return info;
}

void WritePackageInfo(const PackageInfo& info, std::span<std::uint8_t, kPackageInfoSize> bytes) {
  namespace o = info_offset;
  CopyIn(bytes, o::kCapacityFields, info.capacityFields);
  bytes[0x12] = info.reserved12;
  bytes[o::kPackageFlags] = info.packageFlags;
  CopyIn(bytes, 0x14, info.reserved14);
  CopyIn(bytes, o::kTargetModel, info.targetModel);
  CopyIn(bytes, o::kFirmwareVersion, info.firmwareVersion);
  PutBe16(bytes, o::kImageBase, info.imageBase);
  PutBe32(bytes, o::kImageSize, info.imageSize);
  PutBe16(bytes, o::kChunkSize, info.chunkSize);
  PutBe32(bytes, o::kUdataOffset, info.udataOffset);
  bytes[o::kReserved30] = info.reserved30;
  PutBe16(bytes, o::kTimeoutSeconds, info.timeoutSeconds);
  bytes[o::kDefaultSilent] = info.defaultSilent;
  bytes[o::kDefaultFixedLog] = info.defaultFixedLog;
  bytes[o::kDefaultHidden] = info.defaultHidden;
  bytes[o::kDefaultWriteId] = info.defaultWriteId;
  bytes[o::kDefaultEjectFirst] = info.defaultEjectFirst;
  CopyIn(bytes, 0x38, info.reserved38);
}

PackageInfo ShippedPackageInfo() {
  PackageInfo info;
  // i steps by 3 through the 18 bytes, so only the first byte of each of the six fields is set and
  // the two bytes after it stay zero.
  for (std::size_t i = 0; i < info.capacityFields.size(); i += 3) {
    info.capacityFields[i] = 0x30;  // 0x300000, the store's capacity
  }
  info.packageFlags = 0x04;
  SetTextField(info.targetModel, "FKY-485-");
  SetTextField(info.firmwareVersion, "1.01");
  info.imageBase = 0x0000;
  info.imageSize = 0x00100000;
  info.chunkSize = 0x8000;
  info.udataOffset = 0x000F8000;
  info.reserved30 = 0x51;
  info.timeoutSeconds = 60;
  return info;
}

std::uint8_t DetectPackageMode(std::span<const std::uint8_t> store,
                               std::span<const char, kMarkerLength> marker) {
  // A store shorter than the marker cannot hold it and counts as a raw image.
  if (store.size() < kMarkerLength) return kRawImagePackage;
  for (std::size_t i = 0; i < kMarkerLength; ++i) {
    if (store[i] != static_cast<std::uint8_t>(marker[i])) return kRawImagePackage;
  }
  return kRecordPackage;
}

void ExpandTransferValues(const PackageInfo& info, RunTimeValues& values) {
  // Only these five values are set; writtenBytes, writeIdBytes and ejectFirst keep what they held.
  // The 16-bit fields widen to 32 bits unchanged.
  values.writeBase = info.imageBase;
  values.writeLength = info.imageSize;
  values.writeChunk = info.chunkSize;
  values.udataPos = info.udataOffset;
  values.commandTimeout = info.timeoutSeconds;
}

std::uint8_t VersionNumberFromText(std::span<const char, 5> version, bool threeDigits) {
  auto digit = [&](std::size_t i) { return static_cast<unsigned>(static_cast<std::uint8_t>(version[i])) - 48u; };
  // Index 1, the separator, is never read. For "1.01": digit(2) is 0 and digit(3) is 1, giving 1;
  // with threeDigits, digit(0) adds 100, giving 101.
  unsigned number = digit(2) * 10u + digit(3);
  if (threeDigits) number += digit(0) * 100u;
  return static_cast<std::uint8_t>(number);
}

}  // namespace discprog
