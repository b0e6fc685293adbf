// A drive's revision against the version of its firmware: one scale, no wrap-around, and a
// plain "cannot be compared" where the texts say nothing comparable.
#include <gtest/gtest.h>

#include <string>

#include "update/version_order.h"

namespace discprog {
namespace {

struct OrderCase {
  std::string package;
  std::string drive;
  bool threeDigits;
  VersionOrder order;
};

void PrintTo(const OrderCase& c, std::ostream* out) {
  *out << c.package << " vs drive " << c.drive << (c.threeDigits ? " (three digits)" : "");
}

using O = VersionOrder;

class Versions : public ::testing::TestWithParam<OrderCase> {};

TEST_P(Versions, CompareOnOneScale) {
  const OrderCase& c = GetParam();
  EXPECT_EQ(CompareVersions(VersionFromText(c.package), VersionFromText(c.drive), c.threeDigits), c.order);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Versions,
    ::testing::Values(
        // Three-digit models: hundreds, tens and units.
        OrderCase{"1.01", "1.00", true, O::PackageNewer}, OrderCase{"1.01", "1.01", true, O::Same},
        OrderCase{"1.01", "1.05", true, O::PackageOlder},
        // Another hundreds digit is still a number, not "another version character".
        OrderCase{"1.01", "2.00", true, O::PackageOlder}, OrderCase{"1.01", "3.00", true, O::PackageOlder},
        OrderCase{"2.00", "1.99", true, O::PackageNewer},
        // No wrap-around at 256: 2.56 is above 2.55, and 3.00 above 1.01.
        OrderCase{"2.55", "2.56", true, O::PackageOlder}, OrderCase{"3.00", "1.01", true, O::PackageNewer},
        // Two-digit models: the point is the version character; digits before it count too.
        OrderCase{"1.01", "1.00", false, O::PackageNewer}, OrderCase{"1.01", "2.00", false, O::PackageOlder},
        OrderCase{"2.01", "1.09", false, O::PackageNewer}, OrderCase{"B.05", "B.04", false, O::PackageNewer},
        OrderCase{"B.05", "B.05", false, O::Same},
        // Nothing to compare: the caller decides.
        OrderCase{"1.01", "A.05", false, O::Incomparable}, OrderCase{"1.01", "1-01", false, O::Incomparable},
        OrderCase{"1.01", "1.0A", true, O::Incomparable}, OrderCase{"1.01", "1.0A", false, O::Incomparable},
        OrderCase{"1.01", "BOOT", true, O::Incomparable}, OrderCase{"1.01", "BOOT", false, O::Incomparable},
        OrderCase{"1.01", "", true, O::Incomparable}, OrderCase{"1.01", "A.01", true, O::Incomparable},
        OrderCase{"", "1.00", false, O::Incomparable}));

TEST(VersionDisplay, TextUpToTheFirstZeroWithoutTrailingBlanks) {
  EXPECT_EQ(VersionDisplay(VersionFromText("1.0 ")), "1.0");
  EXPECT_EQ(VersionDisplay(VersionText{'1', 0, '2', '3'}), "1");
  EXPECT_EQ(VersionDisplay(VersionText{'1', 0x1B, 0x9B, '3'}), "1\\x1B\\x9B3");
}

}  // namespace
}  // namespace discprog
