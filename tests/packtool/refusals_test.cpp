// What the tool refuses: build input that does not fit (with no output left behind), program
// files it cannot read a package from, and malformed command lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "package/layout.h"
#include "tests/packtool/packtool_support.h"
#include "tools/pack_tool.h"

namespace discprog::packtool_testing {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// One refused build: `name` becomes the test's name, `args` follow the fixed build options,
// `message` must appear somewhere in stderr, and `status` is the exit code expected.
struct BuildRefusal {
  const char* name;
  std::vector<std::string> args;  // behind build --program P --out O; "@" stands for the scratch directory
  const char* message;
  int status;
};

// Each case gets a fresh scratch directory holding every input file, so any case can name any of
// them.
class BuildRefuses : public ::testing::TestWithParam<BuildRefusal> {
 protected:
  void SetUp() override {
    WriteBytes(dir_ / "updater", MakeProgram(ProgramKind::kElf, {}));
    WriteBytes(dir_ / "small.bin", std::vector<std::uint8_t>(0x1000, 0x42));
    // `big.bin` is one byte more than the store holds. Two `half.bin` records together reach the
    // whole store size, and the RecordsOverTheStore case expects build to refuse them, although
    // one alone would fit.
    WriteBytes(dir_ / "big.bin", std::vector<std::uint8_t>(kStoreSize + 1, 0x42));
    WriteBytes(dir_ / "half.bin", std::vector<std::uint8_t>(kStoreSize / 2, 0x42));
    // `locator.bin` carries the locator text six bytes long at offset 0x40 of otherwise zero
    // content. Build must refuse to put it into the store.
    std::vector<std::uint8_t> locator(0x100, 0);
    const char text[] = {'[', '[', '[', '-', '-', '>'};
    std::copy(std::begin(text), std::end(text), locator.begin() + 0x40);
    WriteBytes(dir_ / "locator.bin", locator);
    // An existing OUT with known content lets the test prove that a refused build leaves it
    // untouched.
    WriteBytes(dir_ / "out", {'o', 'l', 'd'});
  }
  ScratchDir dir_;
};

TEST_P(BuildRefuses, WithAMessageAndNoOutput) {
  std::vector<std::string> args = {"build", "--program", dir_ / "updater", "--out", dir_ / "out"};
  // The loop takes `arg` by value so the replacement changes a copy, not the shared parameter.
  for (std::string arg : GetParam().args) {
    // Only the first '@' is replaced, by the directory and a slash. For example,
    // "010203=@big.bin,stored" becomes "010203=<dir>/big.bin,stored".
    if (const auto at = arg.find('@'); at != std::string::npos) arg.replace(at, 1, dir_.path().string() + "/");
    args.push_back(arg);
  }
  const Outcome outcome = RunTool(args);
  EXPECT_EQ(outcome.status, GetParam().status);
  EXPECT_THAT(outcome.err, HasSubstr(GetParam().message));
  // A refusal must neither overwrite OUT nor leave the temporary `out.partial` behind.
  EXPECT_EQ(ReadBytes(dir_ / "out"), (std::vector<std::uint8_t>{'o', 'l', 'd'})) << "OUT must stay as it was";
  EXPECT_FALSE(fs::exists(dir_ / "out.partial"));
}

// Command lines the tool cannot parse expect `kUsage`: bad keys, mixed or missing content options,
// unknown options and malformed numbers. Input that parses but does not fit expects `kFail`.
constexpr int kFail = tool::kExitFailure;
constexpr int kUsage = tool::kExitUsage;

// SizeOverTheStore gives 0x300001, one past 3 MiB. NumberTooLarge gives 0x10000, one more than
// 0xFFFF. In C++ the literal "1\\00" is the four characters 1, backslash, 0, 0, so it passes the
// length check and is refused over the backslash.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildRefuses,
    ::testing::Values(
        BuildRefusal{"ImageOverTheStore", {"--image", "@big.bin"}, "more than the 3 MiB store", kFail},
        BuildRefusal{"RecordOver3MiB", {"--record", "010203=@big.bin,stored"}, "more than 3 MiB", kFail},
        BuildRefusal{"RecordsOverTheStore",
                     {"--record", "010203=@half.bin,stored", "--record", "040506=@half.bin,stored"},
                     "more than the 3 MiB store", kFail},
        BuildRefusal{"ShortModel", {"--image", "@small.bin", "--model", "FKY-485"}, "is not 8 characters", kFail},
        BuildRefusal{"LongModel", {"--image", "@small.bin", "--model", "FKY-485-X"}, "is not 8 characters", kFail},
        BuildRefusal{"ShortVersion", {"--image", "@small.bin", "--version", "1.0"}, "is not 4 characters", kFail},
        BuildRefusal{"LongVersion", {"--image", "@small.bin", "--version", "1.000"}, "is not 4 characters", kFail},
        BuildRefusal{"RecordVersion", {"--record", "010203=@small.bin,version=1.1"}, "is not 4 characters", kFail},
        BuildRefusal{"VersionReadAsTheMark", {"--record", "010203=@small.bin,version=1\\00"}, "other than \\", kFail},
        BuildRefusal{"KeyOfTwoBytes", {"--record", "0102=@small.bin"}, "is not 3 bytes", kUsage},
        BuildRefusal{"KeyOfFourBytes", {"--record", "01020304=@small.bin"}, "is not 3 bytes", kUsage},
        BuildRefusal{"KeyNotHex", {"--record", "01020G=@small.bin"}, "is not 3 bytes", kUsage},
        BuildRefusal{"SizeOverTheStore", {"--image", "@small.bin", "--size", "0x300001"}, "larger than the 3 MiB store",
                     kFail},
        BuildRefusal{"UdataPastTheStore", {"--image", "@small.bin", "--udata", "0x2FF001"}, "does not fit the store",
                     kFail},
        BuildRefusal{"ChunkZero", {"--image", "@small.bin", "--chunk", "0"}, "chunkSize is 0", kFail},
        BuildRefusal{"ContentWithTheLocator", {"--image", "@locator.bin"}, "would hold the locator text", kFail},
        BuildRefusal{"MissingImage", {"--image", "@none.bin"}, "cannot read the image", kFail},
        BuildRefusal{"ImageAndRecords", {"--image", "@small.bin", "--record", "010203=@small.bin"}, "either --image",
                     kUsage},
        BuildRefusal{"NoContent", {}, "either --image", kUsage},
        BuildRefusal{"UnknownOption", {"--image", "@small.bin", "--colour", "1"}, "unknown option", kUsage},
        BuildRefusal{"NumberTooLarge", {"--image", "@small.bin", "--base", "0x10000"}, "--base needs a number", kUsage},
        BuildRefusal{"NumberMalformed", {"--image", "@small.bin", "--timeout", "6O"}, "--timeout needs a number", kUsage},
        BuildRefusal{"MissingValue", {"--image", "@small.bin", "--flags"}, "--flags needs a value", kUsage}),
    [](const auto& test) { return std::string(test.param.name); });

// Program files that carry no readable package: every reading command and build refuse them.
struct BadProgram {
  const char* name;
  // Builds the file's bytes when each test runs, so every case can start from a fresh program and
  // damage it.
  std::function<std::vector<std::uint8_t>()> make;
  const char* message;
};

// Copies six bytes at offset 0x2000 of a second program into the first at 0x100. The original
// locator at 0x2000 moves six bytes to 0x2006, which gives the two offsets in the expected
// message.
std::vector<std::uint8_t> TwoLocators() {
  auto file = MakeProgram(ProgramKind::kPe, {});
  const auto locator = MakeProgram(ProgramKind::kPe, {});
  file.insert(file.begin() + 0x100, locator.begin() + 0x2000, locator.begin() + 0x2006);
  return file;
}

class UnreadableProgram : public ::testing::TestWithParam<BadProgram> {};

TEST_P(UnreadableProgram, IsRefusedByEveryCommand) {
  ScratchDir dir;
  // `image.bin` exists only so that the build command gets past its content options and reaches
  // the program file.
  WriteBytes(dir / "program", GetParam().make());
  WriteBytes(dir / "image.bin", std::vector<std::uint8_t>(16, 1));
  const std::vector<std::vector<std::string>> commands = {
      {"info", dir / "program"},
      {"verify", dir / "program"},
      {"extract", dir / "program", "--out", dir / "x"},
      {"build", "--program", dir / "program", "--out", dir / "out", "--image", dir / "image.bin"},
  };
  for (const auto& command : commands) {
    // Names the failing command in any assertion message inside this loop.
    SCOPED_TRACE(command[0]);
    const Outcome outcome = RunTool(command);
    EXPECT_EQ(outcome.status, tool::kExitFailure);
    EXPECT_THAT(outcome.err, HasSubstr(GetParam().message));
    // A refusal writes its reason to stderr only; stdout stays empty.
    EXPECT_EQ(outcome.out, "");
  }
  // Neither build nor extract may create output for an unreadable program.
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_FALSE(fs::exists(dir / "x/image.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableProgram,
    ::testing::Values(
        BadProgram{"NoLocator",
                   [] {
                     auto file = MakeProgram(ProgramKind::kElf, {});
                     // Offset 0x2003 lies inside the six-byte locator that starts at 0x2000, so
                     // this one byte breaks the locator text.
                     file[0x2003] = '=';
                     return file;
                   },
                   "no package locator \"[[[-->\": not an updater program"},
        BadProgram{"TwoLocators", TwoLocators, "occurs 2 times (at file offsets 0x00000100 and 0x00002006)"},
        BadProgram{"Truncated",
                   [] {
                     auto file = MakeProgram(ProgramKind::kElf, {});
                     // Keeps the locator and only ten bytes past the marker offset. The block
                     // starting at 0x2000 is then far shorter than the size the message reports.
                     file.resize(0x2000 + 6 + kPackageMarkerOffset + 10);
                     return file;
                   },
                   "truncated: the package block at file offset 0x00002000 needs 3145848 bytes"},
        BadProgram{"MarkerMissing",
                   [] {
                     auto file = MakeProgram(ProgramKind::kPe, {});
                     // Changes one byte of the package marker while leaving the locator intact, so
                     // the file is found but refused as foreign.
                     file[0x2000 + 6 + kPackageMarkerOffset + 13] = '_';
                     return file;
                   },
                   "not built from our updater: the package marker"},
        BadProgram{"Empty", [] { return std::vector<std::uint8_t>{}; }, "no package locator"}),
    [](const auto& test) { return std::string(test.param.name); });

// A path that does not exist fails with `kExitFailure`, not with a usage error.
TEST(PackTool, RefusesAFileThatCannotBeRead) {
  ScratchDir dir;
  const Outcome outcome = RunTool({"info", dir / "missing"});
  EXPECT_EQ(outcome.status, tool::kExitFailure);
  EXPECT_THAT(outcome.err, HasSubstr("cannot read"));
}

// Each list either lacks a required argument, adds an extra one, or ends on an option with no
// value. Each must give the usage status and that command's usage line.
TEST(PackTool, ReadingCommandsNeedTheirArguments) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"info"}, {"info", "a", "b"}, {"verify"}, {"verify", "p", "--family", "H"}, {"verify", "p", "--family"},
           {"extract", "p"}, {"extract", "--out", "d"}, {"extract", "p", "--out"}}) {
    const Outcome outcome = RunTool(args);
    // Streams the argument count so that a failure shows which list it came from.
    EXPECT_EQ(outcome.status, tool::kExitUsage) << args.size();
    EXPECT_THAT(outcome.err, HasSubstr("usage: discprog-pack " + args[0]));
  }
}

}  // namespace
}  // namespace discprog::packtool_testing
