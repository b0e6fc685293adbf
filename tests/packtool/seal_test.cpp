// The package seal through the tool: build seals what it builds, or says why it cannot; seal
// seals an existing program, once, and refuses to vouch for a package that changed after it was
// sealed unless told to; info and verify show the seal and verify fails a damaged one. The
// updater's own check (package/seal.h) is the judge of every file the tool writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "package/layout.h"
#include "package/package.h"
#include "package/seal.h"
#include "tests/packtool/packtool_support.h"
#include "tools/pack_tool.h"

namespace discprog::packtool_testing {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

constexpr auto kKind = ProgramKind::kElf;

// The updater's verdict on a program file.
SealState Verdict(const std::vector<std::uint8_t>& file) {
  const auto store = std::span<const std::uint8_t>(file).subspan(StoreOffsetIn(kKind), kStoreSize);
  const auto info = std::span<const std::uint8_t>(file).subspan(StoreOffsetIn(kKind) + kPackageInfoOffset).first<kPackageInfoSize>();
  return CheckSeal(Package(store, info, std::span<const char, kMarkerLength>(kPackageMarkerText, kMarkerLength))).state;
}

class SealTool : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(dir_ / "updater", MakeProgram(kKind, {0x11, 0x22, 0x33}));
    fs::permissions(dir_ / "updater", fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec |
                                          fs::perms::group_read | fs::perms::group_exec);
    WriteBytes(dir_ / "image.bin", CheckedImage(0x100000, 0xCFFFC, 0xF8000, {0x5A, 0x3C, 0x96}, 1));
  }
  Outcome Build(const std::string& image, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"build", "--program", dir_ / "updater", "--out", dir_ / "out", "--image", image};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(args);
  }
  std::size_t At(std::size_t storeOffset) const { return StoreOffsetIn(kKind) + storeOffset; }

  ScratchDir dir_;
};

TEST_F(SealTool, BuildSealsAndInfoAndVerifyShowIt) {
  const Outcome built = Build(dir_ / "image.bin");
  ASSERT_EQ(built.status, tool::kExitOk) << built.err;
  EXPECT_EQ(built.err, "");
  EXPECT_THAT(built.out, HasSubstr("seal: SHA-256 "));
  EXPECT_EQ(Verdict(ReadBytes(dir_ / "out")), SealState::Sealed);
  EXPECT_THAT(RunTool({"info", dir_ / "out"}).out, HasSubstr("seal: sealed (format 1, SHA-256 "));
  const Outcome verified = RunTool({"verify", dir_ / "out"});
  EXPECT_EQ(verified.status, tool::kExitOk) << verified.out;
  EXPECT_THAT(verified.out, HasSubstr("seal: sealed"));

  // One byte of the image, of the package information, of the seal: verify fails, as the updater would.
  for (const std::size_t storeOffset : {std::size_t{0x1234}, kPackageInfoOffset + 0x27, kSealOffset + 40, kSealOffset + 3}) {
    auto file = ReadBytes(dir_ / "out");
    file[At(storeOffset)] ^= 0x10;
    WriteBytes(dir_ / "damaged", file);
    EXPECT_EQ(Verdict(file), SealState::Damaged) << storeOffset;
    const Outcome damaged = RunTool({"verify", dir_ / "damaged"});
    EXPECT_EQ(damaged.status, tool::kExitFailure) << storeOffset;
    EXPECT_THAT(damaged.out, HasSubstr("seal: DAMAGED: "));
    EXPECT_THAT(damaged.out, HasSubstr("verify: FAIL"));
    EXPECT_THAT(RunTool({"info", dir_ / "damaged"}).out, HasSubstr("seal: DAMAGED: "));
  }
}

TEST_F(SealTool, BuildWithoutTheSealsPlaceSaysSoAndBuildsUnsealed) {
  // A raw image of the whole store: its last 64 bytes are the image's.
  WriteBytes(dir_ / "whole.bin", CheckedImage(kStoreSize, 0xCFFFC, 0xF8000, {0x5A, 0x3C, 0x96}, 2));
  const Outcome built = Build(dir_ / "whole.bin", {"--size", "0x300000"});
  ASSERT_EQ(built.status, tool::kExitOk) << built.err;
  EXPECT_THAT(built.err, HasSubstr("warning: no seal: the package uses the store up to 0x300000, into the seal's place"));
  EXPECT_EQ(Verdict(ReadBytes(dir_ / "out")), SealState::Absent);
  EXPECT_THAT(RunTool({"info", dir_ / "out"}).out, HasSubstr("seal: none (no seal: the package uses the seal's place)"));
  EXPECT_EQ(RunTool({"verify", dir_ / "out"}).status, tool::kExitOk);

  const auto before = ReadBytes(dir_ / "out");
  const Outcome sealed = RunTool({"seal", dir_ / "out"});
  EXPECT_EQ(sealed.status, tool::kExitFailure);
  EXPECT_THAT(sealed.err, HasSubstr("cannot seal: the package uses the store up to 0x300000"));
  EXPECT_EQ(ReadBytes(dir_ / "out"), before);
}

TEST_F(SealTool, SealAnExistingProgramOnce) {
  // An unsealed program: the input of build, as the default updater is.
  const auto input = ReadBytes(dir_ / "updater");
  ASSERT_EQ(Verdict(input), SealState::Absent);
  EXPECT_THAT(RunTool({"info", dir_ / "updater"}).out, HasSubstr("seal: none (no seal)"));

  // Into another file first: the program stays as it was.
  const Outcome copy = RunTool({"seal", dir_ / "updater", "--out", dir_ / "sealed"});
  ASSERT_EQ(copy.status, tool::kExitOk) << copy.err;
  EXPECT_EQ(ReadBytes(dir_ / "updater"), input);
  EXPECT_EQ(Verdict(ReadBytes(dir_ / "sealed")), SealState::Sealed);

  const Outcome inPlace = RunTool({"seal", dir_ / "updater"});
  ASSERT_EQ(inPlace.status, tool::kExitOk) << inPlace.err;
  EXPECT_THAT(inPlace.out, HasSubstr("sealed (format 1, SHA-256 "));
  auto sealed = ReadBytes(dir_ / "updater");
  EXPECT_EQ(sealed, ReadBytes(dir_ / "sealed"));
  EXPECT_EQ(fs::status(dir_ / "updater").permissions(), fs::status(dir_ / "sealed").permissions());
  // Only the seal's 64 bytes changed.
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (i < At(kSealOffset) || i >= At(kStoreSize)) {
      ASSERT_EQ(sealed[i], input[i]) << "file offset " << i;
    }
  }

  const Outcome again = RunTool({"seal", dir_ / "updater"});
  EXPECT_EQ(again.status, tool::kExitOk);
  EXPECT_THAT(again.out, HasSubstr("already sealed"));
  EXPECT_EQ(ReadBytes(dir_ / "updater"), sealed);

  // The package changed after sealing: no new seal over it unless asked for.
  sealed[At(0x10)] ^= 0xFF;
  WriteBytes(dir_ / "updater", sealed);
  const Outcome refused = RunTool({"seal", dir_ / "updater"});
  EXPECT_EQ(refused.status, tool::kExitFailure);
  EXPECT_THAT(refused.err, HasSubstr("the package does not match its seal"));
  EXPECT_THAT(refused.err, HasSubstr("give --force"));
  EXPECT_EQ(ReadBytes(dir_ / "updater"), sealed);
  const Outcome forced = RunTool({"seal", dir_ / "updater", "--force"});
  ASSERT_EQ(forced.status, tool::kExitOk) << forced.err;
  EXPECT_EQ(Verdict(ReadBytes(dir_ / "updater")), SealState::Sealed);
  EXPECT_FALSE(fs::exists(dir_ / "updater.partial"));
}

}  // namespace
}  // namespace discprog::packtool_testing
