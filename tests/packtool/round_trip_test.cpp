// build, then info, verify and extract on the result: a raw package and a record package of
// three records, in an ELF-like and a PE-like program file. The updater's own walk and
// decompressor must find every record by its key in the patched file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "package/layout.h"
#include "package/lh4/zipunzip.h"
#include "package/package_info.h"
#include "package/record_walk.h"
#include "package/seal.h"
#include "tests/packtool/packtool_support.h"
#include "tools/pack_tool.h"

namespace discprog::packtool_testing {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Runs every test once for the ELF-like and once for the PE-like program. Only the store's offset
// in the file differs between them.
class RoundTrip : public ::testing::TestWithParam<ProgramKind> {
 protected:
  void SetUp() override {
    input_ = MakeProgram(GetParam(), {0x11, 0x22, 0x33});
    WriteBytes(dir_ / "updater", input_);
    // Distinctive permissions, which the tests expect build to copy onto OUT.
    fs::permissions(dir_ / "updater", fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec |
                                          fs::perms::group_read | fs::perms::others_read);
  }

  // The store starts at an offset that depends on the program kind and spans `kStoreSize` bytes.
  std::span<const std::uint8_t> StoreOf(const std::vector<std::uint8_t>& file) const {
    return std::span(file).subspan(StoreOffsetIn(GetParam()), kStoreSize);
  }
  // The package information lies `kPackageInfoOffset` bytes past the store's start and is parsed
  // from exactly `kPackageInfoSize` bytes.
  PackageInfo InfoOf(const std::vector<std::uint8_t>& file) const {
    return ReadPackageInfo(
        std::span<const std::uint8_t>(file).subspan(StoreOffsetIn(GetParam()) + kPackageInfoOffset).first<kPackageInfoSize>());
  }
  // Everything outside the store and the package information is the input's.
  void ExpectOnlyPackageChanged(const std::vector<std::uint8_t>& output) const {
    ASSERT_EQ(output.size(), input_.size());
    const std::size_t store = StoreOffsetIn(GetParam());
    // Compares the bytes before the store, then from the end of the package information to the end
    // of the file. Everything between may change.
    EXPECT_TRUE(std::equal(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(store), output.begin()));
    const auto after = static_cast<std::ptrdiff_t>(store + kPackageInfoOffset + kPackageInfoSize);
    EXPECT_TRUE(std::equal(input_.begin() + after, input_.end(), output.begin() + after));
  }

  ScratchDir dir_;
  // The unpatched program, kept to compare against every output.
  std::vector<std::uint8_t> input_;
};

TEST_P(RoundTrip, RawPackage) {
  // A 1 MiB image whose identification uses key 5A3C96.
  const auto image = CheckedImage(0x100000, 0xCFFFC, 0xF8000, {0x5A, 0x3C, 0x96}, 1);
  WriteBytes(dir_ / "image.bin", image);
  // An older file at OUT is replaced.
  WriteBytes(dir_ / "out", {1, 2, 3});
  // Numbers are read as decimal or hex: `--chunk 16384` must give chunkSize 0x4000 and `--timeout
  // 0x5A` must give 90. `--udata=0xF8000` checks the option=value form.
  const Outcome built = RunTool({"build", "--program", dir_ / "updater", "--out", dir_ / "out", "--image",
                                 dir_ / "image.bin", "--model", "GLZ-596-", "--version", "2.34", "--base", "0x10",
                                 "--chunk", "16384", "--udata=0xF8000", "--flags", "3", "--timeout", "0x5A",
                                 "--default-silent", "1", "--default-hidden", "1", "--default-eject-first", "1"});
  ASSERT_EQ(built.status, tool::kExitOk) << built.err;
  EXPECT_EQ(built.err, "");  // imageSize kept from the input: the same 1 MiB

  const auto output = ReadBytes(dir_ / "out");
  ExpectOnlyPackageChanged(output);
  // OUT takes the updater's permissions, not the defaults of a newly created file.
  EXPECT_EQ(fs::status(dir_ / "out").permissions(), fs::status(dir_ / "updater").permissions());
  EXPECT_FALSE(fs::exists(dir_ / "out.partial"));
  const auto store = StoreOf(output);
  // A raw package puts the image byte for byte at the store's start.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), store.begin()));
  // Zero behind the image, up to the seal in the store's last 64 bytes.
  EXPECT_TRUE(std::all_of(store.begin() + 0x100000, store.begin() + kSealOffset, [](std::uint8_t b) { return b == 0; }));
  // The seal begins with the 21 bytes of `kSealMagic`.
  EXPECT_TRUE(std::equal(kSealMagic, kSealMagic + 21, store.begin() + kSealOffset));

  PackageInfo expected = ShippedPackageInfo();  // unset options keep the input's values
  SetTextField(expected.targetModel, "GLZ-596-");
  SetTextField(expected.firmwareVersion, "2.34");
  expected.imageBase = 0x10;
  expected.chunkSize = 0x4000;
  expected.packageFlags = 3;
  expected.timeoutSeconds = 90;
  expected.defaultSilent = 1;
  expected.defaultHidden = 1;
  expected.defaultEjectFirst = 1;
  EXPECT_EQ(InfoOf(output), expected);

  // Each line is checked as a substring. Padding and newlines are part of the expected text, so a
  // change to info's column layout fails here.
  const Outcome info = RunTool({"info", dir_ / "out"});
  ASSERT_EQ(info.status, tool::kExitOk) << info.err;
  for (const char* line : {"  targetModel         \"GLZ-596-\" (family E)\n", "  firmwareVersion     \"2.34\"\n",
                           "  imageBase           0x0010 (16)\n", "  imageSize           0x00100000 (1048576)\n",
                           "  chunkSize           0x4000 (16384)\n", "  udataOffset         0x000F8000 (1015808)\n",
                           "  timeoutSeconds      0x005A (90)\n", "  packageFlags        0x03 (3)\n",
                           "bit 0 on : family G writes the whole Udata block", "bit 1 on : WRITE BUFFER pre-sequence",
                           "  defaultSilent       1 (on)\n", "  defaultFixedLog     0 (off)\n",
                           "  defaultWriteId      0 (off)\n", "  reserved 0x30       0x51\n",
                           "package kind: raw image (packageMode 1)", "seal: sealed (format 1, SHA-256 "}) {
    EXPECT_THAT(info.out, HasSubstr(line));
  }

  const Outcome verified = RunTool({"verify", dir_ / "out"});
  EXPECT_EQ(verified.status, tool::kExitOk) << verified.out;
  // Each key byte is followed by its complement: 5A A5, 3C C3, 96 69.
  EXPECT_THAT(verified.out, HasSubstr("identification bytes at 0x000F83FA: 5A A5 3C C3 96 69: pass"));

  const Outcome extracted = RunTool({"extract", dir_ / "out", "--out", dir_ / "x"});
  ASSERT_EQ(extracted.status, tool::kExitOk) << extracted.err;
  EXPECT_EQ(ReadBytes(dir_ / "x/image.bin"), image);
}

TEST_P(RoundTrip, RecordPackageOfThreeRecords) {
  // `key` is as given on the command line, with its case kept; `id` is the same three bytes.
  // `stored` and `version` are what the walk must report.
  struct Input {
    std::string key;
    std::array<std::uint8_t, 3> id;
    std::size_t size;
    std::string options;
    bool stored;
    std::string version;
  };
  // The first record is stored with build's version, the second compressed with its own version,
  // and the third compressed with an odd size and no options at all.
  const Input inputs[] = {
      {"5A3C96", {0x5A, 0x3C, 0x96}, 0x30000, ",stored", true, "1.05"},
      {"a1b2c3", {0xA1, 0xB2, 0xC3}, 0x50000, ",version=1.07", false, "1.07"},
      {"00FF10", {0x00, 0xFF, 0x10}, 0x28002, "", false, "1.05"},
  };
  // The build-wide `--version` 1.05 is what records without `version=` must end up with.
  std::vector<std::string> args = {"build", "--program", dir_ / "updater", "--out", dir_ / "out",
                                   "--version", "1.05", "--udata", "0x8000"};
  std::vector<std::vector<std::uint8_t>> images;
  for (std::size_t i = 0; i < std::size(inputs); ++i) {
    images.push_back(CheckedImage(inputs[i].size, 0, 0x8000, inputs[i].id, static_cast<std::uint32_t>(i + 5)));
    // The comma in the file name means the tool must find the options after the whole path, not at
    // the path's first comma.
    const std::string name = "record, " + std::to_string(i) + ".bin";  // a comma in the file name
    WriteBytes(dir_ / name, images.back());
    args.insert(args.end(), {"--record", inputs[i].key + "=" + (dir_ / name) + inputs[i].options});
  }
  const Outcome built = RunTool(args);
  ASSERT_EQ(built.status, tool::kExitOk) << built.err;

  const auto output = ReadBytes(dir_ / "out");
  ExpectOnlyPackageChanged(output);
  EXPECT_EQ(fs::status(dir_ / "out").permissions(), fs::status(dir_ / "updater").permissions());
  const auto store = StoreOf(output);
  const PackageInfo info = InfoOf(output);
  // The store starting with the package marker text makes it a record package rather than a raw
  // image.
  ASSERT_EQ(DetectPackageMode(store, std::span<const char, kMarkerLength>(kPackageMarkerText, kMarkerLength)),
            kRecordPackage);

  // The updater's walk, bounded by imageSize, finds each record by its key; its decompressor
  // gives the input back.
  std::uint32_t recordsEnd = 0;
  for (std::size_t i = 0; i < std::size(inputs); ++i) {
    SCOPED_TRACE(inputs[i].key);
    // A fresh walk for each key, so no state carries over from the previous record.
    RecordWalk walk(store);
    ASSERT_TRUE(walk.Walk(inputs[i].id, info.imageSize));
    EXPECT_EQ(walk.recordStored, inputs[i].stored);
    // The select field sits 0x0E bytes into the 48 bytes that precede the record's data.
    EXPECT_EQ(walk.selectPos, walk.dataPos - 48 + 0x0E);
    // Room for the largest record a store could hold.
    std::vector<std::uint8_t> unpacked(kStoreSize);
    std::ostringstream messages;
    // A stream with no buffer discards whatever the decompressor prints as progress.
    std::ostream dots(nullptr);
    Zipunzip quiet(messages, dots);
    ASSERT_TRUE(quiet.UnpackRecord(walk, unpacked));
    EXPECT_EQ(messages.str(), "");
    EXPECT_TRUE(std::equal(images[i].begin(), images[i].end(), unpacked.begin()));
    EXPECT_EQ(walk.unpackLength, images[i].size());
    // The version number is the digits after "1.": "1.07" gives "07", which is 7, and "1.05" gives
    // 5.
    EXPECT_EQ(walk.RecordVersionNumber(), std::stoi(inputs[i].version.substr(2)));
    // The largest `recordOffset` any walk leaves is compared with `imageSize` below.
    recordsEnd = std::max(recordsEnd, walk.recordOffset);
  }
  EXPECT_EQ(info.imageSize, recordsEnd) << "imageSize defaults to the bytes the records occupy";
  EXPECT_TRUE(std::equal(store.begin(), store.begin() + kMarkerLength, kPackageMarkerText));
  // Between the end of the records and the seal the store must be zero.
  EXPECT_TRUE(std::all_of(store.begin() + static_cast<std::ptrdiff_t>(recordsEnd), store.begin() + kSealOffset,
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(kSealMagic, kSealMagic + 21, store.begin() + kSealOffset));

  const Outcome listed = RunTool({"info", dir_ / "out"});
  ASSERT_EQ(listed.status, tool::kExitOk) << listed.err;
  EXPECT_THAT(listed.out, HasSubstr("package kind: record package (packageMode 3)"));
  EXPECT_THAT(listed.out, HasSubstr("3 record(s) read by the walk"));
  // A stored record reports the same packed and unpacked size, here 0x30000.
  EXPECT_THAT(listed.out, HasSubstr("record 0 at store offset 0x000000: key 5A3C96 (selectField 5A A5 3C C3 96 69), stored\n"
                                    "    unpackedSize 0x00030000 (196608), unpackedCheck 0x0000\n"
                                    "    packedSize   0x00030000 (196608), packedCheck   0x0000\n"
                                    "    version \"1.05\" at store offset 0x000021, version number 5\n"));
  // The key is listed in upper case although it was given as a1b2c3. The select field again pairs
  // each byte with its complement.
  EXPECT_THAT(listed.out, HasSubstr("key A1B2C3 (selectField A1 5E B2 4D C3 3C), compressed"));
  EXPECT_THAT(listed.out, HasSubstr("version \"1.07\""));
  EXPECT_THAT(listed.out, HasSubstr("key 00FF10 (selectField 00 FF FF 00 10 EF), compressed"));
  EXPECT_THAT(listed.out, ::testing::Not(HasSubstr("warning")));

  const Outcome verified = RunTool({"verify", dir_ / "out"});
  EXPECT_EQ(verified.status, tool::kExitOk) << verified.out;
  EXPECT_THAT(verified.out, HasSubstr("3 of 3 record(s) pass"));

  const Outcome extracted = RunTool({"extract", dir_ / "out", "--out", dir_ / "x"});
  ASSERT_EQ(extracted.status, tool::kExitOk) << extracted.err;
  // Extract names each file record-<index>-<key in upper case>.bin.
  EXPECT_EQ(ReadBytes(dir_ / "x/record-0-5A3C96.bin"), images[0]);
  EXPECT_EQ(ReadBytes(dir_ / "x/record-1-A1B2C3.bin"), images[1]);
  EXPECT_EQ(ReadBytes(dir_ / "x/record-2-00FF10.bin"), images[2]);
}

// Names the two instances Elf and Pe.
INSTANTIATE_TEST_SUITE_P(Programs, RoundTrip, ::testing::Values(ProgramKind::kElf, ProgramKind::kPe),
                         [](const auto& test) { return test.param == ProgramKind::kElf ? "Elf" : "Pe"; });

}  // namespace
}  // namespace discprog::packtool_testing
