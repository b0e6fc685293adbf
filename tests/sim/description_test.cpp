// Reading drive descriptions: the accepted notations and the errors that name what is wrong.
#include <gtest/gtest.h>

#include <string>

#include "sim/description.h"

namespace discprog::sim {
namespace {

// Each value shows one accepted notation: numbers as JSON integers or as "0x" strings, byte lists
// as arrays mixing both or as blank-separated hex text. Absent fields take their defaults.
TEST(Description, NotationsAndDefaults) {
  // The second argument is the base directory that a relative "outputDir" is joined onto.
  const Description d = ParseDescription(R"({
    "outputDir": "out",
    "drives": [
      {"adapter": 1, "target": "0x03", "idC0": [90, "0xA5", 60, 195, 150, 105], "key0F02": "01 02 03",
       "faults": [{"kind": "writeBuffer", "mode": 5, "control": "0x40", "sense": {"key": 3, "asc": "0x0C", "ascq": 2}},
                  {"nth": 4}]}
    ]})", "base");
  EXPECT_EQ(d.outputDir, std::filesystem::path("base") / "out");
  ASSERT_EQ(d.adapters.size(), 2u);  // adapters 0 and 1, though only 1 holds a drive
  // Adapter 1 has no entry under "adapters", so it gets the default of 8 targets.
  EXPECT_EQ(d.adapters[1].maxTargets, 8);
  ASSERT_EQ(d.drives.size(), 1u);
  const DriveConfig& drive = d.drives[0];
  // With no "name", the name is built as "drive-<adapter>-<target>" from the parsed numbers. Here
  // adapter 1 and target "0x03" give "drive-1-3".
  EXPECT_EQ(drive.name, "drive-1-3");
  EXPECT_EQ(drive.target, 3);
  // The mixed notations convert as 90 → 0x5A, "0xA5" → 0xA5, 60 → 0x3C, 195 → 0xC3, 150 → 0x96 and
  // 105 → 0x69.
  EXPECT_EQ(drive.idC0, (std::array<std::uint8_t, 6>{0x5A, 0xA5, 0x3C, 0xC3, 0x96, 0x69}));
  EXPECT_EQ(drive.key0F02, (std::array<std::uint8_t, 3>{1, 2, 3}));
  // No "revision" was given, so the default "1.00" applies.
  EXPECT_EQ(drive.revision, "1.00");
  ASSERT_EQ(drive.faults.size(), 2u);
  EXPECT_EQ(drive.faults[0].control, 0x40);
  // A sense object's key, asc and ascq fields accept either notation: key 3, asc "0x0C" and ascq 2
  // equal MakeSense(3, 0x0C, 2).
  EXPECT_EQ(drive.faults[0].sense, MakeSense(3, 0x0C, 2));
  // A fault that gives only "nth" has no kind, so it is not limited to one command kind.
  EXPECT_FALSE(drive.faults[1].kind.has_value());
  EXPECT_EQ(drive.faults[1].sense, MakeSense(4, 0x44, 0)) << "hardware error unless given";
  // An empty object is a full description: outputDir falls back to "simdrive-out" under the base
  // directory.
  EXPECT_EQ(ParseDescription("{}", "x").outputDir, std::filesystem::path("x") / "simdrive-out");
  EXPECT_TRUE(ParseDescription("{}", "x").record);
  // Recording is on unless "record" is explicitly false.
  EXPECT_FALSE(ParseDescription(R"({"record": false})", "x").record);
}

// Covers a shortened INQUIRY answer and a drive that another one replaces after a set number of
// commands.
TEST(Description, ShortAnswerAndReplacement) {
  const Description d = ParseDescription(R"({"drives": [
      {"adapter": 0, "target": 2},
      {"adapter": 0, "target": 3, "inquiryLength": "0x24", "revision": "1.00", "replacedAfter": 12,
       "replacement": {"vendor": "OTHERCO", "revision": "2.00", "inquiryLength": 0, "deviceType": 4,
                       "faults": [{"kind": "inquiry"}]}},
      {"adapter": 0, "target": 4, "name": "swapped", "replacedAfter": 0, "replacement": {"name": "other"}}]})", ".");
  ASSERT_EQ(d.drives.size(), 3u);
  // 96 is also the largest inquiryLength that parses (see the InquiryLengthOver96 case).
  EXPECT_EQ(d.drives[0].inquiryLength, 96u) << "the whole answer unless given";
  EXPECT_FALSE(d.drives[0].replacedAfter.has_value());
  EXPECT_EQ(d.drives[0].replacement, nullptr);
  const DriveConfig& drive = d.drives[1];
  // The hex string "0x24" parses to 36.
  EXPECT_EQ(drive.inquiryLength, 36u);
  EXPECT_EQ(drive.replacedAfter, 12u);
  ASSERT_NE(drive.replacement, nullptr);
  const DriveConfig& replacement = *drive.replacement;
  // The replacement's default name is the drive's own default name plus "-replacement". It
  // inherits the address it may not state itself, adapter 0 and target 3.
  EXPECT_EQ(replacement.name, "drive-0-3-replacement");
  EXPECT_EQ(replacement.adapter, 0);
  EXPECT_EQ(replacement.target, 3);
  EXPECT_EQ(replacement.vendor, "OTHERCO");
  EXPECT_EQ(replacement.revision, "2.00");
  // A length of 0 is accepted, so the replacement can answer INQUIRY with no bytes.
  EXPECT_EQ(replacement.inquiryLength, 0u);
  EXPECT_EQ(replacement.deviceType, 4);
  EXPECT_EQ(replacement.product, "DVD-RW FKY485") << "fields not given take the defaults, not the drive's";
  EXPECT_EQ(replacement.faults.size(), 1u);
  // Faults listed inside "replacement" attach only to the replacement, not to the drive it
  // replaces.
  EXPECT_EQ(drive.faults.size(), 0u);
  // replacedAfter may be 0, unlike "nth" and "stopAtWriteBuffer", which count from 1.
  EXPECT_EQ(d.drives[2].replacedAfter, 0u);
  // A name given inside "replacement" replaces the derived "-replacement" name.
  EXPECT_EQ(d.drives[2].replacement->name, "other");
}

struct BadCase {
  const char* name;
  const char* json;
  // The test passes when this text appears anywhere in what() of the DescriptionError.
  const char* message;  // part of the error text
};
// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }


class BadDescription : public ::testing::TestWithParam<BadCase> {};

// The test passes only when ParseDescription throws a DescriptionError whose text contains the
// expected part. A normal return reaches FAIL, and any other exception type escapes and fails the
// test.
TEST_P(BadDescription, IsRefusedWithItsReason) {
  try {
    ParseDescription(GetParam().json, ".");
    FAIL() << "accepted";
  } catch (const DescriptionError& e) {
    // what() is streamed along so that a mismatch shows the full error text.
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

// The expected messages show that errors carry the path of the offending field, such as
// "drives[0].idC0" or "drives[1].replacement". The lambda turns each case's name into the gtest
// parameter name.
INSTANTIATE_TEST_SUITE_P(
    Errors, BadDescription,
    ::testing::Values(
        BadCase{"NotJson", "{drives", "not valid JSON"},
        BadCase{"RecordNotBoolean", R"({"record": "no"})", "record: must be true or false"},
        BadCase{"MisspeltField", R"({"drives": [{"adapter": 0, "target": 1, "revison": "1.00"}]})",
                "drives[0]: unknown field \"revison\""},
        BadCase{"NoAddress", R"({"drives": [{"target": 1}]})", "needs \"adapter\" and \"target\""},
        BadCase{"OddHexText", R"({"drives": [{"adapter": 0, "target": 1, "idC0": "5A A5 3"}]})", "drives[0].idC0"},
        BadCase{"FiveIdBytes", R"({"drives": [{"adapter": 0, "target": 1, "id": "01 02 03 04 05"}]})", "must hold 6 bytes"},
        BadCase{"LongRevision", R"({"drives": [{"adapter": 0, "target": 1, "revision": "1.000"}]})", "longer than 4"},
        BadCase{"ShortModel", R"({"drives": [{"adapter": 0, "target": 1, "model": "FKY"}]})", "at least 7"},
        BadCase{"ByteOutOfRange", R"({"drives": [{"adapter": 256, "target": 1}]})", "at most 255"},
        BadCase{"SameAddressTwice", R"({"drives": [{"adapter": 0, "target": 1}, {"adapter": 0, "target": 1}]})",
                "same adapter and target"},
        BadCase{"AdapterNotListed", R"({"adapters": [{}], "drives": [{"adapter": 1, "target": 1}]})",
                "its adapter is not in"},
        BadCase{"UnknownKind", R"({"drives": [{"adapter": 0, "target": 1, "faults": [{"kind": "read"}]}]})",
                "unknown command kind \"read\""},
        BadCase{"ModeWithoutWriteBuffer", R"({"drives": [{"adapter": 0, "target": 1, "faults": [{"kind": "inquiry", "mode": 5}]}]})",
                "only for kind"},
        BadCase{"NthFromOne", R"({"drives": [{"adapter": 0, "target": 1, "faults": [{"nth": 0}]}]})", "counts from 1"},
        BadCase{"StopAtWriteBufferFromOne", R"({"drives": [{"adapter": 0, "target": 1, "stopAtWriteBuffer": 0}]})",
                "drives[0].stopAtWriteBuffer: counts from 1"},
        BadCase{"LongSense", R"({"drives": [{"adapter": 0, "target": 1, "notReadySense": "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}]})",
                "more than 18"},
        BadCase{"InquiryLengthOver96", R"({"drives": [{"adapter": 0, "target": 1, "inquiryLength": 97}]})",
                "drives[0].inquiryLength: must be at most 96"},
        BadCase{"InquiryLengthNegative", R"({"drives": [{"adapter": 0, "target": 1, "inquiryLength": -1}]})",
                "drives[0].inquiryLength"},
        BadCase{"ReplacedAfterAlone", R"({"drives": [{"adapter": 0, "target": 1, "replacedAfter": 3}]})",
                "\"replacedAfter\" and \"replacement\" go together"},
        BadCase{"ReplacementAlone", R"({"drives": [{"adapter": 0, "target": 1, "replacement": {}}]})",
                "\"replacedAfter\" and \"replacement\" go together"},
        BadCase{"ReplacedAfterNotANumber",
                R"({"drives": [{"adapter": 0, "target": 1, "replacedAfter": "soon", "replacement": {}}]})",
                "drives[0].replacedAfter: not a number"},
        BadCase{"ReplacementNotAnObject",
                R"({"drives": [{"adapter": 0, "target": 1, "replacedAfter": 3, "replacement": "DVD"}]})",
                "drives[0].replacement: must be an object"},
        BadCase{"ReplacementWithAnAddress",
                R"({"drives": [{"adapter": 0, "target": 1, "replacedAfter": 3, "replacement": {"target": 2}}]})",
                "drives[0].replacement: has no \"target\""},
        BadCase{"ReplacementReplacedAgain",
                R"({"drives": [{"adapter": 0, "target": 1, "replacedAfter": 3,
                   "replacement": {"replacedAfter": 4, "replacement": {}}}]})",
                "a replacement is not replaced again"},
        BadCase{"ReplacementMisspeltField",
                R"({"drives": [{"adapter": 0, "target": 1, "replacedAfter": 3, "replacement": {"revison": "2.00"}}]})",
                "drives[0].replacement: unknown field \"revison\""},
        BadCase{"ReplacementBadField",
                R"({"drives": [{"adapter": 0, "target": 1, "replacedAfter": 3, "replacement": {"inquiryLength": 200}}]})",
                "drives[0].replacement.inquiryLength: must be at most 96"},
        BadCase{"ReplacementFault",
                R"({"drives": [{"adapter": 0, "target": 1, "replacedAfter": 3,
                   "replacement": {"faults": [{"kind": "read"}]}}]})",
                "drives[0].replacement.faults[0].kind"},
        BadCase{"ReplacementNamedAsAnotherDrive",
                R"({"drives": [{"adapter": 0, "target": 2, "name": "x"},
                   {"adapter": 0, "target": 1, "replacedAfter": 3, "replacement": {"name": "x"}}]})",
                "drives[1].replacement: a second drive named \"x\""},
        BadCase{"DriveNamedAsAReplacement",
                R"({"drives": [{"adapter": 0, "target": 1, "replacedAfter": 3, "replacement": {}},
                   {"adapter": 0, "target": 2, "name": "drive-0-1-replacement"}]})",
                "drives[1]: a second drive named \"drive-0-1-replacement\""},
        BadCase{"NameWithSlash", R"({"drives": [{"adapter": 0, "target": 1, "name": "../x"}]})", "plain file name"}),
    [](const ::testing::TestParamInfo<BadCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace discprog::sim
