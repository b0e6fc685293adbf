// The unit that decides which drives the package may write, on its own: drive sets of simulated
// drives -> which drives are compatible and why, and the check right before a drive's first
// write that the drive at the address is still the drive that qualified.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/program_fixture.h"
#include "tools/record_builder.h"
#include "update/qualify.h"

namespace discprog {
namespace {

using testing::Drives;
using testing::Json;
using testing::OtherMaker;
using testing::PairedDrive;
using testing::Replacement;
using testing::Program;
using testing::SimAspiPort;
using testing::SimDrive;
using testing::With;

PackageInfo WithModel(const std::string& model) {
  PackageInfo info = ShippedPackageInfo();
  SetTextField(info.targetModel, model);
  return info;
}

// Discovery's three passes over the drives of a description, as the window runs them.
struct Rig {
  explicit Rig(const Json& description, const PackageInfo& info = ShippedPackageInfo())
      : program(description, info), aspi(program.aspi), package(program.package) {
    program.StartDriveLayer();
    program.command->LoadAspi();
  }
  // Returns false when discovery ends the program at once.
  bool Discover(int stopAfterCommands = -1) {
    if (stopAfterCommands >= 0) {
      aspi.onCommand = [this, stopAfterCommands](const testing::SentCommand&) {
        if (static_cast<int>(aspi.commands.size()) >= stopAfterCommands) stop.Raise();
      };
    }
    DriveQualifier qualifier(*program.command, package, discovery, stop);
    const auto marked = qualifier.IdentifyDrives();
    if (!qualifier.QualifyDrives(marked)) return true;
    ExpandTransferValues(package.info, package.values);
    return qualifier.ListCompatibleDrives();
  }
  std::vector<DriveVerdict> Verdicts() const {
    std::vector<DriveVerdict> verdicts;
    for (const auto& drive : discovery.drives) verdicts.push_back(drive.verdict);
    return verdicts;
  }

  Program program;
  SimAspiPort& aspi;
  Package& package;
  Discovery discovery;
  StopRequest stop;
};

using V = DriveVerdict;

struct QualifyCase {
  std::string name;
  Json description;
  PackageInfo info = ShippedPackageInfo();
  std::vector<DriveVerdict> verdicts;
  std::vector<std::uint8_t> compatible;
  bool endsProgram = false;
};

void PrintTo(const QualifyCase& c, std::ostream* out) { *out << c.name; }

// Another model of the package's maker: it answers the vendor reads like the package's drive.
Json OtherModelDrive(int target, const Json& fields = Json::object()) {
  return With(With(SimDrive(target), {{"model", "GLZ-596-"}, {"product", "BD-RE GLZ596"}}), fields);
}

std::vector<QualifyCase> QualifyCases() {
  const Json boot = With(SimDrive(1), {{"read0F00", {false, false}}, {"mode", "boot"}});
  return {
      // Outside the model-check group a drive that names another model is passed over, and
      // discovery goes on with the next drive.
      {"AnotherModelBeforeThePackagesDrive", Drives({OtherModelDrive(1), SimDrive(2)}),
       ShippedPackageInfo(), {V::OtherModel, V::Compatible}, {1}},
      {"AnotherModelAfterThePackagesDrive", Drives({SimDrive(1), OtherModelDrive(2)}),
       ShippedPackageInfo(), {V::Compatible, V::OtherModel}, {0}},
      {"AnotherModelNamedInTheVendorQuery",
       Drives({OtherModelDrive(1, {{"modelInVendorQuery", true}})}), ShippedPackageInfo(),
       {V::OtherModel}, {}},
      {"AnotherModelWithPairsOnly",
       Drives({With(PairedDrive(1), {{"model", "GLZ-596-"}}), PairedDrive(2)}), ShippedPackageInfo(),
       {V::OtherModel, V::Compatible}, {1}},
      // A drive that names no model is judged by its other answers, as before.
      {"NoModelNamed", Drives({With(SimDrive(1), {{"model", "        "}})}), ShippedPackageInfo(),
       {V::Compatible}, {0}},
      {"VendorAnswerEndsBeforeTheModel", Drives({OtherModelDrive(1, {{"inquiryLength", 48}})}),
       ShippedPackageInfo(), {V::Compatible}, {0}},
      // The checked group compares 7 characters: the 7th counts, the 8th does not.
      {"CheckedModelDiffersInTheSeventhCharacter", Drives({With(SimDrive(1), {{"model", "LXG-484-"}})}),
       WithModel("LXG-483-"), {V::OtherModel}, {}, true},
      {"CheckedModelDiffersInTheEighthCharacter", Drives({With(SimDrive(1), {{"model", "LXG-483X"}})}),
       WithModel("LXG-483-"), {V::Compatible}, {0}},
      {"VendorReadQualifies", Drives({SimDrive(1)}), ShippedPackageInfo(), {V::Compatible}, {0}},
      {"PairsInItsOwnVendorInquiry", Drives({PairedDrive(1)}), ShippedPackageInfo(),
       {V::Compatible}, {0}},
      // Another drive's pairs in the buffer count for nothing: the short answer leaves zeros.
      {"ShortAnswerAfterPairs", Drives({PairedDrive(1), OtherMaker(2, {{"inquiryLength", 36}})}),
       ShippedPackageInfo(), {V::Compatible, V::NotQualified}, {0}},
      {"ShortAnswerBeforePairs", Drives({OtherMaker(1, {{"inquiryLength", 36}}), PairedDrive(2)}),
       ShippedPackageInfo(), {V::NotQualified, V::Compatible}, {1}},
      {"FailedInquiriesAfterPairs",
       Drives({PairedDrive(1), OtherMaker(2, {{"faults", {{{"kind", "inquiry"}}}}})}),
       ShippedPackageInfo(), {V::Compatible, V::NotQualified}, {0}},
      // An answer of 40 bytes ends inside the pairs: they are not this drive's.
      {"AnswerEndsInsideThePairs",
       Drives({PairedDrive(1), With(PairedDrive(2), {{"inquiryLength", 40}})}),
       ShippedPackageInfo(), {V::Compatible, V::NotQualified}, {0}},
      {"BootModeOnlyForTheDriveThatReportsIt", Drives({boot, OtherMaker(2)}), ShippedPackageInfo(),
       {V::BootMode, V::NotQualified}, {0}},
      {"BootModeBesideTheQualifiedDrive", Drives({SimDrive(1), With(boot, {{"target", 2}})}),
       ShippedPackageInfo(), {V::Compatible, V::BootMode}, {0, 1}},
      // The boot mark counts only in the drive's own answer: a short answer cannot carry it.
      {"BootMarkPastAShortAnswer", Drives({With(boot, {{"inquiryLength", 32}})}),
       ShippedPackageInfo(), {V::NotQualified}, {}},
      {"OtherModelEndsDiscovery",
       Drives({With(SimDrive(1), {{"model", "LXG-483-"}}), With(SimDrive(2), {{"model", "MYH-594-"}}),
               With(SimDrive(3), {{"model", "LXG-483-"}})}),
       WithModel("LXG-483-"), {V::Compatible, V::OtherModel, V::NotReached}, {0}, true},
  };
}

class Qualify : public ::testing::TestWithParam<QualifyCase> {};

TEST_P(Qualify, WhichDrivesAreCompatibleAndWhy) {
  const QualifyCase& c = GetParam();
  Rig rig(c.description, c.info);
  EXPECT_EQ(rig.Discover(), !c.endsProgram);
  EXPECT_EQ(rig.Verdicts(), c.verdicts);
  EXPECT_EQ(rig.discovery.compatibleDrives, c.compatible);
  for (const auto& drive : rig.discovery.drives) {
    const bool compatible = drive.verdict == V::Compatible || drive.verdict == V::BootMode;
    EXPECT_EQ(std::string(VerdictReason(drive.verdict)).empty(), compatible);
  }
}

TEST(Qualify, AnotherModelIsNamedInItsReason) {
  Rig rig(Drives({OtherModelDrive(1), SimDrive(2)}));
  ASSERT_TRUE(rig.Discover());
  EXPECT_EQ(rig.discovery.drives[0].reason, "another model: GLZ-596");
  EXPECT_EQ(rig.discovery.drives[1].reason, "");
}

INSTANTIATE_TEST_SUITE_P(DriveSets, Qualify, ::testing::ValuesIn(QualifyCases()),
                         [](const auto& row) { return row.param.name; });

TEST(Qualify, AStopRequestEndsDiscoveryBetweenDrives) {
  Rig rig(Drives({SimDrive(1), SimDrive(2), SimDrive(3)}));
  // The request comes with the first drive's first INQUIRY.
  rig.Discover(1);
  EXPECT_TRUE(rig.discovery.stopped);
  EXPECT_TRUE(rig.discovery.compatibleDrives.empty());
  for (const auto& c : rig.aspi.commands) EXPECT_EQ(c.target, 1) << "a command after the stop";
}

// --- the check before the first write ---

struct RecheckCase {
  std::string name;
  Json replacement;  // what answers at drive 0's address after discovery; null: the same drive
  bool same;
};

void PrintTo(const RecheckCase& c, std::ostream* out) { *out << c.name; }

class Recheck : public ::testing::TestWithParam<RecheckCase> {};

TEST_P(Recheck, TheDriveAtTheAddressIsStillTheOneThatQualified) {
  const RecheckCase& c = GetParam();
  Json description = Drives({SimDrive(1)});
  std::uint32_t discoveryCommands = 0;
  {
    Rig probe(description);
    probe.Discover();
    discoveryCommands = static_cast<std::uint32_t>(probe.aspi.commands.size());
  }
  if (!c.replacement.is_null()) {
    description["drives"][0]["replacedAfter"] = discoveryCommands;
    description["drives"][0]["replacement"] = c.replacement;
  }
  Rig rig(description);
  ASSERT_TRUE(rig.Discover());
  ASSERT_EQ(rig.discovery.compatibleDrives, std::vector<std::uint8_t>{0});
  EXPECT_EQ(IsStillTheQualifiedDrive(*rig.program.command, rig.discovery, 0, rig.package.info.TargetModelText()),
            c.same);
}

INSTANTIATE_TEST_SUITE_P(
    Replacements, Recheck,
    ::testing::Values(
        RecheckCase{"SameDrive", Json(), true},
        RecheckCase{"SameModelReplugged", Replacement(SimDrive(1, "1.05")), true},
        RecheckCase{"AnotherMaker", Replacement(OtherMaker(1)), false},
        RecheckCase{"SameVendorOtherProduct",
                    Replacement(With(SimDrive(1), {{"product", "DVD-RW FKY486"}})), false},
        RecheckCase{"NotAnOpticalDrive", Replacement(With(SimDrive(1), {{"deviceType", 0}})), false},
        RecheckCase{"NoAnswer", Replacement(With(SimDrive(1), {{"faults", {{{"kind", "inquiry"}}}}})),
                    false},
        RecheckCase{"AnswerTooShortForTheProduct",
                    Replacement(With(SimDrive(1), {{"inquiryLength", 24}})), false},
        // Boot mode does not stand for the vendor and product this address showed.
        RecheckCase{"AnotherMakerInBootMode", Replacement(OtherMaker(1, {{"mode", "boot"}})), false},
        RecheckCase{"SameDriveInBootMode", Replacement(With(SimDrive(1), {{"mode", "boot"}})), true},
        RecheckCase{"AnotherModelUnderTheSameProductText",
                    Replacement(With(SimDrive(1), {{"model", "GLZ-596-"}})), false}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace discprog
