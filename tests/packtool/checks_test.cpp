// The check values that tell the walk stored from compressed records, and verify's and info's
// verdicts on packages that would fail in the updater.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "package/bytes.h"
#include "package/layout.h"
#include "package/lh4/encoder.h"
#include "package/record_walk.h"
#include "tests/packtool/packtool_support.h"
#include "tools/pack_tool.h"
#include "tools/record_builder.h"

namespace discprog::packtool_testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One parameter set: the record's unpacked bytes, the data stored for it, its stored flag, and the
// packed size the header should carry. Every compressed case here whose packed bytes are as long
// as its unpacked bytes (including both empty) expects one byte more than the data given.
struct CheckCase {
  const char* name;
  std::vector<std::uint8_t> unpacked;
  std::vector<std::uint8_t> packed;
  bool stored;
  std::uint32_t packedSize;
};

class CheckValues : public ::testing::TestWithParam<CheckCase> {};

// The walk reads each record back as it was meant, also when a compressed record's data have
// the same length and the same word sum as its unpacked bytes.
TEST_P(CheckValues, TellStoredFromCompressedAsTheWalkDoes) {
  const auto& c = GetParam();
  // The record is a 48-byte header followed by packedSize bytes of data, as the assertion below
  // checks.
  auto store = tool::MakeRecord({1, 2, 3}, c.unpacked, c.packed, c.stored, "1.23");
  ASSERT_EQ(store.size(), 48 + c.packedSize);
  // Appends 48 zero bytes behind the data, so recordOffset has a header to point at once the walk
  // moves past this record.
  store.resize(store.size() + 48, 0);
  RecordWalk walk(store);
  // Before selectionKey is set the call returns 0, yet it has already read the header: the fields
  // checked below hold its values.
  EXPECT_EQ(walk.SelectNextRecord(1), 0);
  EXPECT_EQ(walk.recordStored, c.stored);
  EXPECT_EQ(walk.unpackLength, c.unpacked.size());
  EXPECT_EQ(walk.packedLeft, c.packedSize);
  // The walk has moved past the header and the data, to the appended zero bytes.
  EXPECT_EQ(walk.recordOffset, 48 + c.packedSize);
  // Read from the header's version field: "1.23" gives 23.
  EXPECT_EQ(walk.RecordVersionNumber(), 23);
  walk.selectionKey = {1, 2, 3};
  // With selectionKey equal to the record's key {1, 2, 3}, the same call returns 1.
  EXPECT_EQ(walk.SelectNextRecord(1), 1);
}

// The name lambda turns each case's name field into its test name, such as
// CheckValues/Cases/Stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckValues,
    ::testing::Values(CheckCase{"Stored", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, true, 5},
                      CheckCase{"StoredEmpty", {}, {}, true, 0},
                      // Same length, same word sum (the words swapped): padded by one byte.
                      CheckCase{"CompressedLookingStored", {1, 2, 3, 4}, {3, 4, 1, 2}, false, 5},
                      CheckCase{"CompressedSameLength", {1, 2, 3, 4}, {9, 9, 9, 9}, false, 5},
                      CheckCase{"CompressedEmpty", {}, {}, false, 1},
                      CheckCase{"Compressed", {7, 7, 7, 7, 7, 7}, {0x12, 0x34}, false, 2}),
    [](const auto& test) { return std::string(test.param.name); });

// The data are stored as given, so the unpacked and packed size fields carry the same 5 and the
// same check.
TEST(RecordHeader, CarriesMarkerKeyPairsSizesChecksAndInvertedVersion) {
  const std::vector<std::uint8_t> data = {0x10, 0x20, 0x30, 0x40, 0x50};
  const auto record = tool::MakeRecord({0xA1, 0x00, 0xFF}, data, data, true, "2.5x");
  const std::vector<std::uint8_t> header(record.begin(), record.begin() + 48);
  const std::vector<std::uint8_t> expected = {
      'N', 'V', 'K', ' ', 'H', 'X', 'N', '4', '7', '2', ' ', 'Q', 'Z', ' ',   // recordMarker
      0xA1, 0x5E, 0x00, 0xFF, 0xFF, 0x00,                                   // selectField
      0, 0, 0, 5, 0x90, 0x60,                                               // unpackedSize, check
      0, 0, 0, 5, 0x90, 0x60,                                               // packedSize, check
      0xA3, 0xCD, 0xD1, 0xCA, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(header, expected);
}

// A record package built from images, and the tool's verdict on it.
class Verdicts : public ::testing::Test {
 protected:
  // Each test gets an ELF-like updater with an empty store, and build writes the package into it.
  void SetUp() override { WriteBytes(dir_ / "updater", MakeProgram(ProgramKind::kElf, {})); }

  // Passes checkLength 0, so CheckedImage adds no fix word and the image is used exactly as
  // MakeDemoImage made it. Its Udata sits at 0x8000, the same value Build passes as --udata.
  std::string Image(const std::string& name, std::array<std::uint8_t, 3> id, std::uint32_t seed,
                    std::size_t size = 0x20000) {
    WriteBytes(dir_ / name, CheckedImage(size, 0, 0x8000, id, seed));
    return dir_ / name;
  }
  Outcome Build(std::vector<std::string> args) {
    // Prepends the shared build arguments, so each test lists only its --record and option
    // arguments.
    args.insert(args.begin(), {"build", "--program", dir_ / "updater", "--out", dir_ / "out", "--udata", "0x8000"});
    return RunTool(args);
  }

  ScratchDir dir_;
};

TEST_F(Verdicts, ABadChecksumOrIdentificationFailsItsRecordOnly) {
  auto broken = CheckedImage(0x20000, 0, 0x8000, {4, 5, 6}, 2);
  // 0x1234 is even, so this byte is the high byte of its big-endian word: flipping bit 0 moves the
  // word sum by 0x0100, the sum that verify reports below.
  broken[0x1234] ^= 0x01;
  WriteBytes(dir_ / "broken.bin", broken);
  auto unpaired = CheckedImage(0x20000, 0, 0x8000, {7, 8, 9}, 3);
  // Two pairs broken, the word sum kept: +0x1000 in one word, -0x1000 in the next.
  unpaired[0x8000 + 0x3FC] = static_cast<std::uint8_t>(unpaired[0x8000 + 0x3FC] + 0x10);
  // The identification bytes start at Udata + 0x3FA, so 0x3FC and 0x3FE are the first bytes of the
  // second and third pairs. 08 becomes 18 and 09 becomes F9, which gives the 07 F8 18 F7 F9 F6
  // expected below.
  unpaired[0x8000 + 0x3FE] = static_cast<std::uint8_t>(unpaired[0x8000 + 0x3FE] - 0x10);
  WriteBytes(dir_ / "unpaired.bin", unpaired);
  // The good image is stored. The broken and unpaired images carry no ",stored" suffix, so build
  // compresses them.
  ASSERT_EQ(Build({"--record", "010203=" + Image("good.bin", {1, 2, 3}, 1) + ",stored", "--record", "040506=" + (dir_ / "broken.bin"),
                   "--record", "070809=" + (dir_ / "unpaired.bin")})
                .status,
            tool::kExitOk);
  const Outcome verdict = RunTool({"verify", dir_ / "out"});
  EXPECT_EQ(verdict.status, tool::kExitFailure);
  // No --family is given, so verify takes the family from the shipped targetModel, and that family
  // sets the check length.
  EXPECT_THAT(verdict.out, HasSubstr("family E (targetModel \"FKY-485-\"), check length 0x0CFFFC"));
  EXPECT_THAT(verdict.out, HasSubstr("record 0 key 010203 (stored"));
  EXPECT_THAT(verdict.out, HasSubstr("record 1 key 040506 (compressed, 131072 bytes, version \"1.01\")\n"
                                     "  word sum over 0x0CFFFC bytes 0x0100: not 0: fail\n"));
  // The record holds 0x20000 bytes, and the transfer reads 0x1BF000. That leaves 0x1BF000 -
  // 0x20000 = 0x19F000 = 1699840 bytes that do not come from the record.
  EXPECT_THAT(verdict.out, HasSubstr("identification bytes at 0x000083FA: 07 F8 18 F7 F9 F6: not three "
                                     "byte/complement pairs: fail\n"
                                     "  note: the transfer reads 0x1BF000 bytes; the 1699840 behind the record come "
                                     "from whatever the unpack buffer holds\n  FAIL\n"));
  EXPECT_THAT(verdict.out, HasSubstr("record 2 key 070809 (compressed, 131072 bytes, version \"1.01\")\n"
                                     "  word sum over 0x0CFFFC bytes 0x0000: pass\n"));
  // Only the good record passes. A single failing record makes the whole verify fail.
  EXPECT_THAT(verdict.out, HasSubstr("1 of 3 record(s) pass\nverify: FAIL\n"));
}

TEST_F(Verdicts, TheFamilyDecidesTheCheckLength) {
  // A record whose words sum to 0 over the first 0xCFFFC bytes only: family E passes it,
  // family A (0x19FFFC) fails it; family B never unpacks a record.
  WriteBytes(dir_ / "e.bin", CheckedImage(0x100000, 0xCFFFC, 0x8000, {1, 2, 3}, 9));
  ASSERT_EQ(Build({"--record", "010203=" + (dir_ / "e.bin")}).status, tool::kExitOk);
  // Without --family, the shipped model decides the family (E), so this verify passes like the
  // next one. The next one also shows that a lowercase family letter is accepted.
  EXPECT_EQ(RunTool({"verify", dir_ / "out"}).status, tool::kExitOk);
  EXPECT_EQ(RunTool({"verify", dir_ / "out", "--family", "e"}).status, tool::kExitOk);
  // The option may come before the program path.
  const Outcome a = RunTool({"verify", "--family", "A", dir_ / "out"});
  EXPECT_EQ(a.status, tool::kExitFailure);
  EXPECT_THAT(a.out, HasSubstr("family A (given), check length 0x19FFFC"));
  const Outcome b = RunTool({"verify", dir_ / "out", "--family", "B"});
  EXPECT_EQ(b.status, tool::kExitFailure);
  EXPECT_THAT(b.out, HasSubstr("family B writes the store as it is and never unpacks a record: fail"));
}

TEST_F(Verdicts, AModelInNoFamilyFailsUnlessAFamilyIsGiven) {
  const Outcome built = Build({"--record", "010203=" + Image("a.bin", {1, 2, 3}, 1), "--model", "ABC-123-"});
  ASSERT_EQ(built.status, tool::kExitOk);
  // Build still writes the package; a model in no family is only warned about.
  EXPECT_THAT(built.err, HasSubstr("warning: model \"ABC-123-\" is in no model family"));
  const Outcome verdict = RunTool({"verify", dir_ / "out"});
  EXPECT_EQ(verdict.status, tool::kExitFailure);
  EXPECT_THAT(verdict.err, HasSubstr("no model family"));
  // Naming a family makes the verify pass, because the image's checks then have a family to be
  // measured by.
  EXPECT_EQ(RunTool({"verify", dir_ / "out", "--family", "D"}).status, tool::kExitOk);
}

TEST_F(Verdicts, ARawImageFailsOnlyOnItsIdentificationPairs) {
  // Here the Udata block, with its identification pairs, sits at 0xF8000 inside the raw image.
  auto image = CheckedImage(0x100000, 0, 0xF8000, {1, 2, 3}, 4);
  WriteBytes(dir_ / "raw.bin", image);
  ASSERT_EQ(RunTool({"build", "--program", dir_ / "updater", "--out", dir_ / "out", "--image", dir_ / "raw.bin"}).status,
            tool::kExitOk);
  const Outcome passed = RunTool({"verify", dir_ / "out"});
  EXPECT_EQ(passed.status, tool::kExitOk) << passed.out;
  EXPECT_THAT(passed.out, HasSubstr("(for information: the updater does not check a raw image)"));
  // Zeroes the first byte of the first identification pair. Verify must then fail, even though a
  // raw image's word sum is not checked.
  image[0xF8000 + 0x3FA] = 0;
  WriteBytes(dir_ / "raw.bin", image);
  ASSERT_EQ(RunTool({"build", "--program", dir_ / "updater", "--out", dir_ / "out", "--image", dir_ / "raw.bin"}).status,
            tool::kExitOk);
  EXPECT_EQ(RunTool({"verify", dir_ / "out"}).status, tool::kExitFailure);
}

TEST_F(Verdicts, TheStoreIdentificationBytesCountWhenTheUpdaterSendsThem) {
  // With defaultWriteId the updater sends the store's bytes at udataPos + 0x3FA, which in a
  // record package are record data, not the record's own pairs.
  const Outcome built = Build({"--record", "010203=" + Image("a.bin", {1, 2, 3}, 1), "--default-write-id", "1"});
  ASSERT_EQ(built.status, tool::kExitOk);
  const Outcome verdict = RunTool({"verify", dir_ / "out"});
  EXPECT_EQ(verdict.status, tool::kExitFailure);
  EXPECT_THAT(verdict.out, HasSubstr("identification bytes the updater sends from the store at 0x000083FA"));
}

TEST_F(Verdicts, AWalkBoundShortOfTheRecordsIsWarnedAndFails) {
  const std::string a = Image("a.bin", {1, 2, 3}, 1);
  const std::string b = Image("b.bin", {4, 5, 6}, 2);
  // --size sets imageSize to 0x100, which bounds the walk. The stored first record ends at 48 +
  // 0x20000 = 0x020030, past that bound, so the second header is never read.
  const Outcome built = Build({"--record", "010203=" + a + ",stored", "--record", "040506=" + b, "--size", "0x100"});
  ASSERT_EQ(built.status, tool::kExitOk);
  EXPECT_THAT(built.err, HasSubstr("ends the walk before the records end"));
  const Outcome info = RunTool({"info", dir_ / "out"});
  ASSERT_EQ(info.status, tool::kExitOk);
  EXPECT_THAT(info.out, HasSubstr("1 record(s) read by the walk up to imageSize 0x00000100"));
  EXPECT_THAT(info.out, HasSubstr("warning: the walk stops at imageSize 0x00000100 before the header at store "
                                  "offset 0x020030: no drive can select a record from there on"));
  EXPECT_EQ(RunTool({"verify", dir_ / "out"}).status, tool::kExitFailure);
}

TEST_F(Verdicts, AWalkBoundBehindTheRecordsReachesEmptyHeaders) {
  // A single stored record ends at 0x020030. With imageSize 0x100000 the walk goes on and reads
  // the zero bytes there as a header.
  const Outcome built = Build({"--record", "010203=" + Image("a.bin", {1, 2, 3}, 1) + ",stored", "--size", "0x100000"});
  ASSERT_EQ(built.status, tool::kExitOk);
  EXPECT_THAT(built.err, HasSubstr("the walk reads on into empty headers"));
  const Outcome info = RunTool({"info", dir_ / "out"});
  EXPECT_THAT(info.out, HasSubstr("warning: the walk reaches an all-zero header at store offset 0x020030"));
  EXPECT_EQ(RunTool({"verify", dir_ / "out"}).status, tool::kExitFailure);
}

TEST_F(Verdicts, AHeaderPassingTheStoreEndIsWarnedAndItsRecordNotExtracted) {
  ASSERT_EQ(Build({"--record", "010203=" + Image("a.bin", {1, 2, 3}, 1)}).status, tool::kExitOk);
  auto file = ReadBytes(dir_ / "out");
  const std::size_t header = StoreOffsetIn(ProgramKind::kElf);
  // The store begins with the first record's header. The packedSize field sits at 14 + 6 + 6 =
  // 0x1A bytes into it; 0x300000 is the 3145728 in the warning.
  PutBe32(std::span(file).subspan(header), 0x1A, 0x300000);  // packedSize past the store's end
  WriteBytes(dir_ / "out", file);
  const Outcome info = RunTool({"info", dir_ / "out"});
  ASSERT_EQ(info.status, tool::kExitOk);
  EXPECT_THAT(info.out, HasSubstr("warning: the data of the record at store offset 0x000000 (3145728 bytes) would "
                                  "pass the store's end: the walk ends there"));
  const Outcome extracted = RunTool({"extract", dir_ / "out", "--out", dir_ / "x"});
  EXPECT_EQ(extracted.status, tool::kExitFailure);
  // Extract reports the record by index and key and writes nothing for it.
  EXPECT_THAT(extracted.err, HasSubstr("record 0 (key 010203): its data pass the store's end"));
  EXPECT_EQ(RunTool({"verify", dir_ / "out"}).status, tool::kExitFailure);
}

TEST_F(Verdicts, ADamagedStreamIsReportedByExtractAndVerify) {
  ASSERT_EQ(Build({"--record", "010203=" + Image("a.bin", {1, 2, 3}, 1)}).status, tool::kExitOk);
  auto file = ReadBytes(dir_ / "out");
  const std::size_t data = StoreOffsetIn(ProgramKind::kElf) + 48;
  // Steps back 48 bytes to the header and sets packedSize to 40. The record's compressed stream is
  // then read only up to that length.
  PutBe32(std::span(file).subspan(data - 48), 0x1A, 40);  // the stream cut to 40 bytes
  WriteBytes(dir_ / "out", file);
  const Outcome extracted = RunTool({"extract", dir_ / "out", "--out", dir_ / "x"});
  EXPECT_EQ(extracted.status, tool::kExitFailure);
  EXPECT_THAT(extracted.err, HasSubstr("record 0 (key 010203): "));
  const Outcome verdict = RunTool({"verify", dir_ / "out"});
  EXPECT_EQ(verdict.status, tool::kExitFailure);
  // Verify must not print any PASS for the cut record.
  EXPECT_THAT(verdict.out, Not(HasSubstr("PASS")));
}

TEST_F(Verdicts, ADuplicateKeyIsNeverSelected) {
  const std::string a = Image("a.bin", {1, 2, 3}, 1);
  // The same key twice. The walk stops at the first matching record, so the second is unreachable.
  const Outcome built = Build({"--record", "010203=" + a, "--record", "010203=" + a + ",stored"});
  ASSERT_EQ(built.status, tool::kExitOk);
  EXPECT_THAT(built.err, HasSubstr("key 010203 is given twice"));
  const Outcome verdict = RunTool({"verify", dir_ / "out"});
  EXPECT_EQ(verdict.status, tool::kExitFailure);
  EXPECT_THAT(verdict.out, HasSubstr("never selected: record 0 has the same key: fail"));
}

}  // namespace
}  // namespace discprog::packtool_testing
