// The drive model without the ASPI layer: how WRITE BUFFER runs of each mode and control byte
// become the saved image, and which revision the drive then reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/demo_image.h"
#include "package/package_info.h"
#include "sim/drive_model.h"

namespace discprog::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Source bytes that differ at every offset within a window of 251 and carry the revision "3.21".
Bytes Source() {
  Bytes source(0x4000);
  // 251 does not divide 0x100, 0x400 or 0x1000, so bytes copied from a wrong source offset or
  // placed at a wrong image offset do not match the expected pattern.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i % 251);
  const std::string revision = "3.21";
  // "3.21" is written at 0x30, 0x1030 and 0x2030. An image that starts at source offset 0, 0x1000
  // or 0x2000 therefore names "3.21", while zero-filled image starts name none.
  for (const std::size_t base : {std::size_t{0}, std::size_t{0x1000}, std::size_t{0x2000}}) {
    std::copy(revision.begin(), revision.end(), source.begin() + static_cast<std::ptrdiff_t>(base + 0x30));
  }
  return source;
}

// Returns a copy of `length` bytes starting at `from`.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t length) {
  const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(from);
  return Bytes(first, first + static_cast<std::ptrdiff_t>(length));
}

// Builds a 12-byte WRITE BUFFER (0x3B) block: mode in byte 1, the 24-bit offset big-endian in
// bytes 3 to 5, the low 16 bits of the length in bytes 7 and 8, and the control byte in byte 9.
// For example, offset 0x0F8000 becomes 0F 80 00.
Bytes Cdb(std::uint8_t mode, std::uint32_t offset, std::size_t length, std::uint8_t control) {
  return {0x3B, mode, 0, static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 8),
          static_cast<std::uint8_t>(offset), 0, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
          control, 0, 0};
}

// One WRITE BUFFER: source bytes [from, from + length) sent to drive offset `offset`.
struct Write {
  std::uint8_t mode;
  std::uint8_t control;
  std::uint32_t offset;  // drive offset
  std::uint32_t from;    // source offset
  std::uint32_t length;
};

// Part of the expected image: source bytes [from, from + length) placed at image offset `at`.
struct Piece {
  std::uint32_t at;  // image offset
  std::uint32_t from;
  std::uint32_t length;
};

struct AssemblyCase {
  const char* name;
  std::vector<Write> writes;
  std::optional<std::uint8_t> mode7Control;  // save with mode 7; else the next command saves
  std::uint32_t size;                        // of the image
  std::vector<Piece> pieces;                 // zero elsewhere
  std::vector<std::pair<int, int>> sources;  // runs (mode, control) the save took
  const char* revision = "3.21";             // "1.00" when the image names none at 0x30
};
void PrintTo(const AssemblyCase& c, std::ostream* os) { *os << c.name; }


class ImageAssembly : public ::testing::TestWithParam<AssemblyCase> {};

TEST_P(ImageAssembly, SavedImage) {
  const AssemblyCase& c = GetParam();
  const Bytes source = Source();
  DriveConfig config;
  config.revision = "1.00";
  // Revision "1.00" is what the drive keeps reporting when the saved image names no revision.
  DriveModel drive(config);
  for (const Write& w : c.writes) {
    Bytes data = Slice(source, w.from, w.length);
    ASSERT_EQ(drive.Execute(Cdb(w.mode, w.offset, w.length, w.control), data).completion, Completion::Good);
  }
  // Writes alone never save. The save waits for the closing command below.
  EXPECT_TRUE(drive.saves().empty());
  Bytes none;
  // The closing command is either mode 7 with the case's control byte or a 6-byte TEST UNIT READY
  // (opcode 0x00), which saves whatever is pending.
  const Reply closing = c.mode7Control ? drive.Execute(Cdb(7, 0, 0, *c.mode7Control), none)
                                       : drive.Execute(Bytes{0x00, 0, 0, 0, 0, 0}, none);
  EXPECT_TRUE(closing.saved);
  ASSERT_EQ(drive.saves().size(), 1u);

  // The expected image is zero-filled to the case's size, then overlaid with each piece from the
  // source.
  Bytes expected(c.size, 0);
  for (const Piece& p : c.pieces) {
    const Bytes piece = Slice(source, p.from, p.length);
    std::copy(piece.begin(), piece.end(), expected.begin() + static_cast<std::ptrdiff_t>(p.at));
  }
  const SaveRecord& save = drive.saves()[0];
  EXPECT_EQ(save.image, expected);
  std::vector<std::pair<int, int>> sources;
  // Records which runs (mode, control) went into the save, in the order the model lists them: the
  // main part (0x40) before the tail (0x00).
  for (const RunKey& key : save.sources) sources.emplace_back(key.mode, key.control);
  EXPECT_EQ(sources, c.sources);
  EXPECT_EQ(drive.revision(), c.revision);
}

// In TailThenMain, the tail is 0x600 bytes taken from source 0x800 and written at drive offsets 0
// to 0x600. The main part is 0x800 bytes taken from source 0. The image puts the tail behind the
// main part, so it is 0xE00 bytes, equal to source 0 to 0xE00. In OtherControlBytesStayApart, the
// 0x80 and 0xC0 runs are left out, so only the 0x200-byte main run is saved.
INSTANTIATE_TEST_SUITE_P(
    ModesAndControlBytes, ImageAssembly,
    ::testing::Values(
        // Families with a tail: the tail (control 0) goes to the main part's offsets first and
        // continues the image behind the main part (control 0x40).
        AssemblyCase{"TailThenMain",
                     {{5, 0x00, 0x000, 0x800, 0x400}, {5, 0x00, 0x400, 0xC00, 0x200},
                      {5, 0x40, 0x000, 0x000, 0x400}, {5, 0x40, 0x400, 0x400, 0x400}},
                     std::nullopt, 0xE00, {{0, 0, 0xE00}}, {{5, 0x40}, {5, 0x00}}},
        AssemblyCase{"TailThenMainAboveABase",
                     {{5, 0x00, 0x1000, 0x800, 0x600}, {5, 0x40, 0x1000, 0x1000, 0x800}},
                     std::nullopt, 0x1800, {{0x800, 0x800, 0x600}, {0x1000, 0x1000, 0x800}}, {{5, 0x40}, {5, 0x00}}, "1.00"},
        AssemblyCase{"MainOnly", {{5, 0x40, 0x000, 0x000, 0x400}, {5, 0x40, 0x400, 0x400, 0x100}},
                     std::nullopt, 0x500, {{0, 0, 0x500}}, {{5, 0x40}}},
        AssemblyCase{"TailOnlyStandsAtItsOffsets", {{5, 0x00, 0x2000, 0x2000, 0x200}},
                     std::nullopt, 0x2200, {{0x2000, 0x2000, 0x200}}, {{5, 0x00}}, "1.00"},
        AssemblyCase{"OtherControlBytesStayApart",
                     {{5, 0x80, 0x000, 0x1000, 0x400}, {5, 0x40, 0x000, 0x000, 0x200}, {5, 0xC0, 0x0F8000, 0x3000, 6}},
                     std::nullopt, 0x200, {{0, 0, 0x200}}, {{5, 0x40}}},
        AssemblyCase{"Mode7SavesTheMode6RunOfItsControlByte",
                     {{6, 0x40, 0x000, 0x2000, 0x400}, {6, 0x80, 0x000, 0x000, 0x400}, {6, 0x80, 0x400, 0x400, 0x400},
                      {6, 0x00, 0x000, 0x1000, 0x400}},
                     std::uint8_t{0x80}, 0x800, {{0, 0, 0x800}}, {{6, 0x80}}},
        AssemblyCase{"Mode7WithControl0", {{1, 0x00, 0, 0, 0}, {6, 0x00, 0x000, 0x1000, 0x400}},
                     std::uint8_t{0x00}, 0x400, {{0, 0x1000, 0x400}}, {{6, 0x00}}}),
    [](const ::testing::TestParamInfo<AssemblyCase>& p) { return std::string(p.param.name); });

struct RevisionCase {
  const char* name;
  // The image before 0x30 is filled with 0x55, so only these bytes decide the result.
  Bytes bytes;  // the image bytes from 0x30 on
  std::optional<std::string> revision;
};
void PrintTo(const RevisionCase& c, std::ostream* os) { *os << c.name; }


class RevisionInImage : public ::testing::TestWithParam<RevisionCase> {};

// Checks the revision rule twice: directly through RevisionFromImage, and through a drive that
// saves the same image.
TEST_P(RevisionInImage, NamedOrKept) {
  const RevisionCase& c = GetParam();
  Bytes image(0x30 + c.bytes.size(), 0x55);
  std::copy(c.bytes.begin(), c.bytes.end(), image.begin() + 0x30);
  EXPECT_EQ(RevisionFromImage(image), c.revision);

  DriveConfig config;
  config.revision = "1.00";
  DriveModel drive(config);
  // A single main run (mode 5, control 0x40) holds the whole image, so it becomes the saved image
  // unchanged.
  ASSERT_EQ(drive.Execute(Cdb(5, 0, image.size(), 0x40), image).completion, Completion::Good);
  Bytes none;
  // A one-byte block with opcode 0x00 is enough to trigger the pending save.
  drive.Execute(Bytes{0x00}, none);
  ASSERT_EQ(drive.saves().size(), 1u);
  // revisionFromImage is set exactly when the rule finds a revision in the image.
  EXPECT_EQ(drive.saves()[0].revisionFromImage, c.revision.has_value());
  // Without one, the drive keeps its configured "1.00".
  EXPECT_EQ(drive.revision(), c.revision.value_or("1.00"));
}

// The revision field is bytes 0x30 to 0x33, and each byte must lie in 0x20 to 0x7E. The 0xFF at
// 0x34 in "Printable" lies outside the field and is ignored. A 0x00, 0x7F or 0xAE inside the
// field, or an image ending at 0x33, yields no revision.
INSTANTIATE_TEST_SUITE_P(
    Rule, RevisionInImage,
    ::testing::Values(RevisionCase{"Printable", {'1', '.', '0', '1', 0xFF}, "1.01"},
                      RevisionCase{"BlanksAndTildeArePrintable", {' ', '~', 'A', ' '}, " ~A "},
                      RevisionCase{"ZeroByte", {'1', '.', '0', 0x00}, std::nullopt},
                      RevisionCase{"Delete", {0x7F, '.', '0', '1'}, std::nullopt},
                      RevisionCase{"HighByte", {'1', 0xAE, '0', '1'}, std::nullopt},
                      RevisionCase{"ImageEndsInsideTheField", {'1', '.', '0'}, std::nullopt}),
    [](const ::testing::TestParamInfo<RevisionCase>& p) { return std::string(p.param.name); });

// After a tail block, an identification write (offset 0x0F8000, control 0xC0) and then a main
// block do not save. They only leave a save pending for the next command.
TEST(DriveModel, FurtherModeFiveBlocksAndTheIdWriteDoNotSave) {
  DriveConfig config;
  DriveModel drive(config);
  Bytes block(0x100, 0x31);
  drive.Execute(Cdb(5, 0, block.size(), 0x00), block);
  Bytes id{1, 0xFE, 2, 0xFD, 3, 0xFC};
  drive.Execute(Cdb(5, 0x0F8000, id.size(), 0xC0), id);
  drive.Execute(Cdb(5, 0x100, block.size(), 0x40), block);
  EXPECT_TRUE(drive.saves().empty());
  EXPECT_TRUE(drive.savePending());
  ASSERT_EQ(drive.idWrites().size(), 1u);
  // The 24-bit offset is kept as its three CDB bytes.
  EXPECT_EQ((std::array<std::uint8_t, 3>{0x0F, 0x80, 0x00}), drive.idWrites()[0].offsetBytes);
  EXPECT_EQ(drive.idWrites()[0].data, id);
  // The identification write is recorded in idWrites and does not open a run.
  EXPECT_EQ(drive.runs().count(RunKey{5, 0xC0}), 0u);

  // With only an identification write, nothing is pending, so the next command completes Good
  // without saving.
  DriveModel idOnly(config);
  idOnly.Execute(Cdb(5, 0x0F8000, id.size(), 0xC0), id);
  Bytes none;
  EXPECT_EQ(idOnly.Execute(Bytes{0x00}, none).completion, Completion::Good);
  EXPECT_TRUE(idOnly.saves().empty());
}

// The default description and the default package: the whole family E transfer of the demo
// image brings the drive from 1.00 to 1.01, and the drive holds the image.
TEST(DefaultDescription, DefaultPackageBringsTheDriveToItsVersion) {
  // The default description's path comes from the DISCPROG_SIM_DEFAULT_DESCRIPTION macro.
  const Description description = LoadDescription(DISCPROG_SIM_DEFAULT_DESCRIPTION);
  ASSERT_EQ(description.drives.size(), 1u);
  const PackageInfo info = ShippedPackageInfo();
  DriveModel drive(description.drives[0]);
  EXPECT_EQ(drive.revision(), "1.00");
  // Only the first seven characters must match, the minimum a "model" must have (see ShortModel).
  EXPECT_EQ(drive.config().model.substr(0, 7), info.TargetModelText().substr(0, 7));
  EXPECT_EQ(drive.config().deviceType, 5);

  // The store as the updater reads it: the demo image, then what lies behind it.
  Bytes store = MakeDemoImage();
  ASSERT_EQ(store.size(), info.imageSize);
  // The zero padding covers the tail read, which ends at 0xD0000 + 0xEF000 = 0x1BF000, inside
  // 0x1C0000.
  store.resize(0x1C0000, 0x00);
  // Sends store bytes [from, from + length) as a mode 5 block at drive offset `offset`.
  const auto send = [&](std::uint32_t from, std::uint32_t offset, std::uint32_t length, std::uint8_t control) {
    Bytes block = Slice(store, from, length);
    return drive.Execute(Cdb(5, offset, length, control), block).completion;
  };
  // Counted tail (0xEF000 bytes from 0xD0000, control 0), then the main part (0xD0000, 0x40).
  for (std::uint32_t done = 0; done < 0xEF000; done += 0x2000) {
    // The tail goes to drive offsets from 0 in 0x2000-byte blocks. 0xEF000 is 119 full blocks plus
    // 0x1000, so min() shortens the last block to 0x1000.
    ASSERT_EQ(send(0xD0000 + done, done, std::min<std::uint32_t>(0x2000, 0xEF000 - done), 0x00), Completion::Good);
  }
  // The main part is 0xD0000 bytes, sent as 104 blocks of 0x2000 with the drive offset equal to
  // the store offset.
  for (std::uint32_t at = 0; at < 0xD0000; at += 0x2000) ASSERT_EQ(send(at, at, 0x2000, 0x40), Completion::Good);

  Bytes none;
  // The first command after the writes saves the image. It and the following ones,
  // unitAttentionAfterSave in all, end in CheckCondition.
  for (std::uint32_t i = 0; i < description.drives[0].unitAttentionAfterSave; ++i) {
    EXPECT_EQ(drive.Execute(Bytes{0x00}, none).completion, Completion::CheckCondition);
  }
  EXPECT_EQ(drive.Execute(Bytes{0x00}, none).completion, Completion::Good);
  // After the save, the drive reports the revision the image names, which is the package's
  // firmware version.
  EXPECT_EQ(drive.revision(), info.FirmwareVersionText());
  ASSERT_EQ(drive.saves().size(), 1u);
  const Bytes& image = drive.saves()[0].image;
  ASSERT_EQ(image.size(), 0xD0000u + 0xEF000u);
  // Main part then tail equals the store's first 0x1BF000 bytes, because the tail was read from
  // store offset 0xD0000.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), store.begin()));
}

}  // namespace
}  // namespace discprog::sim
