// discprog-pack lh4 encode / decode: round trips through files, and every kind of bad command
// line or bad input ends with a message and a non-zero status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "package/lh4/encoder.h"
#include "tests/lh4/lh4_test_support.h"
#include "tools/pack_tool.h"

namespace discprog::lh4::testing {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs the tool in-process with string streams, so each test sees the status, standard output and
// standard error without starting a process.
Outcome RunTool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = tool::RunPackTool(args, out, err);
  return {status, out.str(), err.str()};
}

class Lh4Command : public ::testing::Test {
 protected:
  // Each test gets a fresh TempDir that already holds plain.bin, 30000 bytes of PseudoText, before
  // any command runs.
  void SetUp() override {
    plain_ = PseudoText(30000, 9);
    WriteFile(dir_ / "plain.bin", plain_);
  }

  // Gives a full path inside the test directory, in the form the tool takes as an argument.
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  TempDir dir_;
  std::vector<std::uint8_t> plain_;
};

TEST_F(Lh4Command, EncodeThenDecodeGivesTheFileBack) {
  const Outcome encoded = RunTool({"lh4", "encode", Path("plain.bin"), Path("packed.lh4")});
  ASSERT_EQ(encoded.status, tool::kExitOk) << encoded.err;
  const auto packed = ReadFile(dir_ / "packed.lh4");
  // The tool writes exactly what the library's Encode returns, with nothing added around it.
  EXPECT_EQ(packed, Encode(plain_));
  // Decoding needs --size, as DecodeWithoutSize below shows: the caller supplies the output
  // length.
  const Outcome decoded = RunTool({"lh4", "decode", Path("packed.lh4"), Path("out.bin"), "--size", "30000"});
  ASSERT_EQ(decoded.status, tool::kExitOk) << decoded.err;
  EXPECT_EQ(ReadFile(dir_ / "out.bin"), plain_);
  // The size may come first and in hexadecimal; a shorter size gives the first bytes.
  const Outcome part = RunTool({"lh4", "decode", "--size", "0x100", Path("packed.lh4"), Path("part.bin")});
  ASSERT_EQ(part.status, tool::kExitOk) << part.err;
  // 0x100 is 256, so part.bin holds the first 256 bytes of plain.bin.
  EXPECT_EQ(ReadFile(dir_ / "part.bin"), std::vector<std::uint8_t>(plain_.begin(), plain_.begin() + 256));
}

TEST_F(Lh4Command, EmptyFilesRoundTrip) {
  WriteFile(dir_ / "empty.bin", {});
  ASSERT_EQ(RunTool({"lh4", "encode", Path("empty.bin"), Path("empty.lh4")}).status, tool::kExitOk);
  EXPECT_TRUE(ReadFile(dir_ / "empty.lh4").empty());
  // An empty file encodes to an empty stream, and --size 0 decodes that stream to an empty file.
  ASSERT_EQ(RunTool({"lh4", "decode", Path("empty.lh4"), Path("empty.out"), "--size", "0"}).status, tool::kExitOk);
  EXPECT_TRUE(ReadFile(dir_ / "empty.out").empty());
}

// message is a substring looked for in standard error; status is the exact exit status expected.
struct BadCase {
  const char* name;
  std::vector<std::string> args;  // "@name" stands for a file in the test directory
  int status;
  const char* message;
};

// Command-line errors end with kExitUsage, and read, write and decode failures with kExitFailure.
// 4294967296 is 2^32, one past the largest 32-bit size. stream.lh4 holds 30000 bytes, so 40000
// asks for too many, and plain.bin passed as a stream is no lh4 data.
const BadCase kBadCases[] = {
    {"NoArguments", {}, tool::kExitUsage, "usage: discprog-pack"},
    {"UnknownCommand", {"pack"}, tool::kExitUsage, "unknown command \"pack\""},
    {"Lh4Alone", {"lh4"}, tool::kExitUsage, "lh4 needs encode or decode"},
    {"UnknownLh4Command", {"lh4", "squeeze", "@plain.bin", "@x"}, tool::kExitUsage, "unknown lh4 command"},
    {"EncodeWithoutOutput", {"lh4", "encode", "@plain.bin"}, tool::kExitUsage, "needs IN and OUT"},
    {"DecodeWithoutSize", {"lh4", "decode", "@stream.lh4", "@out"}, tool::kExitUsage, "needs --size N"},
    {"SizeNotANumber", {"lh4", "decode", "@stream.lh4", "@out", "--size", "12k"}, tool::kExitUsage, "--size needs"},
    {"SizeOver32Bits", {"lh4", "decode", "@stream.lh4", "@out", "--size", "4294967296"}, tool::kExitUsage, "--size needs"},
    {"SizeMissing", {"lh4", "decode", "@stream.lh4", "@out", "--size"}, tool::kExitUsage, "--size needs"},
    {"ThreeFiles", {"lh4", "decode", "@stream.lh4", "@out", "@more", "--size", "1"}, tool::kExitUsage, "needs IN and OUT"},
    {"MissingInput", {"lh4", "encode", "@absent.bin", "@out"}, tool::kExitFailure, "cannot read"},
    {"MissingStream", {"lh4", "decode", "@absent.lh4", "@out", "--size", "5"}, tool::kExitFailure, "cannot read"},
    {"OutputInMissingDirectory", {"lh4", "encode", "@plain.bin", "@absent/out"}, tool::kExitFailure, "cannot write"},
    {"StreamEndsTooEarly", {"lh4", "decode", "@stream.lh4", "@out", "--size", "40000"}, tool::kExitFailure, "ends before 40000 bytes"},
    {"StreamWithBadTables", {"lh4", "decode", "@plain.bin", "@out", "--size", "100"}, tool::kExitFailure, "not a valid -lh4- stream"},
};

// Reuses the fixture, so plain.bin and the test directory exist for every bad case.
class Lh4CommandFails : public Lh4Command, public ::testing::WithParamInterface<BadCase> {};

TEST_P(Lh4CommandFails, WithAMessageAndItsStatus) {
  // Cases that name @stream.lh4 get a valid stream of plain.bin, so only their arguments are at
  // fault.
  WriteFile(dir_ / "stream.lh4", Encode(plain_));
  std::vector<std::string> args;
  // Arguments that start with @ become paths in the test directory; all others pass unchanged.
  for (const auto& arg : GetParam().args) args.push_back(arg.starts_with("@") ? Path(arg.substr(1)) : arg);
  const Outcome outcome = RunTool(args);
  EXPECT_EQ(outcome.status, GetParam().status);
  EXPECT_THAT(outcome.err, ::testing::HasSubstr(GetParam().message));
  // Most cases name their output out, so this check catches a failed command that left its output
  // file behind.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out")) << "a failed command left an output file";
}

INSTANTIATE_TEST_SUITE_P(Lh4, Lh4CommandFails, ::testing::ValuesIn(kBadCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PackTool, HelpListsTheLh4Commands) {
  const Outcome help = RunTool({"--help"});
  EXPECT_EQ(help.status, tool::kExitOk);
  // Help goes to standard output with kExitOk and lists both lh4 command forms.
  EXPECT_THAT(help.out, ::testing::HasSubstr("lh4 encode IN OUT"));
  EXPECT_THAT(help.out, ::testing::HasSubstr("lh4 decode IN OUT --size N"));
}

}  // namespace
}  // namespace discprog::lh4::testing
