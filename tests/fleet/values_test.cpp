// The two values the summary judges by: a drive's revision against the package's version, and
// the end of a run (which of two reports of a host is the later).
#include <gtest/gtest.h>

#include <optional>

#include "tools/fleet/report.h"

namespace discprog::fleet {
namespace {

struct RevisionCase {
  const char* a;
  const char* b;
  std::optional<int> order;  // a against b
};

class Revisions : public ::testing::TestWithParam<RevisionCase> {};

TEST_P(Revisions, CompareByDecimalValue) {
  const auto& c = GetParam();
  EXPECT_EQ(CompareRevisions(c.a, c.b), c.order) << '"' << c.a << "\" against \"" << c.b << '"';
  // The same pair the other way round gives the opposite order.
  const std::optional<int> reversed = c.order ? std::optional<int>(-*c.order) : std::nullopt;
  EXPECT_EQ(CompareRevisions(c.b, c.a), reversed) << '"' << c.b << "\" against \"" << c.a << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Table, Revisions,
    ::testing::Values(RevisionCase{"1.00", "1.01", -1}, RevisionCase{"1.01", "1.01", 0},
                      RevisionCase{"1.10", "1.09", 1}, RevisionCase{"1.9", "1.10", 1},  // 1.90 above 1.10
                      RevisionCase{"1.1", "1.10", 0}, RevisionCase{"10.00", "9.99", 1},
                      RevisionCase{"01.00", "1.00", 0}, RevisionCase{"2", "1.99", 1},
                      RevisionCase{"123456789012345678901.5", "123456789012345678901.49", 1},
                      // The drive's revision field is blank padded.
                      RevisionCase{"1.00  ", "1.00", 0}, RevisionCase{"1.0 ", "1.01", -1},
                      // Texts that are no number compare only as equal texts.
                      RevisionCase{"B100", "B100", 0}, RevisionCase{"1.0A", "1.01", std::nullopt},
                      RevisionCase{"BOOT", "1.01", std::nullopt}, RevisionCase{"", "1.00", std::nullopt},
                      RevisionCase{"1.", "1.0", std::nullopt}, RevisionCase{".5", "0.5", std::nullopt},
                      RevisionCase{"1.0.1", "1.0", std::nullopt}, RevisionCase{"-1.00", "1.00", std::nullopt}));

TEST(Instants, ReadUtcTimesWithFractionsAndOffsets) {
  const auto epoch = ParseInstant("1970-01-01T00:00:00Z");
  ASSERT_TRUE(epoch);
  EXPECT_EQ(epoch->seconds, 0);
  // 2000-03-01 is day 11017 after 1970-01-01 (30 years with 7 leap days, then 60 days of 2000).
  const auto march = ParseInstant("2000-03-01T00:00:00Z");
  ASSERT_TRUE(march);
  EXPECT_EQ(march->seconds, 11017LL * 86400);
  const auto fraction = ParseInstant("2026-12-13T15:30:00.25Z");
  const auto whole = ParseInstant("2026-12-13T15:30:00Z");
  ASSERT_TRUE(fraction && whole);
  EXPECT_EQ(fraction->seconds, whole->seconds);
  EXPECT_EQ(fraction->nanoseconds, 250'000'000);
  EXPECT_GT(*fraction, *whole);
  EXPECT_EQ(ParseInstant("2026-12-13T16:30:00+01:00"), whole);
  EXPECT_EQ(ParseInstant("2026-12-13T10:00:00-05:30"), ParseInstant("2026-12-13T15:30:00Z"));
  EXPECT_LT(*ParseInstant("2026-12-13T15:29:59.999Z"), *whole);
  EXPECT_LT(*ParseInstant("2026-12-31T23:59:59Z"), *ParseInstant("2027-01-01T00:00:00Z"));
}

TEST(Instants, RefuseTextsThatAreNoUtcTime) {
  for (const char* text : {"", "2026-12-13", "2026-12-13T15:30:00", "2026-12-13 15:30:00Z", "2026-02-30T10:00:00Z",
                           "2026-13-01T10:00:00Z", "2026-12-13T24:00:00Z", "2026-12-13T15:60:00Z",
                           "2026-12-13T15:30:00.Z", "2026-12-13T15:30:00Zjunk", "2026-12-13T15:30:00+0100",
                           "20261213T153000Z", "yesterday"})
    EXPECT_FALSE(ParseInstant(text)) << '"' << text << '"';
}

}  // namespace
}  // namespace discprog::fleet
