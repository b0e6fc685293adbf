// Which drive may be written, end to end through the window and the procedure against two or
// three simulated drives: a firmware write (WRITE BUFFER, the vendor Udata write) reaches only a
// drive that identified itself as the package's drive by its own answers, or that reports boot
// mode itself; an unattended run skips a current or newer drive and goes on; a drive replaced at
// its address gets nothing; a stop request never cuts a drive's write sequence.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "package/bytes.h"
#include "package/families.h"
#include "tests/program_fixture.h"
#include "tools/record_builder.h"

namespace discprog {
namespace {

using testing::Drives;
using testing::Json;
using testing::OtherMaker;
using testing::PairedDrive;
using testing::Program;
using testing::Replacement;
using testing::SentCommand;
using testing::SimDrive;
using testing::With;

bool IsFirmwareWrite(const SentCommand& c) {
  const bool udataWrite = c.cdb[0] == 0xF3 && c.cdb[1] == 0x0F && c.cdb[2] == 0x85;
  return c.IsWriteBuffer() || udataWrite;
}

// Firmware writes per target.
std::map<int, int> WritesByTarget(const Program& p) {
  std::map<int, int> writes;
  for (const auto& c : p.aspi.commands) {
    if (IsFirmwareWrite(c)) ++writes[c.target];
  }
  return writes;
}

struct Scenario {
  std::string name;
  Json description;
  bool silent = true;
  std::vector<int> written;              // targets that receive firmware writes
  std::vector<std::string> revisions;    // of the drives afterwards, in description order
  int exitCode = 0;
  std::vector<DriveOutcome> outcomes{};  // the report's, in description order; empty: not checked
  PackageInfo info = ShippedPackageInfo();
  std::vector<std::uint8_t> store = MakeDemoImage();
  bool forceYes = false;  // "/y"
};

using O = DriveOutcome;

// Another model of the package's maker: same vendor, same identity answers, another model code.
Json OtherModelDrive(int target) {
  return With(SimDrive(target), {{"model", "GLZ-596-"}, {"product", "BD-RE GLZ596"}});
}

Json BootModeDrive(int target) {
  return With(SimDrive(target), {{"read0F00", {false, false}}, {"mode", "boot"}});
}

// A family E record image that names its version where the simulated drive reads it, checked
// as the family checks a record.
std::vector<std::uint8_t> RecordImage(const std::string& version) {
  DemoImageOptions options;
  options.size = 0xD0000;
  options.udataOffset = 0xC0000;
  options.revision = version;
  auto image = MakeDemoImage(options);
  const std::uint32_t check = FamilyOfModel("FKY-485-")->checkLength;
  const std::uint16_t sum = WordSum16(std::span(image).first(check - 2));
  PutBe16(image, check - 2, static_cast<std::uint16_t>(0x10000u - sum));
  return image;
}

// A record package of one stored record per key, in this order.
std::vector<std::uint8_t> RecordPackage(
    const std::vector<std::pair<std::array<std::uint8_t, 3>, std::string>>& records) {
  std::vector<std::uint8_t> store;
  for (const auto& [key, version] : records) {
    const auto image = RecordImage(version);
    const auto record = tool::MakeRecord(key, image, image, true, version);
    store.insert(store.end(), record.begin(), record.end());
  }
  return store;
}

Scenario WithPackage(Scenario s, const std::vector<std::uint8_t>& store, const std::string& model = "FKY-485-") {
  SetTextField(s.info.targetModel, model);
  s.store = store;
  s.info.imageSize = static_cast<std::uint32_t>(store.size());
  return s;
}

Scenario WithModel(Scenario s, const std::string& model) {
  SetTextField(s.info.targetModel, model);
  return s;
}

Scenario WithYes(Scenario s) {
  s.forceYes = true;
  return s;
}

// Mixes of drives as fleets have them: which drive gets which writes, the revisions after, the
// report's outcomes and the exit code.
std::vector<Scenario> DriveMixes() {
  const Json refusedIdentification = {{"faults", {{{"kind", "inquiry"}, {"control", "0xC0"}}}}};
  const auto records = RecordPackage({{{1, 1, 1}, "1.07"}, {{9, 9, 9}, "1.02"}});
  Json twoAdapters = Drives({With(SimDrive(10), {{"adapter", 0}}), With(SimDrive(2), {{"adapter", 1}})});
  twoAdapters["adapters"] = {{{"maxTargets", 16}}, {{"maxTargets", 4}}};
  return {
      {"AnotherModelAfterThePackagesDrive", Drives({SimDrive(1), OtherModelDrive(2)}), true, {1},
       {"1.01", "1.00"}, 0, {O::Updated, O::Incompatible}},
      {"AnotherModelBeforeThePackagesDrive", Drives({OtherModelDrive(1), SimDrive(2)}), true, {2},
       {"1.00", "1.01"}, 0, {O::Incompatible, O::Updated}},
      // The boot mark skips the questions of its own drive only.
      {"BootModeDriveBesideANewerDrive", Drives({BootModeDrive(1), SimDrive(2, "1.05")}), true, {1},
       {"1.01", "1.05"}, 0, {O::Updated, O::Newer}},
      {"BootModeDriveBesideANewerDriveByHand", Drives({BootModeDrive(1), SimDrive(2, "1.05")}), false,
       {}, {"1.00", "1.05"}, 0, {O::NotReached, O::Declined}},
      // Three-digit models: 2.00 and 3.00 are above 1.01, whatever their first digit.
      {"ThreeDigitDrivesAboveThePackage", Drives({SimDrive(1, "2.00"), SimDrive(2, "3.00")}), true, {},
       {"2.00", "3.00"}, 0, {O::Newer, O::Newer}},
      // A revision that cannot be compared is left unattended, and the run does not say done.
      {"RevisionThatCannotBeCompared", Drives({SimDrive(1, "1.0A"), SimDrive(2, "1.00")}), true, {2},
       {"1.0A", "1.01"}, 5, {O::Declined, O::Updated}},
      WithYes({"RevisionThatCannotBeComparedWithY", Drives({SimDrive(1, "1.0A"), SimDrive(2, "1.00")}),
               true, {1, 2}, {"1.01", "1.01"}, 0, {O::Updated, O::Updated}}),
      // A failed identification read compares this drive's own revision from discovery, not
      // what the drive before it left.
      {"RefusedIdentificationRead",
       Drives({With(SimDrive(1, "1.05"), refusedIdentification), SimDrive(2, "1.00")}), true, {2},
       {"1.05", "1.01"}, 0, {O::Newer, O::Updated}},
      // A checked model's package: another model before its drive ends discovery, with 5.
      WithModel({"CheckedPackageWithTheForeignDriveFirst",
                 Drives({With(SimDrive(1), {{"model", "MYH-594-"}}), With(SimDrive(2), {{"model", "LXG-483-"}})}),
                 true, {}, {"1.00", "1.00"}, 5, {O::Incompatible, O::NotReached}},
                "LXG-483-"),
      // Each drive against its own record's version, on the drive's scale.
      WithPackage({"RecordPackageWithTwoVariants",
                   Drives({With(SimDrive(1, "1.05"), {{"key0F02", "01 01 01"}}),
                           With(SimDrive(2, "1.05"), {{"key0F02", "09 09 09"}})}),
                   true, {1}, {"1.07", "1.05"}, 0, {O::Updated, O::Newer}},
                  records),
      WithPackage({"ThreeDigitRecordPackage", Drives({With(SimDrive(1, "1.00"), {{"key0F02", "01 01 01"}})}),
                   true, {1}, {"1.07"}, 0, {O::Updated}},
                  RecordPackage({{{1, 1, 1}, "1.07"}})),
      // Every adapter is scanned with its own target count.
      {"TwoAdaptersWithOtherTargetCounts", twoAdapters, true, {10, 2}, {"1.01", "1.01"}, 0,
       {O::Updated, O::Updated}},
  };
}

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

const Json kShort = {{"inquiryLength", 36}};
const Json kNoInquiry = {{"faults", {{{"kind", "inquiry"}}}}};

std::vector<Scenario> Scenarios() {
  return {
      {"ShortAnswerAfterThePackagesDrive", Drives({PairedDrive(1), OtherMaker(2, kShort)}), true,
       {1}, {"1.01", "0.90"}, 0},
      {"ShortAnswerBeforeThePackagesDrive", Drives({OtherMaker(1, kShort), PairedDrive(2)}), true,
       {2}, {"0.90", "1.01"}, 0},
      {"ShortAnswerBetweenTwoOfThePackagesDrives",
       Drives({PairedDrive(1), OtherMaker(2, kShort), PairedDrive(3)}), true, {1, 3},
       {"1.01", "0.90", "1.01"}, 0},
      {"EveryInquiryFailsAfterThePackagesDrive", Drives({PairedDrive(1), OtherMaker(2, kNoInquiry)}),
       true, {1}, {"1.01", "0.90"}, 0},
      {"EveryInquiryFailsBeforeThePackagesDrive", Drives({OtherMaker(1, kNoInquiry), PairedDrive(2)}),
       true, {2}, {"0.90", "1.01"}, 0},
      {"VendorReadsRejectedAfterThePackagesDrive", Drives({SimDrive(1), OtherMaker(2)}), true, {1},
       {"1.01", "0.90"}, 0},
      {"VendorReadsRejectedBeforeThePackagesDrive", Drives({OtherMaker(1), SimDrive(2)}), true, {2},
       {"0.90", "1.01"}, 0},
      {"BootModeDriveBesideAnotherMaker",
       Drives({With(SimDrive(1), {{"read0F00", {false, false}}, {"mode", "boot"}}), OtherMaker(2)}),
       true, {1}, {"1.01", "0.90"}, 0},
      {"AnotherMakerBesideABootModeDrive",
       Drives({OtherMaker(1), With(SimDrive(2), {{"read0F00", {false, false}}, {"mode", "boot"}})}),
       true, {2}, {"0.90", "1.01"}, 0},
      // Drives are visited from the end of the list: the current (or newer) last drive is left
      // as it is and the run goes on with the others.
      {"SilentLastDriveCurrent", Drives({SimDrive(1, "1.00"), SimDrive(2, "1.01")}), true, {1},
       {"1.01", "1.01"}, 0},
      {"SilentLastDriveNewer", Drives({SimDrive(1, "1.00"), SimDrive(2, "1.05")}), true, {1},
       {"1.01", "1.05"}, 0},
      {"SilentEveryDriveCurrent", Drives({SimDrive(1, "1.01"), SimDrive(2, "1.01")}), true, {},
       {"1.01", "1.01"}, 0},
      // By hand, No to the question ends the run: nothing else is written.
      {"ByHandNoEndsTheRun", Drives({SimDrive(1, "1.00"), SimDrive(2, "1.01")}), false, {},
       {"1.00", "1.01"}, 0},
  };
}

class WhichDrive : public ::testing::TestWithParam<Scenario> {};

TEST_P(WhichDrive, OnlyThePackagesDrivesAreWritten) {
  const Scenario& s = GetParam();
  Program p(s.description, s.info, s.store);
  p.shell.silentMode = s.silent ? 1 : 0;
  p.shell.forceYes = s.forceYes ? 1 : 0;
  p.shell.hideMainForm = 1;
  p.Start();
  if (!p.app.terminated) p.form->RunHidden();

  for (const auto& [target, writes] : WritesByTarget(p)) {
    EXPECT_NE(std::find(s.written.begin(), s.written.end(), target), s.written.end())
        << writes << " firmware writes reached target " << target;
  }
  for (int target : s.written) {
    EXPECT_GT(WritesByTarget(p)[target], 0) << "target " << target << " was not written";
  }
  for (std::size_t k = 0; k < s.revisions.size(); ++k) {
    EXPECT_EQ(p.drive(k).revision(), s.revisions[k]) << "drive " << k;
  }
  EXPECT_EQ(p.shell.ErrorLevel, s.exitCode);
  EXPECT_TRUE(p.app.terminated);
  if (!s.outcomes.empty()) {
    ASSERT_EQ(p.shell.record.drives.size(), s.outcomes.size());
    for (std::size_t k = 0; k < s.outcomes.size(); ++k) {
      EXPECT_EQ(OutcomeName(p.shell.record.drives[k].outcome), std::string(OutcomeName(s.outcomes[k])))
          << "drive " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Trust, WhichDrive, ::testing::ValuesIn(Scenarios()),
                         [](const auto& row) { return row.param.name; });
INSTANTIATE_TEST_SUITE_P(Mixes, WhichDrive, ::testing::ValuesIn(DriveMixes()),
                         [](const auto& row) { return row.param.name; });

// The SCSI commands that discovery sends to the drive at target 1 of this description.
std::uint32_t DiscoveryCommandsTo(const Json& description, int target) {
  Program p(description);
  p.Start();
  std::uint32_t n = 0;
  for (const auto& c : p.aspi.commands) n += c.target == target ? 1u : 0u;
  return n;
}

TEST(Trust, ADriveReplacedAfterDiscoveryGetsNothingAndTheRunEndsWithFive) {
  // Identical drives at targets 1 and 2; the one at target 1 is swapped for another maker's
  // drive right after discovery, before the update reaches it (the last drive goes first).
  Json description = Drives({SimDrive(1, "1.00"), SimDrive(2, "1.00")});
  const std::uint32_t discovery = DiscoveryCommandsTo(description, 1);
  ASSERT_GT(discovery, 0u);
  description["drives"][0]["replacedAfter"] = discovery;
  description["drives"][0]["replacement"] = Replacement(OtherMaker(1, {{"read0F00", {true, true}}}));
  Program p(description);
  p.shell.silentMode = 1;
  p.shell.hideMainForm = 1;
  p.Start();
  p.form->RunHidden();

  const auto writes = WritesByTarget(p);
  EXPECT_EQ(writes.count(1), 0u) << "the replacement received firmware writes";
  EXPECT_GT(writes.count(2), 0u);
  EXPECT_EQ(p.drive(1).revision(), "1.01");
  EXPECT_EQ(p.shell.ErrorLevel, 5);
  ASSERT_FALSE(p.host.reports.empty());
  EXPECT_EQ(p.host.reports.back().second, kDriveChangedText);
}

TEST(Trust, AReplugOfTheSameModelIsStillWritten) {
  // The same vendor and product at the address after discovery: still the package's drive.
  Json description = Drives({SimDrive(1, "1.00")});
  const std::uint32_t discovery = DiscoveryCommandsTo(description, 1);
  description["drives"][0]["replacedAfter"] = discovery;
  description["drives"][0]["replacement"] = Replacement(SimDrive(1, "1.00"));
  Program p(description);
  p.shell.silentMode = 1;
  p.shell.hideMainForm = 1;
  p.Start();
  p.form->RunHidden();
  EXPECT_GT(WritesByTarget(p).count(1), 0u);
  EXPECT_EQ(p.shell.ErrorLevel, 0);
}

TEST(Trust, AReplugIntoAnotherMakersBootLoaderGetsNothing) {
  // After discovery the address answers with another maker's drive in its own boot loader: a
  // boot mark does not stand for the drive that qualified there.
  Json description = Drives({SimDrive(1, "1.00")});
  const std::uint32_t discovery = DiscoveryCommandsTo(description, 1);
  description["drives"][0]["replacedAfter"] = discovery;
  description["drives"][0]["replacement"] = Replacement(OtherMaker(1, {{"mode", "boot"}}));
  Program p(description);
  p.shell.silentMode = 1;
  p.shell.hideMainForm = 1;
  // Its "BOOT" revision cannot be compared: "/y" lets the cycle go on to the check before the
  // first write.
  p.shell.forceYes = 1;
  p.Start();
  p.form->RunHidden();
  EXPECT_TRUE(WritesByTarget(p).empty()) << "the boot loader received firmware writes";
  EXPECT_EQ(p.shell.ErrorLevel, 5);
  ASSERT_EQ(p.shell.record.drives.size(), 1u);
  EXPECT_EQ(p.shell.record.drives[0].outcome, DriveOutcome::Failed);
  EXPECT_EQ(p.shell.record.drives[0].message, kDriveChangedText);
}

// --- stop requests ---

TEST(Trust, AStopDuringAWriteSequenceLetsTheCycleEndThenStopsBeforeTheNextDrive) {
  Program p(Drives({SimDrive(1, "1.00"), SimDrive(2, "1.00")}));
  p.shell.silentMode = 1;
  p.shell.hideMainForm = 1;
  p.Start();
  // The signal arrives at the drive's third WRITE BUFFER.
  int writeBuffers = 0;
  p.aspi.onCommand = [&](const SentCommand& c) {
    if (c.IsWriteBuffer() && ++writeBuffers == 3) p.shell.stop.Raise();
  };
  p.form->RunHidden();

  // The last drive (target 2) got its whole sequence and was saved; target 1 got nothing.
  const auto writes = WritesByTarget(p);
  EXPECT_EQ(writes.count(1), 0u);
  EXPECT_EQ(p.drive(1).revision(), "1.01");
  EXPECT_EQ(p.drive(0).revision(), "1.00");
  EXPECT_EQ(p.shell.ErrorLevel, 5) << "a compatible drive was left not updated";
  EXPECT_EQ(p.app.shutdownHolds, (std::vector<bool>{true, false}));
  EXPECT_TRUE(p.app.terminated);
}

TEST(Trust, AStopDuringTheReadinessWaitEndsTheWaitUnconfirmed) {
  // A drive that reports UNIT ATTENTION for far longer than the test runs.
  Program p(Drives({With(SimDrive(1, "1.00"), {{"unitAttentionAfterSave", 1000000}})}));
  p.shell.silentMode = 1;
  p.shell.hideMainForm = 1;
  p.Start();
  int testUnitReady = 0;
  p.aspi.onCommand = [&](const SentCommand& c) {
    if (c.opcode() == 0x00 && ++testUnitReady == 5) p.shell.stop.Raise();
  };
  p.form->RunHidden();
  EXPECT_EQ(testUnitReady, 5) << "the wait went on after the stop request";
  EXPECT_EQ(p.shell.ErrorLevel, 5);
  EXPECT_EQ(p.state().statusText, kNotConfirmedText);
}

TEST(Trust, AStopAfterTheLastCycleKeepsTheSuccess) {
  // A window run: the stop comes after the last drive is done; no restart question follows.
  Program p(Drives({SimDrive(1, "1.00")}));
  p.Start();
  bool waited = false;
  p.aspi.onCommand = [&](const SentCommand& c) {
    waited = waited || c.opcode() == 0x00;
    if (waited && c.opcode() == 0x12) p.shell.stop.Raise();  // the identification afterwards
  };
  p.form->bbFlashClick();
  EXPECT_EQ(p.drive(0).revision(), "1.01");
  EXPECT_EQ(p.shell.ErrorLevel, 0);
  EXPECT_TRUE(p.app.boxes.empty()) << "no restart question after a stop request";
  EXPECT_TRUE(p.host.events.empty());
}

TEST(Trust, AQuestionThatAStopRequestEndedIsNoRefusal) {
  // By hand, the same-version question is up when the request comes: the prompt ends with No,
  // which is nobody's decision, so the drive counts as left not updated.
  Program p(Drives({SimDrive(1, "1.01")}));
  p.Start();
  p.aspi.onCommand = [&](const SentCommand&) { p.shell.stop.Raise(); };
  p.form->bbFlashClick();
  ASSERT_EQ(p.app.boxes.size(), 1u);
  EXPECT_EQ(p.app.boxes[0].text, "The FW is the same as previous one. Do you want to continue?");
  EXPECT_TRUE(WritesByTarget(p).empty());
  EXPECT_EQ(p.shell.ErrorLevel, 5);
}

TEST(Trust, AStopBeforeTheHiddenUpdateStartsEndsWithFive) {
  Program p(Drives({SimDrive(1, "1.00")}));
  p.shell.silentMode = 1;
  p.shell.hideMainForm = 1;
  p.Start();
  p.shell.stop.Raise();
  p.form->RunHidden();
  EXPECT_TRUE(WritesByTarget(p).empty());
  EXPECT_EQ(p.shell.ErrorLevel, 5);
}

TEST(Trust, AStopDuringDiscoveryOfAHiddenRunEndsWithFive) {
  Program p(Drives({SimDrive(1, "1.00"), SimDrive(2, "1.00")}));
  p.shell.silentMode = 1;
  p.shell.hideMainForm = 1;
  p.aspi.onCommand = [&](const SentCommand&) { p.shell.stop.Raise(); };
  p.Start();
  EXPECT_TRUE(p.form->discovery.stopped);
  EXPECT_TRUE(p.app.terminated);
  EXPECT_TRUE(WritesByTarget(p).empty());
  EXPECT_EQ(p.shell.ErrorLevel, 5);
}

// --- hidden runs that must not start ---

TEST(Trust, HiddenRunWithUpdateDisabledReportsWhyAndEndsWithFive) {
  PackageInfo info = ShippedPackageInfo();
  SetTextField(info.firmwareVersion, "");
  Program p(Drives({SimDrive(1, "1.00")}), info);
  p.shell.silentMode = 1;
  p.shell.hideMainForm = 1;
  p.Start();
  ASSERT_FALSE(p.state().updateEnabled);
  p.form->RunHidden();
  EXPECT_TRUE(WritesByTarget(p).empty());
  EXPECT_EQ(p.shell.ErrorLevel, 5);
  ASSERT_EQ(p.host.reports.size(), 1u);
  EXPECT_EQ(p.host.reports[0].second, kUpdateDisabledText);
}

TEST(Trust, FifthVersionClickDuringAnUpdateDoesNotEnableUpdate) {
  Program p(Drives({SimDrive(1, "1.00")}));
  p.Start();
  bool enabledDuringUpdate = false;
  int writeBuffers = 0;
  p.aspi.onCommand = [&](const SentCommand& c) {
    if (!c.IsWriteBuffer() || ++writeBuffers != 2) return;
    for (int k = 0; k < 5; ++k) p.form->eUpdateClick();
    enabledDuringUpdate = p.state().updateEnabled;
  };
  p.form->bbFlashClick();
  EXPECT_GT(writeBuffers, 2);
  EXPECT_FALSE(enabledDuringUpdate);
}

TEST(Trust, DiscoveryEndingAtOnceAfterAListedDriveDoesNotReportSuccess) {
  // A model of the checked group: the first drive is the package's, the second qualifies but
  // reports another model, which ends the program during discovery.
  PackageInfo info = ShippedPackageInfo();
  SetTextField(info.targetModel, "LXG-483-");
  Program p(Drives({With(SimDrive(1), {{"model", "LXG-483-"}}),
                    With(SimDrive(2), {{"model", "MYH-594-"}})}),
            info);
  p.shell.silentMode = 1;
  p.shell.hideMainForm = 1;
  p.Start();
  EXPECT_TRUE(p.app.terminated);
  EXPECT_TRUE(WritesByTarget(p).empty());
  EXPECT_EQ(p.shell.ErrorLevel, 5);
}

}  // namespace
}  // namespace discprog
