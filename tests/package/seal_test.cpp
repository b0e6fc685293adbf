// The package seal: its digest against Python's hashlib, the updater's check on a sealed, an
// unsealed and a damaged package (one byte changed anywhere the seal covers, and in the seal
// itself) and the bytes a package uses and the seal's place.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "package/bytes.h"
#include "package/demo_image.h"
#include "package/package.h"
#include "package/package_info.h"
#include "package/record_walk.h"
#include "package/seal.h"

namespace discprog {
namespace {

const std::span<const char, kMarkerLength> kMarker(kPackageMarkerText, kMarkerLength);

// A package block of its full size: the store, the package information and the marker.
struct Block {
  std::vector<std::uint8_t> store = std::vector<std::uint8_t>(kStoreSize, 0);
  std::array<std::uint8_t, kPackageInfoSize> info{};
  std::array<char, kMarkerLength> marker{};

  Block() { std::memcpy(marker.data(), kPackageMarkerText, kMarkerLength); }
  // The shipped package: the 1 MiB demo image for "FKY-485-" (family E).
  static Block Shipped() {
    Block block;
    const PackageInfo info = ShippedPackageInfo();
    const auto image = MakeDemoImage();
    std::copy(image.begin(), image.end(), block.store.begin());
    WritePackageInfo(info, block.info);
    return block;
  }
  void SetInfo(const PackageInfo& value) { WritePackageInfo(value, info); }
  PackageInfo Info() const { return ReadPackageInfo(info); }
  Package Make() const {
    return Package(store, info, std::span<const char, kMarkerLength>(marker.data(), kMarkerLength));
  }
  void Seal() {
    const auto seal = MakeSeal(SealDigest(store, info, std::span<const char, kMarkerLength>(marker.data(), kMarkerLength)));
    std::copy(seal.begin(), seal.end(), store.begin() + kSealOffset);
  }
  SealState Check() const { return CheckSeal(Make()).state; }
};

TEST(Seal, DigestAndLayoutAgainstPython) {
  Block block;
  for (std::size_t i = 0; i < 0x100000; ++i) block.store[i] = static_cast<std::uint8_t>(i % 251);
  for (std::size_t j = 0; j < kPackageInfoSize; ++j) block.info[j] = static_cast<std::uint8_t>(j * 7 + 1);
  // hashlib.sha256(store[:0x2FFFC0] + info + b"NVK HXN472 QZ ")
  EXPECT_EQ(Sha256Text(SealDigest(block.store, block.info, kMarker)),
            "2ebb80304d5b1b2c999821a690c7d3d7d53d6854b21971c4caabb1770255f43c");
  Sha256Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(0xA0 + i);
  const auto seal = MakeSeal(digest);
  EXPECT_EQ(std::string(seal.begin(), seal.begin() + 21), "discprog package seal");
  EXPECT_EQ(seal[0x15], 1);
  for (std::size_t i = 0x16; i < 0x20; ++i) EXPECT_EQ(seal[i], 0) << i;
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), seal.begin() + 0x20));
  EXPECT_EQ(kSealOffset, 0x2FFFC0u);
}

TEST(Seal, SealedUnsealedAndForeignBytes) {
  Block sealed = Block::Shipped();
  EXPECT_EQ(sealed.Check(), SealState::Absent) << "the shipped package has no seal";
  sealed.Seal();
  EXPECT_EQ(sealed.Check(), SealState::Sealed);

  // A raw image of the whole store: the last 64 bytes are the image's own, not a seal.
  Block whole = Block::Shipped();
  PackageInfo info = whole.Info();
  info.imageSize = kStoreSize;
  whole.SetInfo(info);
  for (std::size_t i = kSealOffset; i < kStoreSize; ++i) whole.store[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(whole.Check(), SealState::Absent);

  // The same bytes behind a 1 MiB image, which the package does not use: no seal and no zeros.
  Block foreign = Block::Shipped();
  for (std::size_t i = kSealOffset; i < kStoreSize; ++i) foreign.store[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(foreign.Check(), SealState::Damaged);

  // A seal of a format this program does not read, and one with reserved bytes set.
  Block future = sealed;
  future.store[kSealOffset + seal_offset::kFormat] = 2;
  EXPECT_EQ(future.Check(), SealState::Damaged);
  Block reserved = sealed;
  reserved.store[kSealOffset + seal_offset::kReserved + 3] = 1;
  EXPECT_EQ(reserved.Check(), SealState::Damaged);
}

// One byte changed anywhere the seal covers, or in the seal itself: damaged.
TEST(Seal, EveryChangedByteIsDamage) {
  Block sealed = Block::Shipped();
  sealed.Seal();
  ASSERT_EQ(sealed.Check(), SealState::Sealed);
  struct Place {
    const char* what;
    std::uint8_t* byte;
  };
  std::vector<Place> places;
  Block copy = sealed;  // changed and restored byte by byte
  for (const std::size_t at : {std::size_t{0}, std::size_t{0x7FFFF}, std::size_t{0xFFFFF}}) {
    places.push_back({"image", &copy.store[at]});
  }
  // Behind the 1 MiB image: family E's tail part sends it to the drive; and the last byte before
  // the seal, which nothing reads but the seal still covers.
  places.push_back({"store behind the image (tail part)", &copy.store[0x1BEFFF]});
  places.push_back({"store before the seal", &copy.store[kSealOffset - 1]});
  for (std::size_t i = 0; i < kPackageInfoSize; ++i) places.push_back({"package information", &copy.info[i]});
  for (std::size_t i = 0; i < kMarkerLength; ++i) {
    places.push_back({"marker", reinterpret_cast<std::uint8_t*>(&copy.marker[i])});
  }
  for (std::size_t i = 0; i < kSealSize; ++i) places.push_back({"seal", &copy.store[kSealOffset + i]});
  for (std::size_t k = 0; k < places.size(); ++k) {
    for (const std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
      *places[k].byte ^= flip;
      EXPECT_EQ(copy.Check(), SealState::Damaged) << places[k].what << " (place " << k << "), flip " << int{flip};
      *places[k].byte ^= flip;
    }
  }
  EXPECT_EQ(copy.Check(), SealState::Sealed);
}

// A record package: a header and its data at the store's start.
void PutRecord(Block& block, std::size_t at, std::uint32_t packedSize) {
  std::memcpy(block.store.data() + at, kPackageMarkerText, kMarkerLength);
  PutBe32(block.store, at + record_offset::kUnpackedSize, packedSize);
  PutBe32(block.store, at + record_offset::kPackedSize, packedSize);
}

TEST(Seal, BytesInUseAndTheSealsPlace) {
  // Expected ends from the family table: E main 0xD0000 + tail to 0x1BF000; B main 0x100000;
  // G writes its Udata block; F sends imageSize / chunkSize whole blocks from imageBase.
  struct Case {
    const char* what;
    const char* model;
    bool records;
    std::uint32_t imageSize;
    std::uint16_t imageBase;
    std::uint16_t chunkSize;
    std::uint32_t udataOffset;
    std::uint64_t used;
  };
  const Case cases[] = {
      {"E raw 1 MiB: the tail part", "FKY-485-", false, 0x100000, 0, 0x8000, 0xF8000, 0x1BF000},
      {"B raw 1 MiB: the main part", "GYB-634-", false, 0x100000, 0, 0x8000, 0xF8000, 0x100000},
      {"B raw, Udata high: its identification bytes", "GYB-634-", false, 0x100000, 0, 0x8000, 0x200000, 0x200400},
      {"F raw: whole blocks from imageBase", "PFK-398-", false, 0x100100, 0x10, 0x8000, 0, 0x100100},
      {"F raw reaching the seal", "PFK-398-", false, 0x2FFFC0, 0x10, 0x10, 0, 0x2FFFD0},
      {"G: the Udata block", "JMB-607-", false, 0x100000, 0, 0x8000, 0x2FF000, 0x300000},
      {"in no family: imageSize", "NONE-00-", false, 0x123456, 0, 0x8000, 0x2FF000, 0x123456},
      {"E records: the Udata identification bytes", "FKY-485-", true, 1048, 0, 0x8000, 0xF8000, 0xF8400},
      // Behind the record the walk reads empty 48-byte headers while it is below imageSize:
      // the last starts at 1048 + 48 * 43668 and ends at 0x200008.
      {"E records: empty headers up to imageSize", "FKY-485-", true, 0x200000, 0, 0x8000, 0xF8000, 0x200008},
  };
  for (const Case& c : cases) {
    Block block;
    PackageInfo info = ShippedPackageInfo();
    SetTextField(info.targetModel, c.model);
    info.imageSize = c.imageSize;
    info.imageBase = c.imageBase;
    info.chunkSize = c.chunkSize;
    info.udataOffset = c.udataOffset;
    info.packageFlags = 1;  // G writes its Udata block
    block.SetInfo(info);
    if (c.records) PutRecord(block, 0, 1000);
    EXPECT_EQ(StoreBytesInUse(block.Make()), c.used) << c.what;
    EXPECT_EQ(SealSpaceProblem(block.Make()).has_value(), c.used > kSealOffset) << c.what;
  }

  // Records: the walk reads on to the bound, each record to its data's end; past the store, all of it.
  Block records;
  PackageInfo info = ShippedPackageInfo();
  info.imageSize = 0x2FFF00;
  records.SetInfo(info);
  PutRecord(records, 0, 0x2FFF00 - 48);
  PutRecord(records, 0x2FFF00, 0x80);
  EXPECT_EQ(StoreBytesInUse(records.Make()), 0x2FFF00u) << "the first record ends at imageSize: the walk stops";
  info.imageSize = 0x2FFF01;
  records.SetInfo(info);
  EXPECT_EQ(StoreBytesInUse(records.Make()), 0x2FFF00u + 48 + 0x80) << "the second record is read";
  PutRecord(records, 0x2FFF00, 0x1000);
  EXPECT_EQ(StoreBytesInUse(records.Make()), kStoreSize) << "data past the store's end";

  // The place is free but not zero.
  Block dirty = Block::Shipped();
  dirty.store[kStoreSize - 1] = 1;
  EXPECT_TRUE(SealSpaceProblem(dirty.Make()).has_value());
  EXPECT_FALSE(SealSpaceProblem(Block::Shipped().Make()).has_value());
}

}  // namespace
}  // namespace discprog
