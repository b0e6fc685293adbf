// The record walk over a store of 48-byte headers.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "package/bytes.h"
#include "package/record_walk.h"

namespace discprog {
namespace {

namespace o = record_offset;
using Key = std::array<std::uint8_t, 3>;

// Header describes one record for MakeStore. The defaults have equal sizes and equal checks, so a
// default record counts as stored and takes 48 + 16 = 64 bytes.
struct Header {
  Key key{};
  std::uint32_t unpackedSize = 16;
  std::uint16_t unpackedCheck = 0x1111;
  std::uint32_t packedSize = 16;
  std::uint16_t packedCheck = 0x1111;
  std::vector<std::pair<std::size_t, std::uint8_t>> versionBytes;  // header offset -> byte
  // Because dataBytes can differ from packedSize, a test can put a header's claimed data size out
  // of step with where the next header actually starts.
  std::size_t dataBytes = 16;  // bytes actually placed behind the header
};

// Lays records back to back, each header followed by dataBytes of 0xEE, in a store of the
// given size (zeros behind the last record).
std::vector<std::uint8_t> MakeStore(const std::vector<Header>& headers, std::size_t storeSize = 4096) {
  std::vector<std::uint8_t> store(storeSize, 0);
  std::size_t at = 0;
  for (const Header& h : headers) {
    // A header that would not fit ends the layout, and every later record is dropped with it.
    if (at + o::kHeaderSize > store.size()) break;
    auto header = std::span(store).subspan(at, o::kHeaderSize);
    for (std::size_t i = 0; i < 3; ++i) {
      // Each key byte sits at an even position of the select field, with its complement right
      // after it.
      header[o::kSelectField + 2 * i] = h.key[i];
      header[o::kSelectField + 2 * i + 1] = static_cast<std::uint8_t>(~h.key[i]);
    }
    PutBe32(header, o::kUnpackedSize, h.unpackedSize);
    PutBe16(header, o::kUnpackedCheck, h.unpackedCheck);
    PutBe32(header, o::kPackedSize, h.packedSize);
    PutBe16(header, o::kPackedCheck, h.packedCheck);
    // Version bytes are written last, so they override anything the size and check fields put at
    // the same offsets.
    for (auto [offset, value] : h.versionBytes) header[offset] = value;
    // Data is clipped at the store's end, while at still advances by the full dataBytes.
    for (std::size_t i = 0; i < h.dataBytes && at + o::kHeaderSize + i < store.size(); ++i) {
      store[at + o::kHeaderSize + i] = 0xEE;
    }
    at += o::kHeaderSize + h.dataBytes;
  }
  return store;
}

// A version field "0xA3, inverted text" at header offset 0x20.
std::vector<std::pair<std::size_t, std::uint8_t>> VersionField(const std::string& text) {
  // The text "1.23" becomes the mark at 0x20 and four inverted characters at 0x21 to 0x24.
  std::vector<std::pair<std::size_t, std::uint8_t>> bytes{{0x20, kVersionMark}};
  for (std::size_t i = 0; i < text.size(); ++i) {
    bytes.emplace_back(0x21 + i, static_cast<std::uint8_t>(~static_cast<std::uint8_t>(text[i])));
  }
  return bytes;
}

// The first record is a default 64-byte record with key {0,0,0}, so the second header starts at
// 64. With the unequal sizes 0x12345 and 40, that second record is not stored. The next record
// offset is 64 + 48 + 40 = 152. Digits are read at versionPos + 2 and + 3, so "1.23" gives 23.
TEST(SelectNextRecord, SetsTheWalkStateFromTheHeader) {
  Header h;
  h.key = {0x11, 0x22, 0x33};
  h.unpackedSize = 0x00012345;
  h.packedSize = 40;
  h.dataBytes = 40;
  h.packedCheck = 0x2222;
  h.versionBytes = VersionField("1.23");
  const auto store = MakeStore({Header{}, h});
  RecordWalk walk(store);
  walk.selectionKey = {0x11, 0x22, 0x33};
  // A non-matching record returns 0 but still moves recordOffset past its data (48 + 16 = 64).
  EXPECT_EQ(walk.SelectNextRecord(1), 0);
  EXPECT_EQ(walk.recordOffset, 64u);
  EXPECT_EQ(walk.SelectNextRecord(0), 1);
  EXPECT_EQ(walk.dataPos, 64u + 48u);
  EXPECT_EQ(walk.selectPos, 64u + 0x0Eu);
  EXPECT_EQ(walk.unpackLength, 0x00012345u);
  EXPECT_EQ(walk.packedLeft, 40u);
  EXPECT_FALSE(walk.recordStored);
  EXPECT_EQ(walk.versionPos, 64u + 0x21u);
  EXPECT_EQ(walk.recordOffset, 64u + 48u + 40u);
  EXPECT_EQ(walk.RecordVersionNumber(), 23);
}

struct StoredCase {
  std::uint32_t unpackedSize, packedSize;
  std::uint16_t unpackedCheck, packedCheck;
  bool stored;
};

class StoredOrCompressed : public ::testing::TestWithParam<StoredCase> {};

// The compressed records around the tested one show that recordStored is set afresh for each
// record. The last case shows that zero sizes with equal checks count as stored.
TEST_P(StoredOrCompressed, NeedsEqualSizesAndEqualChecks) {
  const StoredCase& c = GetParam();
  Header compressed;  // read first, so each record sets its own flag
  compressed.unpackedSize = 100;
  Header h;
  h.unpackedSize = c.unpackedSize;
  h.packedSize = c.packedSize;
  h.unpackedCheck = c.unpackedCheck;
  h.packedCheck = c.packedCheck;
  h.dataBytes = c.packedSize;
  const auto store = MakeStore({compressed, h, compressed});
  RecordWalk walk(store);
  walk.SelectNextRecord(1);
  EXPECT_FALSE(walk.recordStored);
  walk.SelectNextRecord(0);
  EXPECT_EQ(walk.recordStored, c.stored);
  walk.SelectNextRecord(0);
  EXPECT_FALSE(walk.recordStored);
}

INSTANTIATE_TEST_SUITE_P(Table, StoredOrCompressed,
                         ::testing::Values(StoredCase{16, 16, 0x1234, 0x1234, true},
                                           StoredCase{16, 16, 0x1234, 0x1235, false},
                                           StoredCase{17, 16, 0x1234, 0x1234, false},
                                           StoredCase{0, 0, 0, 0, true}));

struct VersionPosCase {
  std::vector<std::pair<std::size_t, std::uint8_t>> bytes;
  std::uint32_t versionPos;  // relative to the header
};

class VersionMark : public ::testing::TestWithParam<VersionPosCase> {};

// versionPos is one past the last mark byte in header bytes 0x20 to 0x2F, or 0x20 if there is
// none. With marks at 0x21 and 0x25, the later one gives 0x26. A mark at 0x2F gives 0x30, which is
// the record's first data byte.
TEST_P(VersionMark, TheHighestMarkCounts) {
  Header first;
  Header h;
  h.versionBytes = GetParam().bytes;
  const auto store = MakeStore({first, h});
  RecordWalk walk(store);
  walk.SelectNextRecord(1);
  walk.SelectNextRecord(0);
  // The first default record occupies 64 bytes, so the tested header starts at 64.
  EXPECT_EQ(walk.versionPos, 64u + GetParam().versionPos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VersionMark,
    ::testing::Values(VersionPosCase{{}, 0x20},                                // no mark
                      VersionPosCase{{{0x20, 0xA3}}, 0x21},                    // the usual place
                      VersionPosCase{{{0x21, 0xA3}, {0x25, 0xA3}}, 0x26},      // two marks
                      VersionPosCase{{{0x2F, 0xA3}}, 0x30},                    // last byte: data follow
                      VersionPosCase{{{0x1F, 0xA3}, {0x30, 0xA3}}, 0x20}));    // outside the field

// versionPos is 48, the first data byte. The digits are read inverted from data bytes 50 and 51,
// giving '4' and '2', so 42.
TEST(RecordVersionNumber, ReadsDataBytesWhenTheMarkIsTheLastHeaderByte) {
  Header h;
  h.versionBytes = {{0x2F, 0xA3}};
  auto store = MakeStore({h});
  store[48 + 2] = static_cast<std::uint8_t>(~'4');
  store[48 + 3] = static_cast<std::uint8_t>(~'2');
  RecordWalk walk(store);
  walk.SelectNextRecord(1);
  EXPECT_EQ(walk.RecordVersionNumber(), 42);
}

// Only the argument 1 restarts the walk. The argument 2 continues like 0: it reads the third
// record, whose data starts at 128 + 48.
TEST(SelectNextRecord, OnlyRestartValueOneRestarts) {
  const auto store = MakeStore({Header{}, Header{}, Header{}});
  RecordWalk walk(store);
  walk.SelectNextRecord(1);
  walk.SelectNextRecord(0);
  EXPECT_EQ(walk.dataPos, 64u + 48u);
  walk.SelectNextRecord(2);
  EXPECT_EQ(walk.dataPos, 128u + 48u);
  walk.SelectNextRecord(1);
  EXPECT_EQ(walk.dataPos, 48u);
}

// Only bytes 0x0E, 0x10 and 0x12 are compared with the key. Spoiling the complements at 0x0F and
// 0x11 still gives a match, while changing the third key byte does not.
TEST(SelectNextRecord, MatchesOnBytesZeroTwoAndFourOnly) {
  Header h;
  h.key = {0x10, 0x20, 0x30};
  auto store = MakeStore({h});
  store[0x0F] = 0x00;  // bytes between the compared ones differ from the complement
  store[0x11] = 0x99;
  RecordWalk walk(store);
  walk.selectionKey = {0x10, 0x20, 0x30};
  EXPECT_EQ(walk.SelectNextRecord(1), 1);
  walk.selectionKey = {0x10, 0x20, 0x31};
  EXPECT_EQ(walk.SelectNextRecord(1), 0);
}

struct WalkCase {
  std::string name;
  std::vector<Header> headers;
  Key key;
  std::uint32_t writeLength;
  std::size_t storeSize;
  std::optional<std::uint32_t> foundAt;  // header offset of the record found, if any
  std::uint32_t recordOffsetAfter;
};

class Walk : public ::testing::TestWithParam<WalkCase> {};

// Walk reads records from the start until one matches, a header or its data would pass the store's
// end, or recordOffset is no longer below writeLength. It reports whether a match was found, and
// the test checks where the walk stopped.
TEST_P(Walk, EndsAtTheMatchOrTheBound) {
  const WalkCase& c = GetParam();
  const auto store = MakeStore(c.headers, c.storeSize);
  RecordWalk walk(store);
  const bool found = walk.Walk(c.key, c.writeLength);
  ASSERT_EQ(found, c.foundAt.has_value());
  if (found) {
    EXPECT_EQ(walk.selectPos, *c.foundAt + 0x0Eu);
  }
  EXPECT_EQ(walk.recordOffset, c.recordOffsetAfter);
}

// Equal sizes and dataBytes make each record stored, with the next header exactly packed bytes
// after the header's end.
Header Keyed(Key key, std::uint32_t packed = 16) {
  Header h;
  h.key = key;
  h.packedSize = packed;
  h.unpackedSize = packed;
  h.dataBytes = packed;
  return h;
}

// Z matches none of A, B or C.
const Key A{1, 2, 3}, B{4, 5, 6}, C{7, 8, 9}, Z{0xAA, 0xBB, 0xCC};

// With bound 64, recordOffset is 64 after A, so C is never read. A zero packed size puts B right
// at 48. In the wrapping case, 48 + 0xFFFFFFF0 = 0x100000020 truncates to 0x20, which is below the
// record already passed.
INSTANTIATE_TEST_SUITE_P(
    Table, Walk,
    ::testing::Values(
        WalkCase{"FirstMatches", {Keyed(A), Keyed(B)}, A, 4096, 4096, 0u, 64},
        WalkCase{"ThirdMatches", {Keyed(A), Keyed(B), Keyed(C)}, C, 4096, 4096, 128u, 192},
        WalkCase{"NoneBelowTheBound", {Keyed(A), Keyed(B)}, Z, 128, 4096, std::nullopt, 128},
        // the record read by the call that passes the bound is still tested
        WalkCase{"RecordAcrossTheBound", {Keyed(A), Keyed(B)}, B, 100, 4096, 64u, 128},
        WalkCase{"BoundStopsBeforeAMatch", {Keyed(A), Keyed(B), Keyed(C)}, C, 64, 4096, std::nullopt, 64},
        WalkCase{"PackedSizeZero", {Keyed(A, 0), Keyed(B)}, B, 4096, 4096, 48u, 112},
        // a header that would pass the store's end is never read
        WalkCase{"HeaderPastTheStore", {Keyed(A), Keyed(B)}, Z, 0xFFFFFFFF, 150, std::nullopt, 128},
        // a matching record whose data would pass the store's end is not taken
        WalkCase{"DataPastTheStore", {Keyed(A), Keyed(B, 4000)}, B, 0xFFFFFFFF, 1024, std::nullopt,
                 64 + 48 + 4000},
        // a packed size that wraps the 32-bit offset ends the walk
        WalkCase{"WrappingPackedSize", {Keyed(A, 0xFFFFFFF0), Keyed(B)}, B, 0xFFFFFFFF, 4096, std::nullopt,
                 static_cast<std::uint32_t>(48 + 0xFFFFFFF0ull)}),
    [](const auto& test) { return test.param.name; });

// A 20-byte store cannot hold a 48-byte header. The first read therefore sets pastStoreEnd, and
// even the largest bound finds nothing.
TEST(SelectNextRecord, EmptyStoreEndsTheWalk) {
  std::vector<std::uint8_t> store(20, 0);
  RecordWalk walk(store);
  EXPECT_EQ(walk.SelectNextRecord(1), 0);
  EXPECT_TRUE(walk.pastStoreEnd);
  EXPECT_FALSE(walk.Walk({0, 0, 0}, 0xFFFFFFFF));
}

}  // namespace
}  // namespace discprog
