// The package information: its byte layout, the shipped values, the package kind, the run-time
// values and version numbers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "package/demo_image.h"
#include "package/package.h"
#include "package/package_info.h"

namespace discprog {
namespace {

using Bytes = std::array<std::uint8_t, kPackageInfoSize>;

Bytes Encode(const PackageInfo& info) {
  Bytes bytes{};
  WritePackageInfo(info, bytes);
  return bytes;
}

// The shipped values are checked byte by byte against the encoded layout. The first 18 bytes form
// six three-byte groups, and the loop steps i through 0, 3, …, 15 to cover them. The geometry
// block runs from 0x24 through 0x35, and bytes 0x36 to 0x39 must be zero.
TEST(PackageInfoLayout, ShippedValuesSitAtTheirOffsets) {
  const Bytes b = Encode(ShippedPackageInfo());
  for (std::size_t i = 0; i < 18; i += 3) {
    EXPECT_EQ(b[i], 0x30) << i;
    EXPECT_EQ(b[i + 1], 0x00) << i;
    EXPECT_EQ(b[i + 2], 0x00) << i;
  }
  EXPECT_EQ(b[0x12], 0);
  EXPECT_EQ(b[0x13], 0x04);
  // Comparing nine bytes also requires a zero at 0x1E, just past the eight model characters. The
  // model field therefore spans 0x16 to 0x1E, and the version field can start at 0x1F.
  EXPECT_EQ(std::memcmp(&b[0x16], "FKY-485-\0", 9), 0);
  // The five compared bytes end with the zero at 0x23, which is just before imageBase at 0x24.
  EXPECT_EQ(std::memcmp(&b[0x1F], "1.01\0", 5), 0);
  // Multi-byte fields are big-endian. For example, imageSize 0x00100000 is stored as 00 10 00 00,
  // chunkSize 0x8000 as 80 00, and timeoutSeconds 60 as 00 3C.
  const std::array<std::uint8_t, 18> geometry{0x00, 0x00,              // imageBase
                                              0x00, 0x10, 0x00, 0x00,  // imageSize
                                              0x80, 0x00,              // chunkSize
                                              0x00, 0x0F, 0x80, 0x00,  // udataOffset
                                              0x51,                    // reserved
                                              0x00, 0x3C,              // timeoutSeconds
                                              0, 0, 0};                // defaults
  EXPECT_TRUE(std::equal(geometry.begin(), geometry.end(), b.begin() + 0x24));
  // The OR of the four bytes is zero only when every one of them is zero.
  EXPECT_EQ(b[0x36] | b[0x37] | b[0x38] | b[0x39], 0);
}

// Every field gets its own nonzero value. A byte written at the wrong offset, or a swapped byte
// pair, then differs from the zero-initialised array or from the round trip.
TEST(PackageInfoLayout, EveryFieldRoundTripsThroughItsOwnBytes) {
  PackageInfo info;
  for (std::size_t i = 0; i < info.capacityFields.size(); ++i) info.capacityFields[i] = static_cast<std::uint8_t>(i + 1);
  info.reserved12 = 0x12;
  info.packageFlags = 0x03;
  info.reserved14 = {0x14, 0x15};
  SetTextField(info.targetModel, "ABC-123K");
  SetTextField(info.firmwareVersion, "2.55");
  info.imageBase = 0xA1B2;
  info.imageSize = 0x00123456;
  info.chunkSize = 0x4000;
  info.udataOffset = 0x0007F000;
  info.reserved30 = 0x30;
  info.timeoutSeconds = 0x0102;
  info.defaultSilent = 1;
  info.defaultFixedLog = 2;
  info.defaultHidden = 3;
  info.defaultWriteId = 4;
  info.defaultEjectFirst = 5;
  info.reserved38 = {0x38, 0x39};
  const Bytes b = Encode(info);
  // In big-endian order, the high byte 0xA1 of imageBase sits first, at 0x24.
  EXPECT_EQ(b[0x24], 0xA1);
  EXPECT_EQ(b[0x25], 0xB2);
  // imageSize 0x00123456 fills 0x26 to 0x29, so its second byte, 0x12, lands at 0x27.
  EXPECT_EQ(b[0x27], 0x12);
  // timeoutSeconds 0x0102 follows reserved30 (0x30), taking 0x31 and 0x32.
  EXPECT_EQ(b[0x31], 0x01);
  EXPECT_EQ(b[0x32], 0x02);
  // The five one-byte defaults fill 0x33 to 0x37: defaultSilent is the first and defaultEjectFirst
  // is the fifth. That leaves reserved38 at 0x38 and 0x39.
  EXPECT_EQ(b[0x33], 1);
  EXPECT_EQ(b[0x37], 5);
  EXPECT_EQ(ReadPackageInfo(b), info);
  EXPECT_EQ(ReadPackageInfo(b).TargetModelText(), "ABC-123K");
  EXPECT_EQ(ReadPackageInfo(b).FirmwareVersionText(), "2.55");
}

// Only imageBase and udataOffset change here. writeLength, writeChunk and commandTimeout therefore
// show the shipped imageSize 0x100000, chunkSize 0x8000 and timeout 60, widened to the run-time
// values.
TEST(PackageInfoLayout, RunTimeValuesComeFromTheBigEndianFields) {
  PackageInfo info = ShippedPackageInfo();
  info.imageBase = 0x0102;
  info.udataOffset = 0x00ABCDEF;
  RunTimeValues values;
  ExpandTransferValues(info, values);
  EXPECT_EQ(values.writeBase, 0x0102u);
  EXPECT_EQ(values.writeLength, 0x100000u);
  EXPECT_EQ(values.writeChunk, 0x8000u);
  EXPECT_EQ(values.udataPos, 0x00ABCDEFu);
  EXPECT_EQ(values.commandTimeout, 60u);
}

TEST(PackageMode, OnlyAllFourteenMarkerCharactersMakeARecordPackage) {
  const std::span<const char, kMarkerLength> marker(kPackageMarkerText, kMarkerLength);
  std::array<std::uint8_t, 64> store{};
  std::memcpy(store.data(), kPackageMarkerText, kMarkerLength);
  EXPECT_EQ(DetectPackageMode(store, marker), kRecordPackage);
  // A comparison that stopped one character short would still report a record package here.
  store[13] = 'X';  // thirteen equal, the fourteenth differs
  EXPECT_EQ(DetectPackageMode(store, marker), kRawImagePackage);
  store[13] = ' ';
  // The first character now differs as well, so a mismatch at index 0 is checked.
  store[0] = 'n';
  EXPECT_EQ(DetectPackageMode(store, marker), kRawImagePackage);
  // The generated demo image does not begin with the marker, so it is detected as a raw image.
  const auto image = MakeDemoImage();
  EXPECT_EQ(DetectPackageMode(image, marker), kRawImagePackage);
}

struct VersionCase {
  const char* text;
  bool threeDigits;
  int number;
};

class VersionNumber : public ::testing::TestWithParam<VersionCase> {};

// With threeDigits, characters 0, 2 and 3 form a decimal number taken modulo 256. For example,
// "3.00" gives 300 % 256 = 44 and "2.56" gives 0. Without it, only characters 2 and 3 are read, so
// "1.01" gives 1. Each character counts as its code minus '0', so 'A' in "1.A0" counts as 17,
// giving 170.
TEST_P(VersionNumber, ReadsTheDigitsModulo256) {
  // Five characters hold the four-character text plus a terminating zero.
  std::array<char, 5> version{};
  SetTextField(version, GetParam().text);
  EXPECT_EQ(VersionNumberFromText(version, GetParam().threeDigits), GetParam().number);
}

INSTANTIATE_TEST_SUITE_P(Table, VersionNumber,
                         ::testing::Values(VersionCase{"1.01", true, 101}, VersionCase{"1.01", false, 1},
                                           VersionCase{"2.55", true, 255}, VersionCase{"2.56", true, 0},
                                           VersionCase{"3.00", true, 44}, VersionCase{"1.99", false, 99},
                                           VersionCase{"1x23", false, 23},  // character 1 is not read
                                           VersionCase{"1.A0", false, (17 * 10) % 256}));

TEST(DemoImage, IsDeterministicWithZeroWordSumAndIdentificationPairs) {
  const auto image = MakeDemoImage();
  ASSERT_EQ(image.size(), 0x100000u);
  EXPECT_EQ(image, MakeDemoImage());
  // The sum of the image's big-endian words, truncated to 16 bits, is zero.
  EXPECT_EQ(WordSum16(image), 0);
  // 0xF8000 is the shipped udataOffset, whose bytes 00 0F 80 00 are checked in the first test.
  const std::size_t id = 0xF8000 + kUdataIdOffset;
  for (std::size_t k = 0; k < 3; ++k) {
    // A XOR of 0xFF means the second byte of each pair is the complement of the first.
    EXPECT_EQ(image[id + 2 * k] ^ image[id + 2 * k + 1], 0xFF) << k;
  }
  EXPECT_EQ(std::string(image.begin() + kImageModelOffset, image.begin() + kImageModelOffset + 8), "FKY-485-");
  EXPECT_EQ(std::string(image.begin() + kImageRevisionOffset, image.begin() + kImageRevisionOffset + 4), "1.01");
  DemoImageOptions other;
  other.seed = 7;
  EXPECT_NE(MakeDemoImage(other), image);
}


// The word sum against the plain definition: lengths around the eight-byte steps and the fold
// after 2048 bytes, odd lengths (a last high byte alone), and all-0xFF data that fills a lane
// up to its limit.
std::uint16_t PlainWordSum(std::span<const std::uint8_t> bytes) {
  // This is the reference sum over big-endian 16-bit words. An odd final byte counts as a high
  // byte with a zero low byte, so {0x12, 0x34, 0x56} gives 0x1234 + 0x5600. A 32-bit total cannot
  // overflow for the tested lengths: at most 3084 words of 0xFFFF.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    sum += std::uint32_t{bytes[i]} << 8;
    if (i + 1 < bytes.size()) sum += bytes[i + 1];
  }
  // Truncating to 16 bits gives the sum modulo 65536.
  return static_cast<std::uint16_t>(sum);
}

TEST(WordSum, MatchesThePlainSumOfBigEndianWords) {
  std::vector<std::uint8_t> random(3 * 2048 + 23);
  std::uint32_t state = 0x12345678;
  for (auto& b : random) {
    // Unsigned wraparound keeps the state modulo 2^32. Each byte is taken from the state's top
    // eight bits, which vary more than its low ones.
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  std::vector<std::uint8_t> erased(random.size(), 0xFF);
  for (const std::vector<std::uint8_t>* data : {&random, &erased}) {
    // The lengths cover 0, a lone high byte, both sides of 8 and 16, and both sides of the 2048
    // fold (2047, 2048, 2049, 2056). They also include 3 × 2048 = 6144 and the whole 6167-byte
    // buffer.
    for (const std::size_t length : {0u, 1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 2047u, 2048u, 2049u, 2056u, 4103u,
                                     6144u, 6167u}) {
      const std::span<const std::uint8_t> bytes(data->data(), length);
      EXPECT_EQ(WordSum16(bytes), PlainWordSum(bytes)) << "length " << length << (data == &erased ? " erased" : "");
    }
    // A start at an odd address, as a span into the middle of a buffer has.
    const std::span<const std::uint8_t> shifted(data->data() + 1, 4099);
    EXPECT_EQ(WordSum16(shifted), PlainWordSum(shifted));
  }
  EXPECT_EQ(WordSum16(std::vector<std::uint8_t>{0x12, 0x34, 0x56}), 0x1234 + 0x5600);
}

}  // namespace
}  // namespace discprog
