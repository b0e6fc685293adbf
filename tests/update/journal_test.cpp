// The journal of update cycles: its text, and a run cut in the middle of a drive's update that
// the next run finishes, whatever the half-written drive reports then.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/families.h"
#include "tests/program_fixture.h"
#include "update/journal.h"

namespace discprog {
namespace {

using testing::Drives;
using testing::Json;
using testing::Program;
using testing::SimDrive;
using testing::With;

// Every entry built here has the same product, revisions and other fields, and only the address
// and the done flag differ. The fifth value, "FKY-485-", is the model that FamilyE() below looks
// up, so entries built here match the journal that family writes.
JournalEntry Entry(const std::string& address, bool done) {
  return {address, "SIMDRIVE", "DVD-RW FKY485", "1.00", "FKY-485-", "1.01", "ab12", "E",
          "2026-12-13T10:00:00Z", done};
}

TEST(JournalText, ReadsBackWhatItWrites) {
  // One entry is unfinished and one is done. The product of the second holds a quote, a backslash
  // and a tab, so the text must escape each of them for ParseJournal to give back entries equal to
  // the ones written.
  std::vector<JournalEntry> entries = {Entry("/dev/sr0", false), Entry("aspi 0:1:0", true)};
  entries[1].product = "quote \" backslash \\ tab \t";
  std::string why;
  const auto read = ParseJournal(JournalText(entries), why);
  ASSERT_TRUE(read) << why;
  EXPECT_EQ(*read, entries);
  // An empty list must come back as a present but empty result, not as a failure. The dereference
  // relies on that.
  EXPECT_TRUE(ParseJournal(JournalText({}), why)->empty());
}

TEST(JournalText, AnythingElseIsNoJournal) {
  const std::string good = JournalText({Entry("/dev/sr0", false)});
  // Each input must be refused: empty text, an unclosed brace, a bare array, schema 2, a missing
  // schema, the good text cut in half, the good text with a trailing character, a done flag that
  // is a number, and a member 100 levels deep. The deep member is refused even though it sits in a
  // member the parser would otherwise pass over.
  for (const std::string& bad : {std::string(""), std::string("{"), std::string("[]"),
                                std::string("{\"schema\": 2, \"entries\": []}"),
                                std::string("{\"entries\": []}"),
                                good.substr(0, good.size() / 2), good + "x",
                                std::string("{\"schema\": 1, \"entries\": [{\"done\": 1}]}"),
                                std::string("{\"schema\": 1, \"x\": ") + std::string(100, '[') +
                                    std::string(100, ']') + ", \"entries\": []}"}) {
    std::string why;
    // Only the first 60 characters are printed, so the deeply nested case stays readable in a
    // failure message. Every refusal must also fill in a reason.
    EXPECT_FALSE(ParseJournal(bad, why)) << bad.substr(0, 60);
    EXPECT_NE(why, "") << bad.substr(0, 60);
  }
  // Members it does not know are passed over.
  std::string why;
  // Unknown members hold an object, an array, true, null and an exponent number, at the top and
  // inside an entry. The entry has only an address and a done flag, and it is still accepted.
  const auto read = ParseJournal("{\"schema\": 1, \"note\": {\"a\": [1, true, null]}, \"entries\": "
                                 "[{\"address\": \"x\", \"extra\": 2.5e3, \"done\": true}]}",
                                 why);
  ASSERT_TRUE(read) << why;
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].address, "x");
  EXPECT_TRUE((*read)[0].done);
}

// The package of a family: its first model, the default demo image.
PackageInfo FamilyPackage(const ModelFamily& family) {
  // The target model is the family's first model. packageFlags is set to 1 only for families with
  // udataWrite; otherwise the shipped value stays.
  PackageInfo info = ShippedPackageInfo();
  SetTextField(info.targetModel, std::string(family.models[0]));
  if (family.udataWrite) info.packageFlags = 1;
  return info;
}

// A simulated drive at target 1 reporting the given revision, with its model replaced by the
// family's first model. The default empty faults array injects nothing.
Json FamilyDrive(const ModelFamily& family, const std::string& revision, Json faults = Json::array()) {
  return With(SimDrive(1, revision), {{"model", std::string(family.models[0])}, {"faults", std::move(faults)}});
}

// What the drive must hold after a whole update of the demo image: the main part from the
// image's start, then the tail part; family F the blocks of the image's length.
std::vector<std::uint8_t> ExpectedImage(const ModelFamily& family, const PackageInfo& info) {
  // The demo image is copied into a zeroed store of kStoreSize bytes, so any byte past the image
  // reads as zero.
  const std::vector<std::uint8_t> image = MakeDemoImage();
  std::vector<std::uint8_t> store(kStoreSize, 0);
  std::copy(image.begin(), image.end(), store.begin());
  const auto at = [&](std::uint32_t k) { return store.begin() + static_cast<std::ptrdiff_t>(k); };
  // Own-sequence families write only whole chunks: the image size is rounded down to a multiple of
  // chunkSize. For example, imageSize 1000 with chunkSize 256 expects the first 768 bytes.
  if (family.ownSequence) {
    const std::uint32_t chunk = info.chunkSize;
    return {store.begin(), at(info.imageSize / chunk * chunk)};
  }
  std::vector<std::uint8_t> expected(store.begin(), at(family.mainLength));
  // A tailEnd of 0 means the family has no tail part, so only the main part from offset 0 to
  // mainLength is expected.
  if (family.tailEnd != 0) expected.insert(expected.end(), at(family.tailStart), at(family.tailEnd));
  return expected;
}

// What the drive reports on the run after a cut, set up in the loop below.
enum class AfterCut { Keep, Commit, Boot };

struct RunResult {
  int exitCode;
  std::string journal;
  // The number of WRITE BUFFER commands the run sent, which drives how many cut points are tried.
  std::size_t writeBuffers;
};

// One unattended run of the family's package over the drive, starting from journal.
RunResult Unattended(const ModelFamily& family, const Json& drive, const std::string& journal,
               Program** keep = nullptr) {
  // The image is built once. The Program is kept in a static so that the pointer handed out
  // through keep stays valid after the return; each call resets it first, so that pointer lasts
  // only until the next call.
  static const std::vector<std::uint8_t> image = MakeDemoImage();
  static std::unique_ptr<Program> last;
  last.reset();
  last = std::make_unique<Program>(Drives({drive}), FamilyPackage(family), image);
  Program& p = *last;
  p.host.journal = journal;
  // Silent mode and a hidden main form make the run answer everything itself. RunHidden is called
  // only if Start has not already ended the application.
  p.shell.silentMode = 1;
  p.shell.hideMainForm = 1;
  p.Start();
  if (!p.app.terminated) p.form->RunHidden();
  if (keep != nullptr) *keep = &p;
  return {p.shell.ErrorLevel, p.host.journal, p.aspi.WriteBuffers().size()};
}

// The parameter is a family letter, matched against ModelFamily::letter.
class CutMatrix : public ::testing::TestWithParam<char> {};

TEST_P(CutMatrix, ACycleCutAtAnyWriteIsFinishedByTheNextRun) {
  const ModelFamily* family = nullptr;
  for (const ModelFamily& f : ModelFamilies()) {
    // If two families shared a letter, the last one would win. The assert then requires that one
    // was found.
    if (f.letter == GetParam()) family = &f;
  }
  ASSERT_NE(family, nullptr);
  const PackageInfo info = FamilyPackage(*family);
  // An uncut run first counts the WRITE BUFFER commands. More than one is required so that a cut
  // can fall between writes.
  const RunResult whole = Unattended(*family, FamilyDrive(*family, "1.00"), "");
  ASSERT_EQ(whole.exitCode, 0);
  ASSERT_GT(whole.writeBuffers, 1u);
  const auto expected = ExpectedImage(*family, info);
  int cuts = 0;
  for (std::size_t k = 1; k <= whole.writeBuffers; ++k) {
    // The k-th WRITE BUFFER fails: the drive stops there.
    const Json fault = Json::array({{{"kind", "writeBuffer"}, {"nth", k}}});
    const RunResult cut = Unattended(*family, FamilyDrive(*family, "1.00", fault), "");
    ASSERT_EQ(cut.exitCode, 5) << "cut at " << k;
    std::string why;
    const auto entries = ParseJournal(cut.journal, why);
    // A cut run must leave exactly one entry that is not done, and end with exit code 5.
    ASSERT_TRUE(entries && entries->size() == 1 && !(*entries)[0].done) << "cut at " << k << ": " << cut.journal;
    for (const AfterCut after : {AfterCut::Keep, AfterCut::Commit, AfterCut::Boot}) {
      // What the drive says now: its old firmware, the package's revision of a half-written
      // image, or its boot loader.
      Json drive = FamilyDrive(*family, after == AfterCut::Keep ? "1.00" : "1.01");
      // Boot mode with both read0F00 answers false. The run must still resume the drive from the
      // journal and finish it.
      if (after == AfterCut::Boot) drive = With(drive, {{"mode", "boot"}, {"read0F00", {false, false}}});
      Program* p = nullptr;
      // The cut run's journal seeds this run, and p receives the Program kept in Unattended's
      // static.
      const RunResult next = Unattended(*family, drive, cut.journal, &p);
      const std::string where = "cut at " + std::to_string(k) + ", " +
                                (after == AfterCut::Keep ? "keep" : after == AfterCut::Commit ? "commit" : "boot");
      ASSERT_EQ(next.exitCode, 0) << where;
      // saves() is checked for emptiness first so that back() is valid. The last save must be the
      // whole expected image.
      ASSERT_FALSE(p->drive(0).saves().empty()) << where;
      EXPECT_TRUE(p->drive(0).saves().back().image == expected) << where << ": not the package's image";
      EXPECT_EQ(p->drive(0).revision(), "1.01") << where;
      ASSERT_EQ(p->shell.record.drives.size(), 1u);
      EXPECT_TRUE(p->shell.record.drives[0].resumed) << where;
      EXPECT_EQ(p->shell.record.drives[0].outcome, DriveOutcome::Updated) << where;
      const auto after2 = ParseJournal(next.journal, why);
      // After a finished resume, the same single entry must now be marked done.
      ASSERT_TRUE(after2 && after2->size() == 1 && (*after2)[0].done) << where << ": " << next.journal;
      ++cuts;
    }
  }
  // Three continuations per cut point. For example, 12 WRITE BUFFERs give 36 finished runs.
  EXPECT_EQ(cuts, static_cast<int>(whole.writeBuffers) * 3);
}

// Seven families; each instance is named by its letter.
INSTANTIATE_TEST_SUITE_P(Families, CutMatrix, ::testing::Values('A', 'B', 'C', 'D', 'E', 'F', 'G'),
                         [](const auto& row) { return std::string(1, row.param); });

// The dereference assumes FamilyOfModel finds the model.
const ModelFamily& FamilyE() { return *FamilyOfModel("FKY-485-"); }

TEST(Journal, ACompletedCycleIsNotWrittenAgain) {
  const RunResult first = Unattended(FamilyE(), FamilyDrive(FamilyE(), "1.00"), "");
  ASSERT_EQ(first.exitCode, 0);
  Program* p = nullptr;
  // The journal from a finished run meets a drive already at 1.01. No WRITE BUFFER is sent, the
  // outcome is Current, and the drive is not counted as resumed.
  const RunResult next = Unattended(FamilyE(), FamilyDrive(FamilyE(), "1.01"), first.journal, &p);
  EXPECT_EQ(next.exitCode, 0);
  EXPECT_EQ(next.writeBuffers, 0u);
  EXPECT_EQ(p->shell.record.drives[0].outcome, DriveOutcome::Current);
  EXPECT_FALSE(p->shell.record.drives[0].resumed);
}

TEST(Journal, AnotherDriveAtTheAddressOrAnotherPackageIsNotResumed) {
  // The cut falls at the third WRITE BUFFER.
  const Json fault = Json::array({{{"kind", "writeBuffer"}, {"nth", 3}}});
  const RunResult cut = Unattended(FamilyE(), FamilyDrive(FamilyE(), "1.00", fault), "");
  ASSERT_EQ(cut.exitCode, 5);
  // Another product at that address now, at the package's version: it is current.
  Program* p = nullptr;
  // The product differs from the one the entry records, so the entry is not applied to this drive.
  Unattended(FamilyE(), With(FamilyDrive(FamilyE(), "1.01"), {{"product", "DVD-RW FKY485B"}}), cut.journal, &p);
  EXPECT_FALSE(p->shell.record.drives[0].resumed);
  EXPECT_EQ(p->shell.record.drives[0].outcome, DriveOutcome::Current);
  // The package of another model keeps the entry as it is.
  const ModelFamily& b = *FamilyOfModel("GYB-634-");
  // A package for model GYB-634- runs with the same journal. The FKY-485- entry stays first and
  // still not done, beside a second entry.
  const RunResult other = Unattended(b, FamilyDrive(b, "1.00"), cut.journal, &p);
  std::string why;
  const auto entries = ParseJournal(other.journal, why);
  ASSERT_TRUE(entries) << why;
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].model, "FKY-485-");
  EXPECT_FALSE((*entries)[0].done);
}

TEST(Journal, ByHandTheResumeIsSaidAndNoVersionQuestionAsked) {
  const Json fault = Json::array({{{"kind", "writeBuffer"}, {"nth", 3}}});
  const RunResult cut = Unattended(FamilyE(), FamilyDrive(FamilyE(), "1.00", fault), "");
  // The Program is built without the image argument that Unattended passes. The drive reports
  // 1.01, the package's own revision, which by hand would normally bring the "same version"
  // question.
  Program p(Drives({FamilyDrive(FamilyE(), "1.01")}), FamilyPackage(FamilyE()));
  p.host.journal = cut.journal;
  p.Start();
  p.form->bbFlashClick();
  ASSERT_FALSE(p.app.boxes.empty());
  // The first box must be the resume text, and no box may contain "The FW is", so the version
  // question is skipped. One save and exit code 0 follow.
  EXPECT_EQ(p.app.boxes[0].text, kResumeText);
  for (const auto& box : p.app.boxes) EXPECT_EQ(box.text.find("The FW is"), std::string::npos) << box.text;
  EXPECT_EQ(p.drive(0).saves().size(), 1u);
  EXPECT_EQ(p.shell.ErrorLevel, 0);
}

TEST(Journal, ADryRunPlansTheResumeAndWritesNoJournal) {
  const Json fault = Json::array({{{"kind", "writeBuffer"}, {"nth", 3}}});
  const RunResult cut = Unattended(FamilyE(), FamilyDrive(FamilyE(), "1.00", fault), "");
  Program p(Drives({FamilyDrive(FamilyE(), "1.01")}), FamilyPackage(FamilyE()));
  p.host.journal = cut.journal;
  // checkOnly makes a dry run. The plan must be WouldUpdate, marked resumed, with a reason
  // mentioning "did not complete", while no journal write and no WRITE BUFFER happen.
  p.shell.checkOnly = 1;
  p.shell.silentMode = 1;
  p.shell.hideMainForm = 1;
  p.Start();
  p.form->RunHidden();
  const DriveRecord& d = p.shell.record.drives[0];
  EXPECT_EQ(d.outcome, DriveOutcome::WouldUpdate);
  EXPECT_TRUE(d.resumed);
  ASSERT_TRUE(d.reason);
  EXPECT_NE(d.reason->find("did not complete"), std::string::npos) << *d.reason;
  EXPECT_TRUE(p.host.journalWrites.empty());
  EXPECT_TRUE(p.aspi.WriteBuffers().empty());
}

TEST(Journal, AJournalThatCannotBeUsedIsReportedAndTheRunGoesOn) {
  Program p(Drives({FamilyDrive(FamilyE(), "1.00")}), FamilyPackage(FamilyE()));
  // Every journal access fails. The update must still reach 1.01 with exit code 0, and the record
  // must carry "unavailable", also in its JSON text.
  p.host.journalFails = true;
  p.shell.silentMode = 1;
  p.shell.hideMainForm = 1;
  p.Start();
  p.form->RunHidden();
  EXPECT_EQ(p.shell.ErrorLevel, 0);
  EXPECT_EQ(p.drive(0).revision(), "1.01");
  EXPECT_EQ(p.shell.record.journal, std::optional<std::string>("unavailable"));
  EXPECT_NE(RunRecordJson(p.shell.record).find("\"journal\": \"unavailable\""), std::string::npos);
}

}  // namespace
}  // namespace discprog
