// A whole firmware package through the steps the updater takes with it: the package kind, the
// record walk with the drive's key up to the package's write length, the record's version
// number, the unpacking into the 3 MiB unpack buffer and the 16-bit word sum over the image.
//
// Input: the first 58 bytes are the package information, the rest is the start of the 3 MiB
// store (the remainder of the store reads as zero bytes). The drive's key stands in the
// information's reserved bytes 0x38, 0x39 and 0x30, which the updater does not read, so that
// the fuzzer can steer the walk to a record. The check covers the package's image size (at most
// the buffer), over the unpack buffer for a record package and over the store for a raw one.
//
// The seal: when bit 0 of the information's reserved byte 0x12 is set, the input's last 64
// bytes are the store's last 64 bytes, the seal's place, instead of store bytes at its start.
// Every input goes through the updater's seal check and the package tool's question whether
// the place is free; the check's answer must agree with what the place holds.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <span>
#include <vector>

#include "package/demo_image.h"
#include "fuzz/discard.h"
#include "package/layout.h"
#include "package/lh4/format.h"
#include "package/lh4/zipunzip.h"
#include "package/package.h"
#include "package/package_info.h"
#include "package/seal.h"

namespace {

using discprog::kPackageInfoSize;
using discprog::kStoreSize;

using discprog::fuzz::Discard;

// The store and the information as the package block holds them; heap blocks of exactly their
// size, so that the sanitizer sees a read past either.
struct Block {
  std::vector<std::uint8_t> store = std::vector<std::uint8_t>(kStoreSize);
  std::vector<std::uint8_t> info = std::vector<std::uint8_t>(kPackageInfoSize);
  std::size_t storeUsed = 0;     // store bytes the last input set; the rest is zero
  std::size_t unpackedUsed = 0;  // unpack buffer bytes the last record may have written
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kPackageInfoSize) return 0;
  static Block block;
  static discprog::Package package(
      block.store, std::span<const std::uint8_t, kPackageInfoSize>(block.info.data(), kPackageInfoSize),
      std::span<const char, discprog::kMarkerLength>(discprog::kPackageMarkerText, discprog::kMarkerLength));

  // Lay the input into the block; clear what the last input left behind.
  std::memcpy(block.info.data(), data, kPackageInfoSize);
  const bool sealInput = (data[0x12] & 1) != 0 && size >= kPackageInfoSize + discprog::kSealSize;
  const std::size_t inputStore = size - kPackageInfoSize - (sealInput ? discprog::kSealSize : 0);
  const std::size_t storeBytes = std::min(inputStore, discprog::kSealOffset);
  std::memcpy(block.store.data(), data + kPackageInfoSize, storeBytes);
  if (block.storeUsed > storeBytes) {
    std::fill(block.store.begin() + static_cast<std::ptrdiff_t>(storeBytes),
              block.store.begin() + static_cast<std::ptrdiff_t>(block.storeUsed), std::uint8_t{0});
  }
  block.storeUsed = storeBytes;
  const std::span<std::uint8_t, discprog::kSealSize> sealPlace(block.store.data() + discprog::kSealOffset,
                                                               discprog::kSealSize);
  if (sealInput) {
    std::memcpy(sealPlace.data(), data + size - discprog::kSealSize, discprog::kSealSize);
  } else {
    std::fill(sealPlace.begin(), sealPlace.end(), std::uint8_t{0});
  }

  package.info = discprog::ReadPackageInfo(
      std::span<const std::uint8_t, kPackageInfoSize>(block.info.data(), kPackageInfoSize));
  package.values = {};
  discprog::ExpandTransferValues(package.info, package.values);
  package.DetectMode();
  package.walk = discprog::RecordWalk(package.store);
  const std::uint32_t checkLength =
      static_cast<std::uint32_t>(std::min<std::size_t>(package.info.imageSize, kStoreSize));

  const discprog::SealFields fields = discprog::ReadSealFields(sealPlace);
  const discprog::SealCheck seal = discprog::CheckSeal(package);
  const bool ownBytes = discprog::StoreBytesInUse(package) > discprog::kSealOffset;
  const auto problem = discprog::SealSpaceProblem(package);
  switch (seal.state) {
    case discprog::SealState::Sealed: {
      const auto expected = discprog::MakeSeal(discprog::SealDigest(package.store, package.infoBytes, package.marker));
      if (!std::equal(expected.begin(), expected.end(), sealPlace.begin())) __builtin_trap();
      break;
    }
    case discprog::SealState::Absent:
      if (fields.magic || !(fields.allZero || ownBytes)) __builtin_trap();
      break;
    case discprog::SealState::Damaged:
      if (fields.allZero || (!fields.magic && ownBytes)) __builtin_trap();
      break;
  }
  // A free place is zero and outside the package's bytes.
  if (!problem && (!fields.allZero || ownBytes)) __builtin_trap();

  std::span<const std::uint8_t> image = package.store;
  if (package.packageMode == discprog::kRecordPackage) {
    const std::array<std::uint8_t, 3> key{data[0x38], data[0x39], data[0x30]};
    if (!package.walk.Walk(key, package.values.writeLength)) return 0;
    volatile std::uint8_t version = package.walk.RecordVersionNumber();
    (void)version;
    if (package.walk.dataPos + std::uint64_t{package.walk.packedLeft} > package.store.size()) __builtin_trap();

    // A fresh decoder for each input, so that every finding replays alone.
    discprog::Zipunzip zipunzip(Discard(), Discard());
    std::fill_n(package.unpackBuffer.begin(), block.unpackedUsed, std::uint8_t{0});
    // A record writes its bytes and at most the rest of a final match behind them.
    block.unpackedUsed = std::min<std::size_t>(std::size_t{package.walk.unpackLength} + discprog::lh4::kMaxMatch,
                                               package.unpackBuffer.size());
    if (!zipunzip.UnpackRecord(package)) return 0;
    image = package.unpackBuffer;
  }
  volatile std::uint16_t sum = discprog::WordSum16(image.first(checkLength));
  (void)sum;
  return 0;
}
