// The write geometry: build refuses and verify fails what the updater would refuse before it
// writes (its own check), and both warn about family F's image bytes behind the last whole block.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "package/layout.h"
#include "package/package_info.h"
#include "tests/packtool/packtool_support.h"
#include "tools/pack_tool.h"

namespace discprog::packtool_testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

enum class Verdict { Refused, Accepted, Warned };

// A geometry that build can be asked for: model, imageBase, imageSize, chunkSize.
struct GeometryCase {
  const char* name;
  const char* model;
  std::uint32_t base;
  std::uint32_t size;
  std::uint32_t chunk;
  Verdict verdict;
  const char* message;  // part of the refusal or the warning
};
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

std::string Number(std::uint32_t value) { return std::to_string(value); }

PackageInfo InfoOf(const GeometryCase& c) {
  PackageInfo info = ShippedPackageInfo();
  SetTextField(info.targetModel, c.model);
  info.imageBase = static_cast<std::uint16_t>(c.base);
  info.imageSize = c.size;
  info.chunkSize = static_cast<std::uint16_t>(c.chunk);
  return info;
}

constexpr const char* kNeverSent = "are never sent";
constexpr const char* kRefuses = "the updater refuses this package (exit code 5)";

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, BuildRefusesOrWarnsAsTheUpdaterWould) {
  const GeometryCase& c = GetParam();
  ScratchDir dir;
  WriteBytes(dir / "updater", MakeProgram(ProgramKind::kElf, {}));
  WriteBytes(dir / "image.bin", std::vector<std::uint8_t>(0x1000, 0x42));
  const Outcome outcome = RunTool({"build", "--program", dir / "updater", "--out", dir / "out", "--image",
                                   dir / "image.bin", "--model", c.model, "--base", Number(c.base), "--size",
                                   Number(c.size), "--chunk", Number(c.chunk)});
  switch (c.verdict) {
    case Verdict::Refused:
      EXPECT_EQ(outcome.status, tool::kExitFailure);
      EXPECT_THAT(outcome.err, HasSubstr(c.message));
      EXPECT_THAT(outcome.err, HasSubstr(kRefuses));
      EXPECT_FALSE(fs::exists(dir / "out")) << "nothing is written";
      break;
    case Verdict::Accepted:
      EXPECT_EQ(outcome.status, tool::kExitOk) << outcome.err;
      EXPECT_THAT(outcome.err, Not(HasSubstr(kNeverSent)));
      EXPECT_TRUE(fs::exists(dir / "out"));
      break;
    case Verdict::Warned:
      EXPECT_EQ(outcome.status, tool::kExitOk) << outcome.err;
      EXPECT_THAT(outcome.err, HasSubstr("discprog-pack build: warning: family F sends imageSize / chunkSize = "));
      EXPECT_THAT(outcome.err, HasSubstr(c.message));
      EXPECT_TRUE(fs::exists(dir / "out"));
      break;
  }
}

TEST_P(Geometry, VerifyFailsOrWarnsAsTheUpdaterWould) {
  const GeometryCase& c = GetParam();
  ScratchDir dir;
  WriteBytes(dir / "program", MakeProgram(ProgramKind::kPe, {}, InfoOf(c)));
  const Outcome outcome = RunTool({"verify", dir / "program"});
  if (c.verdict == Verdict::Refused) {
    EXPECT_EQ(outcome.status, tool::kExitFailure);
    EXPECT_THAT(outcome.out, HasSubstr("transfer geometry: "));
    EXPECT_THAT(outcome.out, HasSubstr(std::string(c.message)));
    EXPECT_THAT(outcome.out, HasSubstr(std::string(kRefuses) + ": fail"));
  } else {
    EXPECT_THAT(outcome.out, HasSubstr("transfer geometry: every read of the transfer lies in its buffer: pass"));
  }
  if (c.verdict == Verdict::Warned) {
    EXPECT_THAT(outcome.out, HasSubstr("warning: family F sends imageSize / chunkSize = "));
    EXPECT_THAT(outcome.out, HasSubstr(c.message));
  } else {
    EXPECT_THAT(outcome.out, Not(HasSubstr(kNeverSent)));
  }
}

// Family F writes imageSize / chunkSize whole blocks of chunkSize from imageBase; they must end
// within the 3 MiB store (0x300000).
INSTANTIATE_TEST_SUITE_P(
    Cases, Geometry,
    ::testing::Values(
        GeometryCase{"FBlocksPastTheStore", "LXG-483-", 0x1000, 0x300000, 0x8000, Verdict::Refused,
                     "96 blocks from imageBase 0x001000: they end at 0x301000, past the end of the 3 MiB store"},
        GeometryCase{"FOneByteTooFar", "NZJ-615K", 0x0001, 0x300000, 0x8000, Verdict::Refused,
                     "they end at 0x300001"},
        GeometryCase{"FHighBaseSmallChunk", "PBK-726-", 0xFFFF, 0x2F0002, 0x0001, Verdict::Refused,
                     "they end at 0x300001"},
        GeometryCase{"FWholeStore", "LXG-483-", 0x0000, 0x300000, 0x8000, Verdict::Accepted, ""},
        GeometryCase{"FEndsAtTheStoreEnd", "MYH-594-", 0x8000, 0x2F8000, 0x8000, Verdict::Accepted, ""},
        // The remainder is not sent, so it does not count against the store.
        GeometryCase{"FRemainderBeyondTheStoreIsNotSent", "KPF-361-", 0x8000, 0x2F8001, 0x8000, Verdict::Warned,
                     "95 whole blocks of 0x008000 bytes: the last 0x000001 bytes of imageSize 0x2F8001 are never sent"},
        GeometryCase{"FRemainder", "PFK-398-", 0x0000, 0x100100, 0x8000, Verdict::Warned,
                     "the last 0x000100 bytes of imageSize 0x100100 are never sent"},
        GeometryCase{"FChunkLargerThanTheImage", "LXG-483-", 0x0000, 0x1000, 0x8000, Verdict::Warned,
                     "0 whole blocks of 0x008000 bytes: the last 0x001000 bytes"},
        // Other families read their fixed parts; imageSize and chunkSize do not decide.
        GeometryCase{"ANotAMultiple", "FPX-529-", 0xFFFF, 0x300000, 0x7FFF, Verdict::Accepted, ""},
        GeometryCase{"EShipped", "FKY-485-", 0x0000, 0x100000, 0x8000, Verdict::Accepted, ""}),
    [](const auto& test) { return std::string(test.param.name); });

// Geometries that only a package made otherwise can carry: verify reads them as the updater would.
struct VerifyCase {
  const char* name;
  PackageInfo info;
  std::vector<std::string> extra;  // behind verify PROGRAM
  const char* message;             // part of the geometry line; nullptr: it passes
};
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

PackageInfo Info(const char* model, std::uint32_t udata, std::uint8_t flags, std::uint8_t writeId,
                 std::uint16_t chunk = 0x8000) {
  PackageInfo info = ShippedPackageInfo();
  SetTextField(info.targetModel, model);
  info.udataOffset = udata;
  info.packageFlags = flags;
  info.defaultWriteId = writeId;
  info.chunkSize = chunk;
  return info;
}

class VerifyGeometry : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyGeometry, TheUpdatersVerdict) {
  const VerifyCase& c = GetParam();
  ScratchDir dir;
  WriteBytes(dir / "program", MakeProgram(ProgramKind::kElf, {}, c.info));
  std::vector<std::string> args = {"verify", dir / "program"};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  const Outcome outcome = RunTool(args);
  if (c.message == nullptr) {
    EXPECT_THAT(outcome.out, HasSubstr("transfer geometry: every read of the transfer lies in its buffer: pass"));
  } else {
    EXPECT_EQ(outcome.status, tool::kExitFailure);
    EXPECT_THAT(outcome.out, HasSubstr("transfer geometry: " + std::string(c.message)));
    EXPECT_THAT(outcome.out, HasSubstr(std::string(kRefuses) + ": fail"));
  }
}

constexpr std::uint8_t kUdata = kFlagUdataWrite;

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyGeometry,
    ::testing::Values(
        // Family G writes the whole Udata block when the flag asks for it.
        VerifyCase{"GUdataPastTheStore", Info("JMB-607-", 0x2FF500, kUdata, 0), {},
                   "the 4096-byte Udata block at udataOffset 0x2FF500 would end at 0x300500"},
        VerifyCase{"GUdataAtTheStoreEnd", Info("JMB-607-", 0x2FF000, kUdata, 0), {}, nullptr},
        VerifyCase{"GWithoutTheUdataWrite", Info("JMB-607-", 0x2FF500, 0, 0), {}, nullptr},
        // The identification bytes at udataOffset + 0x3FA, when the package sends them.
        VerifyCase{"IdBytesPastTheStore", Info("FKY-485-", 0x2FFC08, 0, 1), {},
                   "the 6 identification bytes at udataOffset 0x2FFC08 + 0x0003FA end at 0x300008"},
        VerifyCase{"IdBytesNotSent", Info("FKY-485-", 0x2FFC08, 0, 0), {}, nullptr},
        VerifyCase{"IdBytesNotSentByFamilyD", Info("ZGN-152-", 0x2FFC08, 0, 1), {}, nullptr},
        VerifyCase{"FChunkZero", Info("LXG-483-", 0, 0, 0, 0), {}, "family F sends blocks of chunkSize bytes: 0x000000"},
        // A family given on the command line is the one checked.
        VerifyCase{"FamilyGiven", Info("FKY-485-", 0, 0, 0, 0), {"--family", "F"},
                   "family F sends blocks of chunkSize bytes"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace discprog::packtool_testing
