// The update procedure through the window, against simulated drives: the cycles in reverse
// order, the questions and their answers, the eject, boot mode, the readiness wait, the second
// identification, the end with its restart question, unattended runs, and the exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/program_fixture.h"

namespace discprog {
namespace {

using testing::Drives;
using testing::Json;
using testing::Program;
using testing::SimDrive;

// Box texts are compared character for character, so their wording, spacing and punctuation must
// stay exactly as written.
const std::string kRestart =
    "Update Successful.\nPlease re-boot your computer and that all unsaved data should be saved "
    "before rebooting the system.";
const std::string kOlder = "The FW is older than previous one. Do you want to continue?";
const std::string kSame = "The FW is the same as previous one. Do you want to continue?";
const std::string kEject = "Firmware updating will start after tray eject.. Do you want to eject?";

// Each key of extra replaces or adds a top-level key of the simulated drive.
Json Drive(int target, const std::string& revision, Json extra = Json::object()) {
  Json d = SimDrive(target, revision);
  for (auto& [k, v] : extra.items()) d[k] = v;
  return d;
}

std::size_t WriteBuffersTo(const Program& p, int target) {
  std::size_t n = 0;
  // Counts only WRITE BUFFER commands sent to the given SCSI target.
  for (const auto& c : p.aspi.commands) n += c.IsWriteBuffer() && c.target == target ? 1u : 0u;
  return n;
}

// Counts commands by opcode across all targets. The tests use 0x1B (START STOP UNIT), 0x00 (TEST
// UNIT READY) and 0x12 (INQUIRY).
std::size_t CommandsOf(const Program& p, std::uint8_t opcode) {
  std::size_t n = 0;
  for (const auto& c : p.aspi.commands) n += c.opcode() == opcode ? 1u : 0u;
  return n;
}

TEST(Procedure, UpdatesTwoDrivesInReverseOrderAndShowsEachNewRevision) {
  // Targets 1 and 2 become list indices 0 and 1. After both updates the compatible count must drop
  // to 0.
  Program p(Drives({Drive(1, "1.00"), Drive(2, "1.00")}));
  p.Start();
  ASSERT_EQ(p.form->discovery.compatibleDrives, (std::vector<std::uint8_t>{0, 1}));
  p.form->bbFlashClick();

  // Drive 1 (the second) first: all its writes come before the first write to drive 0.
  std::vector<int> order;
  for (const auto& c : p.aspi.WriteBuffers()) {
    // Runs of consecutive writes to one target collapse into one element. {2, 1} means target 2
    // received all its writes before target 1 received any.
    if (order.empty() || order.back() != c.target) order.push_back(c.target);
  }
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  EXPECT_EQ(p.drive(0).revision(), "1.01");
  EXPECT_EQ(p.drive(1).revision(), "1.01");
  EXPECT_EQ(p.form->discovery.compatibleCount, 0);

  // After the first cycle the status line says so and the second item shows its new revision;
  // the second cycle sets "Upload..." again.
  const auto& renders = p.view.renders;
  // The first render showing success with item 1 at 1.01. At that moment item 0 still reads 1.00,
  // item 1 is selected and the progress bar is full.
  const auto firstDone = std::find_if(renders.begin(), renders.end(), [](const FormState& s) {
    return s.statusText == "Update Successful" && s.driveItems[1].ends_with("1.01");
  });
  ASSERT_NE(firstDone, renders.end());
  EXPECT_EQ(firstDone->driveItems[0], "SIMDRIVEDVD-RW FKY485   1.00");
  EXPECT_EQ(firstDone->selectedItem, 1);
  EXPECT_EQ(firstDone->progress, firstDone->progressMax);
  EXPECT_TRUE(std::any_of(firstDone, renders.end(), [](const FormState& s) { return s.statusText == "Upload..."; }));
  // In the final state both items show 1.01, item 0 is selected, and the drive list's focus value
  // is 2.
  EXPECT_EQ(p.state().driveItems,
            (std::vector<std::string>{"SIMDRIVEDVD-RW FKY485   1.01", "SIMDRIVEDVD-RW FKY485   1.01"}));
  EXPECT_EQ(p.state().selectedItem, 0);
  EXPECT_EQ(p.state().driveListFocus, 2);
  EXPECT_EQ(p.state().statusText, "Update Successful");

  // The end: the restart question, answered No.
  EXPECT_EQ(p.BoxTexts(), std::vector<std::string>{kRestart});
  EXPECT_EQ(p.app.boxes[0].caption, "Chipburn");
  EXPECT_EQ(p.app.boxes[0].buttons, BoxButtons::YesNo);
  EXPECT_TRUE(p.app.terminated);
  EXPECT_EQ(p.shell.ErrorLevel, 0);
  EXPECT_FALSE(p.state().timer2);
  EXPECT_FALSE(p.state().updateEnabled);
  EXPECT_FALSE(p.state().exitEnabled);
  EXPECT_TRUE(p.host.events.empty()) << "no deletion, no restart";
}

struct QuestionCase {
  std::string name;
  // The drive's revision is compared with the package's "1.01".
  std::string revision;  // the drive's; the package carries "1.01" (three digits)
  bool ejectFirst;
  std::vector<BoxResult> answers;
  std::vector<std::string> questions;  // every box, in order
  // Whether any WRITE BUFFER reached target 1.
  bool written;
  // Whether the system menu is back at the end, as after refusing at the version question.
  bool systemMenu;  // at the end
  std::int32_t exitCode;
};

void PrintTo(const QuestionCase& c, std::ostream* out) { *out << c.name; }

class Questions : public ::testing::TestWithParam<QuestionCase> {};

TEST_P(Questions, AnswersDecideWhatIsWritten) {
  const QuestionCase& c = GetParam();
  PackageInfo info = ShippedPackageInfo();
  // The package's eject setting comes from the case, and the queued answers are consumed in box
  // order.
  info.defaultEjectFirst = c.ejectFirst ? 1u : 0u;
  Program p(Drives({Drive(1, c.revision)}), info);
  p.app.answers = c.answers;
  p.Start();
  p.form->bbFlashClick();
  EXPECT_EQ(p.BoxTexts(), c.questions);
  EXPECT_EQ(WriteBuffersTo(p, 1) != 0, c.written);
  EXPECT_EQ(p.drive(0).saves().size(), c.written ? 1u : 0u);
  // The eject counts only when a write followed, so an eject refused or never reached leaves 0.
  EXPECT_EQ(p.drive(0).ejects(), c.ejectFirst && c.written ? 1u : 0u) << "the eject is sent once";
  EXPECT_EQ(p.state().systemMenu, c.systemMenu);
  EXPECT_TRUE(p.app.terminated);
  EXPECT_EQ(p.shell.ErrorLevel, c.exitCode);
  // Every box, question or not, uses the "Chipburn" caption and the information icon.
  for (const auto& box : p.app.boxes) {
    EXPECT_EQ(box.caption, "Chipburn");
    EXPECT_EQ(box.icon, BoxIcon::Information);
  }
}

// Drive revisions 1.05 and 2.00 are both above 1.01, so both ask kOlder. "1.0A" cannot be compared
// and asks nothing. A refused version question restores the system menu, while a refused eject
// does not. Accepting the restart gives 3010.
INSTANTIATE_TEST_SUITE_P(
    Table, Questions,
    ::testing::Values(
        QuestionCase{"NewerPackageAsksNothing", "1.00", false, {}, {kRestart}, true, false, 0},
        QuestionCase{"OlderAnsweredNo", "1.05", false, {BoxResult::No}, {kOlder}, false, true, 0},
        QuestionCase{"OlderAnsweredYes", "1.05", false, {BoxResult::Yes}, {kOlder, kRestart}, true, false, 0},
        QuestionCase{"SameAnsweredNo", "1.01", false, {BoxResult::No}, {kSame}, false, true, 0},
        QuestionCase{"SameAnsweredYes", "1.01", false, {BoxResult::Yes}, {kSame, kRestart}, true, false, 0},
        // Three-digit models: another hundreds digit is a higher version, not a reason to ask
        // nothing.
        QuestionCase{"HigherHundredsDigitIsOlder", "2.00", false, {BoxResult::No}, {kOlder}, false, true, 0},
        // A revision that cannot be compared: by hand the person has chosen the drive.
        QuestionCase{"RevisionThatCannotBeComparedAsksNothing", "1.0A", false, {}, {kRestart}, true, false, 0},
        QuestionCase{"EjectAnsweredNo", "1.00", true, {BoxResult::No}, {kEject}, false, false, 0},
        QuestionCase{"EjectAnsweredYes", "1.00", true, {BoxResult::Yes}, {kEject, kRestart}, true, false, 0},
        QuestionCase{"OlderYesThenEjectNo", "1.05", true, {BoxResult::Yes, BoxResult::No}, {kOlder, kEject},
                     false, false, 0},
        QuestionCase{"RestartAccepted", "1.00", false, {BoxResult::Yes}, {kRestart}, true, false, 3010}),
    [](const auto& test) { return test.param.name; });

TEST(Procedure, BootModeSkipsTheQuestionsAndTheEjectOfItsOwnDriveOnly) {
  PackageInfo info = ShippedPackageInfo();
  info.defaultEjectFirst = 1;
  // The drive at target 1 is in boot mode at 1.05, which would otherwise ask kOlder; the drive at
  // target 2 is at 1.01.
  Program p(Drives({Drive(1, "1.05", {{"mode", "boot"}}), Drive(2, "1.01")}), info);
  p.Start();
  ASSERT_EQ(p.form->discovery.bootMode, 1);
  // The drive beside it (updated first) is asked about as usual.
  p.app.answers = {BoxResult::Yes, BoxResult::Yes};
  p.form->bbFlashClick();
  // Only the second drive, updated first, asks kSame and kEject. Both drives are still saved, and
  // only one START STOP UNIT is sent.
  EXPECT_EQ(p.BoxTexts(), (std::vector<std::string>{kSame, kEject, kRestart}));
  EXPECT_EQ(p.drive(0).saves().size(), 1u);
  EXPECT_EQ(p.drive(1).saves().size(), 1u);
  EXPECT_EQ(CommandsOf(p, 0x1B), 1u) << "one eject: the drive that is not in boot mode";
}

// A dry run moves no tray: it asks no eject question (a window would show it, an unattended run
// would answer and report it) and sends no START STOP UNIT, though the package ejects first.
TEST(Procedure, ADryRunAsksNoEjectQuestionAndSendsNoStartStopUnit) {
  // Each pass collects both box texts and host reports, so a silent dry run and a windowed one are
  // checked against the same rules.
  for (const bool silent : {true, false}) {
    PackageInfo info = ShippedPackageInfo();
    info.defaultEjectFirst = 1;
    Program p(Drives({Drive(1, "1.00")}), info);
    p.shell.checkOnly = 1;
    p.shell.silentMode = silent ? 1 : 0;
    p.shell.hideMainForm = 1;
    p.Start();
    p.form->RunHidden();
    std::vector<std::string> messages = p.BoxTexts();
    for (const auto& [caption, text] : p.host.reports) messages.push_back(text);
    for (const std::string& message : messages) {
      // The search for "eject" is case-sensitive; kEject's text contains it in lower case.
      EXPECT_EQ(message.find("eject"), std::string::npos) << (silent ? "silent: " : "window: ") << message;
    }
    EXPECT_EQ(CommandsOf(p, 0x1B), 0u) << (silent ? "silent" : "window");
    EXPECT_EQ(p.drive(0).ejects(), 0u) << (silent ? "silent" : "window");
    EXPECT_EQ(WriteBuffersTo(p, 1), 0u) << (silent ? "silent" : "window");
    ASSERT_EQ(p.shell.record.drives.size(), 1u);
    EXPECT_EQ(p.shell.record.drives[0].outcome, DriveOutcome::WouldUpdate) << (silent ? "silent" : "window");
  }
}

TEST(Procedure, RestartAcceptedReleasesTheLibraryBeforeDeletingItThenRestarts) {
  Program p(Drives({Drive(1, "1.00")}));
  p.app.answers = {BoxResult::Yes};
  int releasesAtDeletion = -1;
  // The callback records how many releases the library had when deletion happened. A value of 1
  // means it was released before the file was deleted.
  p.host.onDeleteLibrary = [&] { releasesAtDeletion = p.aspi.releases; };
  p.Start();
  p.form->bbFlashClick();
  EXPECT_EQ(p.shell.ErrorLevel, 3010);
  EXPECT_EQ(p.host.events, (std::vector<std::string>{"delete library", "restart"}));
  EXPECT_EQ(releasesAtDeletion, 1);
  EXPECT_TRUE(p.app.terminated);
}

TEST(Procedure, RestartAcceptedDeletesNoLibraryThatThisRunDidNotLoadFromTheCurrentDirectory) {
  // The version rule loads the library from the system directory: the file in the current
  // directory, if any, is none of this run's business.
  Program p(Drives({Drive(1, "1.00")}));
  // System version 4.0 makes the library load from the system directory path asserted below. Only
  // "restart" follows, with no deletion.
  p.system.version = {4, 0};
  p.app.answers = {BoxResult::Yes};
  p.Start();
  ASSERT_EQ(p.aspi.loadedPaths, std::vector<std::string>{"C:\\WINDOWS\\SYSTEM\\wnaspi32.dll"});
  p.form->bbFlashClick();
  EXPECT_EQ(p.shell.ErrorLevel, 3010);
  EXPECT_EQ(p.host.events, (std::vector<std::string>{"restart"}));
}

TEST(Procedure, UnsupportedModelEndsWithFiveAndTheCloseBoxBack) {
  // A safe-mode model that no family writes: its drive in safe mode is listed all the same.
  PackageInfo info = ShippedPackageInfo();
  // A safe-mode model that no family writes. The drive is still counted compatible, but Update
  // gives one box with an empty caption, no writes, exit code 5 and the system menu back.
  SetTextField(info.targetModel, "BLM-306-");
  Program p(Drives({Drive(1, "1.00", {{"mode", "safe"}})}), info);
  p.Start();
  ASSERT_EQ(p.form->discovery.compatibleCount, 1);
  p.form->bbFlashClick();
  EXPECT_EQ(p.BoxTexts(), std::vector<std::string>{"Not support this Model!\nPlease contact your vendor!"});
  EXPECT_EQ(p.app.boxes[0].caption, "");
  EXPECT_TRUE(p.aspi.WriteBuffers().empty());
  EXPECT_EQ(p.shell.ErrorLevel, 5);
  EXPECT_TRUE(p.state().systemMenu);
  EXPECT_TRUE(p.app.terminated);
}

TEST(Procedure, NothingCompatibleWhenUpdateIsPressed) {
  // Both read0F00 answers false make the drive not match. The box text keeps its trailing space,
  // and the run ends with exit code 0 and no system menu.
  Program p(Drives({Drive(1, "1.00", {{"read0F00", {false, false}}})}));
  p.Start();
  p.form->bbFlashClick();
  EXPECT_EQ(p.BoxTexts(), std::vector<std::string>{"The device does not match with this FW !!! "});
  EXPECT_EQ(p.shell.ErrorLevel, 0);
  EXPECT_FALSE(p.state().systemMenu);
  EXPECT_TRUE(p.app.terminated);
}

struct WaitCase {
  std::string name;
  Json extra;                 // the drive's behaviour after its save
  // With 0, the check instead requires more than 1000 TEST UNIT READYs and a host clock of at
  // least 120000.
  std::size_t testUnitReadies;  // 0: more than one, bounded by the time limit
  std::size_t inquiriesAfterSave;
  // The exact Sleep durations the host must have seen, in order.
  std::vector<std::uint32_t> sleeps;
  std::vector<std::string> boxes;
  std::string item;           // the drive's list item at the end
  std::int32_t exitCode;
  bool systemMenu;
};

void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }

class Completion : public ::testing::TestWithParam<WaitCase> {};

TEST_P(Completion, WaitsForTheDriveAndIdentifiesItAgain) {
  const WaitCase& c = GetParam();
  Program p(Drives({Drive(1, "1.00", c.extra)}));
  p.Start();
  p.form->bbFlashClick();
  std::size_t readies = 0, inquiries = 0;
  bool saved = false;
  for (const auto& command : p.aspi.commands) {
    // The first TEST UNIT READY switches counting on, so only the INQUIRYs sent from then on count
    // as after the save.
    saved = saved || command.opcode() == 0x00;
    readies += command.opcode() == 0x00 ? 1u : 0u;
    inquiries += saved && command.opcode() == 0x12 ? 1u : 0u;
  }
  if (c.testUnitReadies == 0) {
    EXPECT_GT(readies, 1000u);
    EXPECT_GE(p.host.now, 120'000u) << "the wait gave up after two minutes of UNIT ATTENTION";
  } else {
    EXPECT_EQ(readies, c.testUnitReadies);
  }
  EXPECT_EQ(inquiries, c.inquiriesAfterSave);
  EXPECT_EQ(p.host.sleeps, c.sleeps);
  EXPECT_EQ(p.BoxTexts(), c.boxes);
  EXPECT_EQ(p.state().driveItems, std::vector<std::string>{c.item});
  EXPECT_EQ(p.shell.ErrorLevel, c.exitCode);
  EXPECT_EQ(p.state().systemMenu, c.systemMenu);
  EXPECT_TRUE(p.app.terminated);
}

const std::string kOld = "SIMDRIVEDVD-RW FKY485   1.00";
const std::string kNew = "SIMDRIVEDVD-RW FKY485   1.01";
const std::string kFlashMayError = "Flash may error, please close this window and restart your system!";

// NotReadyEndsTheWait stops after one TEST UNIT READY. OneExtraInquiry's first INQUIRY after the
// save fails, which gives one 1000 sleep, two INQUIRYs and an item left at 1.00. NeverAnswersAgain
// sends four INQUIRYs and ends with kFlashMayError, exit code 5 and the system menu.
INSTANTIATE_TEST_SUITE_P(
    Table, Completion,
    ::testing::Values(
        WaitCase{"TwoUnitAttentions", Json::object(), 3, 1, {}, {kRestart}, kNew, 0, false},
        WaitCase{"UnitAttentionForEver", {{"neverReady", true}, {"notReadySense", {{"key", 6}, {"asc", 0x29}, {"ascq", 0}}}},
                 0, 1, {}, {kRestart}, kNew, 0, false},
        WaitCase{"NotReadyEndsTheWait", {{"neverReady", true}, {"unitAttentionAfterSave", 0}}, 1, 1, {}, {kRestart}, kNew, 0, false},
        WaitCase{"OneExtraInquiry", {{"faults", {{{"kind", "inquiry"}, {"afterSave", true}, {"nth", 1}}}}},
                 3, 2, {1000}, {kRestart}, kOld, 0, false},
        WaitCase{"NeverAnswersAgain", {{"faults", {{{"kind", "inquiry"}, {"afterSave", true}, {"noAnswer", true}}}}},
                 3, 4, {1000}, {kFlashMayError}, kOld, 5, true}),
    [](const auto& test) { return test.param.name; });

TEST(Procedure, SilentRunWaitsForNobody) {
  struct Case {
    std::string name;
    std::string revision;
    std::uint8_t ejectFirst;
    std::uint8_t forceYes;
    bool written;
    std::vector<std::string> reports;
  };
  // A silent run shows no box. Its answers appear as host reports: a refused older version adds a
  // second report naming the drive left, and /y is marked in its report. Every case exits 0 with
  // no restart.
  for (const Case& c : {Case{"Newer", "1.00", 0, 0, true, {}},
                        Case{"OlderIsRefused", "1.05", 0, 0, false,
                             {kOlder + " No", "Drive left as it is: SIMDRIVEDVD-RW FKY485   1.05"}},
                        Case{"OlderWithY", "1.05", 0, 1, true, {kOlder + " Yes (/y)"}},
                        Case{"EjectIsAccepted", "1.00", 1, 0, true, {kEject + " Yes"}}}) {
    PackageInfo info = ShippedPackageInfo();
    info.defaultEjectFirst = c.ejectFirst;
    Program p(Drives({Drive(1, c.revision)}), info);
    p.shell.silentMode = 1;
    p.shell.forceYes = c.forceYes;
    p.Start();
    p.form->RunHidden();
    EXPECT_TRUE(p.app.boxes.empty()) << c.name;
    std::vector<std::string> reports;
    for (const auto& [caption, text] : p.host.reports) reports.push_back(text);
    EXPECT_EQ(reports, c.reports) << c.name;
    EXPECT_EQ(p.drive(0).saves().size(), c.written ? 1u : 0u) << c.name;
    EXPECT_EQ(p.drive(0).ejects(), c.written && c.ejectFirst ? 1u : 0u) << c.name;
    EXPECT_EQ(p.shell.ErrorLevel, 0) << c.name;
    EXPECT_TRUE(p.host.events.empty()) << c.name << ": no restart in silent mode";
    EXPECT_TRUE(p.app.terminated) << c.name;
  }
}

TEST(Procedure, SilentFailureIsReportedAndEndsWithFive) {
  // The seventh WRITE BUFFER fails. Exactly one report must follow, no box, and exit code 5.
  Program p(Drives({Drive(1, "1.00", {{"faults", {{{"kind", "writeBuffer"}, {"nth", 7}}}}})}));
  p.shell.silentMode = 1;
  p.Start();
  p.form->RunHidden();
  EXPECT_TRUE(p.app.boxes.empty());
  ASSERT_EQ(p.host.reports.size(), 1u);
  EXPECT_EQ(p.host.reports[0].second, "Error 973!!!\nPlease contact your vendor immediately!");
  EXPECT_EQ(p.shell.ErrorLevel, 5);
}

TEST(Procedure, YAnswersTheVersionQuestionWithAWindowToo) {
  Program p(Drives({Drive(1, "1.01")}));
  // forceYes answers the same-version question even with a window, so only the restart box shows
  // and the drive is saved.
  p.shell.forceYes = 1;
  p.shell.hideMainForm = 1;
  p.Start();
  p.form->RunHidden();
  EXPECT_EQ(p.BoxTexts(), std::vector<std::string>{kRestart}) << "only the restart question shows";
  EXPECT_EQ(p.drive(0).saves().size(), 1u);
}

TEST(Procedure, ClicksDuringACycleNeitherRestartItNorMoveItsCommands) {
  Program p(Drives({Drive(1, "1.00"), Drive(2, "1.00")}));
  p.Start();
  int rounds = 0;
  // On the 40th message pump the test selects list item 0 and presses Update in the middle of the
  // first cycle.
  p.app.onMessages = [&] {
    if (++rounds == 40) {
      p.form->cbDrvChange(0);   // the user picks the other drive
      p.form->bbFlashClick();   // and presses Update again
    }
  };
  const std::size_t pressed = p.aspi.commands.size();
  p.form->bbFlashClick();
  // Every command of the first cycle (drive 1, target 2) went to target 2, then the second
  // cycle's to target 1.
  std::vector<int> targets;
  // Only commands sent after the first press are considered. Targets {2, 1} with no interleaving
  // mean the click neither moved commands to the other drive nor restarted the cycle.
  for (std::size_t k = pressed; k < p.aspi.commands.size(); ++k) {
    const int target = p.aspi.commands[k].target;
    if (targets.empty() || targets.back() != target) targets.push_back(target);
  }
  // More than 40 rounds shows messages were still pumped after the clicks. The single restart box
  // shows the procedure ran once.
  EXPECT_GT(rounds, 40);
  EXPECT_EQ(targets, (std::vector<int>{2, 1}));
  EXPECT_EQ(p.state().driveItems[1], "SIMDRIVEDVD-RW FKY485   1.01");
  EXPECT_EQ(p.drive(0).saves().size(), 1u);
  EXPECT_EQ(p.drive(1).saves().size(), 1u);
  EXPECT_EQ(p.BoxTexts(), std::vector<std::string>{kRestart}) << "the procedure ran once";
}

}  // namespace
}  // namespace discprog
