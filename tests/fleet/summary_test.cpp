// The summary over a set of reports: counts, the drives below their package's version, the
// failures, one report per host, unreadable input, the files it finds, and the command's output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/fleet/fleet_fixtures.h"
#include "tools/fleet/summary.h"

namespace discprog::fleet {
namespace {

using fleet_testing::DriveEntry;
using fleet_testing::json;
using fleet_testing::RunReport;
using fleet_testing::UpdatedHost;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Wraps a report as the summary receives it: its file name, its JSON text, and an empty error
// because the read succeeded. Tests that need a mismatched, unreadable or odd file name build the
// Input by hand instead.
Input In(const std::string& file, const json& report) { return {file, report.dump(), {}}; }
// A report collected as the playbook collects it: under its host's name.
Input In(const json& report) { return In(report["host"].get<std::string>() + ".json", report); }

// The summary's clock in these tests: hours after the fixtures' runs.
constexpr Instant kNow{1'797'184'800, 0};  // 2026-12-13T18:00:00Z

// Every test summarises against the fixed kNow. That keeps the "in the future" checks and the
// clock-skew cases the same on every run, whatever the real time is.
Summary At(const std::vector<Input>& inputs) { return Summarise(inputs, kNow); }

// Summary::outcomes is indexed by the enum's underlying value. A new Outcome placed out of order
// would shift every count read here.
std::size_t Count(const Summary& summary, Outcome outcome) {
  return summary.outcomes[static_cast<std::size_t>(outcome)];
}

// The order returned is the summary's own host order. The tests expect that order to be sorted by
// name, for example "pc-check" before "pc-failed".
std::vector<std::string> Hosts(const Summary& summary) {
  std::vector<std::string> hosts;
  for (const auto& host : summary.hosts) hosts.push_back(host.host);
  return hosts;
}

// host:index of each drive line.
std::vector<std::string> Lines(const std::vector<DriveLine>& lines) {
  // Turns each drive line into "host:index", for example "pc-check:0". A whole list can then be
  // compared with ElementsAre in one step.
  std::vector<std::string> names;
  for (const auto& line : lines) names.push_back(line.host + ':' + std::to_string(line.drive.index));
  return names;
}

// A fleet of six hosts, one of each kind of run.
std::vector<Input> Fleet() {
  // Setting "run" to "check" makes this a dry run, so its drive reports wouldUpdate and nothing is
  // written to it.
  json check = RunReport("pc-check", {DriveEntry(0, "wouldUpdate", "1.00")});
  check["run"] = "check";
  // Exit code 5 with no drive in a failed state. The summary must still list this host as a
  // failure and take the message from its last message box.
  json stopped = RunReport("pc-stopped", {DriveEntry(0, "notReached", "1.00")}, 5);
  stopped["messages"] = {{{"caption", "Warning"}, {"text", "Drive left as it is: 0"}, {"answer", "OK"}},
                         {{"caption", "Error"}, {"text", "The run was stopped."}, {"answer", "OK"}}};
  // Seven reports over seven hosts and eight drives. UpdatedHost adds one drive, pc-two adds two,
  // and every other report adds one, which is why the tests below expect 8.
  return {
      In(UpdatedHost("pc-updated")),
      In(RunReport("pc-failed", {DriveEntry(0, "failed", "1.00", nullptr, "Error 973!!!")}, 5)),
      In(RunReport("pc-foreign", {DriveEntry(0, "incompatible", "0.90")})),
      In(RunReport("pc-restart", {DriveEntry(0, "updated", "1.00", "1.01")}, 3010)),
      In(RunReport("pc-two", {DriveEntry(0, "current", "1.01", "1.01"), DriveEntry(1, "newer", "1.02")})),
      In(check),
      In(stopped),
  };
}

// The Fleet: updated counts pc-updated and pc-restart (2). Exit 3010 counts as clean, and no drive
// is declined, so Declined stays 0.
TEST(Summary, CountsDrivesByOutcomeAndListsBelowVersionAndFailures) {
  const Summary summary = At(Fleet());
  // The input order is pc-updated first, yet the hosts come back sorted by name.
  EXPECT_THAT(Hosts(summary), ElementsAre("pc-check", "pc-failed", "pc-foreign", "pc-restart", "pc-stopped",
                                          "pc-two", "pc-updated"));
  EXPECT_EQ(summary.drives, 8u);
  EXPECT_EQ(Count(summary, Outcome::Updated), 2u);
  EXPECT_EQ(Count(summary, Outcome::Current), 1u);
  EXPECT_EQ(Count(summary, Outcome::Newer), 1u);
  EXPECT_EQ(Count(summary, Outcome::WouldUpdate), 1u);
  EXPECT_EQ(Count(summary, Outcome::Declined), 0u);
  EXPECT_EQ(Count(summary, Outcome::NotReached), 1u);
  EXPECT_EQ(Count(summary, Outcome::Failed), 1u);
  EXPECT_EQ(Count(summary, Outcome::Incompatible), 1u);
  // Below 1.01: the dry run's drive, the failed one and the one not reached; not the foreign drive.
  EXPECT_THAT(Lines(summary.below), ElementsAre("pc-check:0", "pc-failed:0", "pc-stopped:0"));
  // Every revision in the Fleet parses as a version, so no drive lands in notComparable.
  EXPECT_TRUE(summary.notComparable.empty());
  // Only two failures: the drive that failed and the stopped run. The foreign drive is
  // incompatible, which is not a failure.
  ASSERT_EQ(summary.failures.size(), 2u);
  EXPECT_EQ(summary.failures[0].host, "pc-failed");
  ASSERT_TRUE(summary.failures[0].drive);
  // The address comes from the DriveEntry fixture. Every drive built at index 0 there gets this
  // same address.
  EXPECT_EQ(summary.failures[0].drive->address, "aspi 0:1:0");
  EXPECT_EQ(summary.failures[0].message, "Error 973!!!");
  // A run that ended with 5 without a failed cycle: the host, no drive, its last message.
  EXPECT_EQ(summary.failures[1].host, "pc-stopped");
  EXPECT_FALSE(summary.failures[1].drive);
  EXPECT_EQ(summary.failures[1].message, "The run was stopped.");
  // One failure anywhere is enough to make the summary's exit code kExitFailures.
  EXPECT_EQ(summary.exitCode, kExitFailures);
}

// The revision read back after the run decides the result, not the outcome's name. pc-a claims
// updated but still reads 1.00 against the package's 1.01. pc-b failed yet reads 1.01.
TEST(Summary, JudgesEachDriveByTheRevisionItIsAtNow) {
  // An update whose drive reads back the old revision is still below; a drive read back at the
  // package's version after a failed cycle is not.
  const Summary summary = At({
      In(RunReport("pc-a", {DriveEntry(0, "updated", "1.00", "1.00")})),
      In(RunReport("pc-b", {DriveEntry(0, "failed", "1.00", "1.01", "Flash may error")}, 5)),
      In(RunReport("pc-c", {DriveEntry(0, "updated", "BOOT", "1.01"), DriveEntry(1, "failed", "BOOT")}, 5)),
  });
  // pc-c drive 0 started at "BOOT" but reads back 1.01, so it is judged at 1.01 and is not below.
  EXPECT_THAT(Lines(summary.below), ElementsAre("pc-a:0"));
  // pc-c drive 1 has only "BOOT" as its revision. That cannot be ordered against a version, so it
  // goes to notComparable rather than below.
  EXPECT_THAT(Lines(summary.notComparable), ElementsAre("pc-c:1"));
}

// Each drive is compared with the version in its own report's package, not with one version for
// the whole fleet.
TEST(Summary, ComparesWithEachReportsOwnPackage) {
  json other = RunReport("pc-other", {DriveEntry(0, "current", "2.00", "2.00")});
  // A different model at version 2.00, with its drive at 2.00, counts as current and is not below.
  other["package"]["model"] = "GLZ-596-";
  other["package"]["version"] = "2.00";
  // 1.50 against this report's package version 2.00 is below, even though 1.50 is above the 1.01
  // the other reports carry.
  json older = RunReport("pc-older", {DriveEntry(0, "declined", "1.50")});
  older["package"]["version"] = "2.00";
  const Summary summary = At({In(other), In(older), In(UpdatedHost("pc-x"))});
  EXPECT_THAT(Lines(summary.below), ElementsAre("pc-older:0"));
  // A declined drive below the version is listed, but it is not a failure, so the exit code stays
  // clean.
  EXPECT_EQ(summary.exitCode, kExitClean);
}

// One row of the duplicate table: a name for the test, two reports of one host, and which of the
// two file names must be the one counted.
struct DuplicateCase {
  const char* name;
  json first;
  json second;
  const char* countedFile;
};

// Works on a copy because the report is taken by value. The shared kFailedRun and kGoodRun stay
// untouched for the other rows.
json Ended(json report, const std::string& started, const std::string& ended) {
  report["started"] = started;
  report["ended"] = ended;
  return report;
}

// The report that a run writes when it has read its options: no end, no exit code, no drive yet.
json NotEnded(json report, const std::string& started) {
  // Clearing the drives and setting both ended and exitCode to null matches a run that has read
  // its options and has not yet touched any drive.
  report["drives"] = json::array();
  report["started"] = started;
  report["ended"] = nullptr;
  report["exitCode"] = nullptr;
  return report;
}

// Parameterised over DuplicateCase, so each table row runs as its own named test.
class Duplicates : public ::testing::TestWithParam<DuplicateCase> {};

// Of two reports of one host the later counts, in whichever order the files come.
TEST_P(Duplicates, CountTheLaterReportOfAHost) {
  const auto& c = GetParam();
  // Each case runs twice, once with the files swapped. The result must not depend on input order,
  // and with equal times the choice must fall to the file name, not to position.
  for (bool swapped : {false, true}) {
    // The file names differ in letter case ("PC-1" and "pc-1"). The two reports must still be
    // taken as the same host.
    std::vector<Input> inputs{In("a/PC-1.json", c.first), In("b/pc-1.json", c.second)};
    if (swapped) std::swap(inputs[0], inputs[1]);
    const Summary summary = At(inputs);
    ASSERT_EQ(summary.hosts.size(), 1u) << swapped;
    EXPECT_EQ(summary.hosts[0].file, c.countedFile) << swapped;
    // The report that loses is kept in superseded, and it names the file that replaced it.
    ASSERT_EQ(summary.superseded.size(), 1u);
    EXPECT_NE(summary.superseded[0].file, c.countedFile);
    EXPECT_EQ(summary.superseded[0].by, c.countedFile);
    // A counted report whose exit code is anything but 0 brings exactly one failure, so either row
    // type is checked by the same line.
    const bool failedCounted = summary.hosts[0].report.exitCode != 0;
    EXPECT_EQ(summary.failures.size(), failedCounted ? 1u : 0u);
    // Only the counted report's drives are counted.
    EXPECT_EQ(summary.drives, summary.hosts[0].report.drives.size());
  }
}

// Exit code 5 with one failed drive, under the upper-case host name.
const json kFailedRun = RunReport("PC-1", {DriveEntry(0, "failed", "1.00", nullptr, "Error 973!!!")}, 5);
// Exit code 0 with one drive updated from 1.00 to 1.01, under the lower-case host name.
const json kGoodRun = RunReport("pc-1", {DriveEntry(0, "updated", "1.00", "1.01")});

// The last lambda turns each row's name into the test's name, so a failing row is reported as, for
// example, Duplicates/Table.Offsets.
INSTANTIATE_TEST_SUITE_P(
    Table, Duplicates,
    ::testing::Values(
        // A retry that succeeded replaces the failure (host names in any letter case).
        DuplicateCase{"RetryLater", Ended(kFailedRun, "2026-12-13T15:00:00Z", "2026-12-13T15:00:05Z"),
                      Ended(kGoodRun, "2026-12-13T16:00:00Z", "2026-12-13T16:00:05Z"), "b/pc-1.json"},
        DuplicateCase{"FailureLater", Ended(kFailedRun, "2026-12-13T17:00:00Z", "2026-12-13T17:00:05Z"),
                      Ended(kGoodRun, "2026-12-13T16:00:00Z", "2026-12-13T16:00:05Z"), "a/PC-1.json"},
        // Ends compared as times, not as texts: 16:30+01:00 is 15:30 UTC.
        DuplicateCase{"Offsets", Ended(kFailedRun, "2026-12-13T15:10:00Z", "2026-12-13T15:20:00Z"),
                      Ended(kGoodRun, "2026-12-13T16:00:00+01:00", "2026-12-13T16:30:00+01:00"), "b/pc-1.json"},
        DuplicateCase{"Fractions", Ended(kFailedRun, "2026-12-13T15:00:00Z", "2026-12-13T15:30:00.5Z"),
                      Ended(kGoodRun, "2026-12-13T15:00:00Z", "2026-12-13T15:30:00Z"), "a/PC-1.json"},
        // The same end: the later start, then the file name that sorts last.
        DuplicateCase{"SameEndLaterStart", Ended(kFailedRun, "2026-12-13T15:29:00Z", "2026-12-13T15:30:00Z"),
                      Ended(kGoodRun, "2026-12-13T15:00:00Z", "2026-12-13T15:30:00Z"), "a/PC-1.json"},
        DuplicateCase{"SameTimes", Ended(kFailedRun, "2026-12-13T15:00:00Z", "2026-12-13T15:30:00Z"),
                      Ended(kGoodRun, "2026-12-13T15:00:00Z", "2026-12-13T15:30:00Z"), "b/pc-1.json"},
        // A time in the future does not make a report the latest; within the clock skew it does.
        DuplicateCase{"FutureEnd", Ended(kFailedRun, "2026-12-13T15:00:00Z", "2026-12-13T15:00:05Z"),
                      Ended(kGoodRun, "2026-12-13T15:00:00Z", "9999-12-31T23:59:59Z"), "a/PC-1.json"},
        DuplicateCase{"FutureStart", Ended(kFailedRun, "2026-12-13T15:00:00Z", "2026-12-13T15:00:05Z"),
                      Ended(kGoodRun, "2026-12-13T18:10:01Z", "2026-12-13T17:59:00Z"), "a/PC-1.json"},
        DuplicateCase{"WithinSkew", Ended(kFailedRun, "2026-12-13T15:00:00Z", "2026-12-13T15:00:05Z"),
                      Ended(kGoodRun, "2026-12-13T18:09:00Z", "2026-12-13T18:09:59Z"), "b/pc-1.json"},
        // A run that did not end counts from its start: it is the latest attempt.
        DuplicateCase{"NotEndedLater", Ended(kGoodRun, "2026-12-13T15:00:00Z", "2026-12-13T15:00:05Z"),
                      NotEnded(kFailedRun, "2026-12-13T15:20:00Z"), "b/pc-1.json"},
        DuplicateCase{"NotEndedEarlier", NotEnded(kFailedRun, "2026-12-13T14:00:00Z"),
                      Ended(kGoodRun, "2026-12-13T15:00:00Z", "2026-12-13T15:00:05Z"), "b/pc-1.json"}),
    [](const auto& test) { return std::string(test.param.name); });

// The exit code has three levels. It is 2 when any input could not be read, even beside a failure.
// Otherwise it is 1 when anything failed or contradicts itself. Otherwise it is 0.
TEST(Summary, ExitCodeSaysWhetherAllWasReadAndWhetherAnythingFailed) {
  const json failed = RunReport("pc-f", {DriveEntry(0, "failed", "1.00", nullptr, "Error 973!!!")}, 5);
  json unknownExit = UpdatedHost("pc-u");
  // Exit code 1 is neither success, 3010 nor 5, so an unexpected code counts as a failure.
  unknownExit["exitCode"] = 1;
  json unverified = UpdatedHost("pc-v");
  // The drive says updated, but verified is false, so the update is not trusted to have taken.
  unverified["drives"][0]["verified"] = false;
  // Exit code 0 while a drive failed is a contradiction, and it counts as a failure.
  const json successBesideFailure =
      RunReport("pc-s", {DriveEntry(0, "failed", "1.00", nullptr, "Error 973!!!")}, 0);
  const json notEnded = NotEnded(RunReport("pc-n", {}), "2026-12-13T15:30:00Z");
  // Each case has a name that is printed when it fails, its inputs, and the exit code expected.
  const struct {
    const char* name;
    std::vector<Input> inputs;
    int exitCode;
  } cases[] = {
      {"clean", {In(UpdatedHost("pc-a")), In(RunReport("pc-r", {}, 3010))}, 0},
      {"no drive anywhere", {In(RunReport("pc-a", {}))}, 0},
      {"failure", {In(UpdatedHost("pc-a")), In(failed)}, 1},
      {"unexpected exit code", {In(unknownExit)}, 1},
      {"an update not verified", {In(UpdatedHost("pc-a")), In(unverified)}, 1},
      {"exit code 0 beside a failed drive", {In(successBesideFailure)}, 1},
      {"a run that did not end", {In(UpdatedHost("pc-a")), In(notEnded)}, 1},
      {"a report that names another host", {In("pc-b.json", UpdatedHost("pc-a"))}, 1},
      {"a report ended in the future", {In(Ended(UpdatedHost("pc-a"), "2026-12-13T15:00:00Z", "2027-01-01T00:00:00Z"))}, 1},
      {"unreadable beside good", {In(UpdatedHost("pc-a")), {"gone.json", std::nullopt, "cannot be opened"}}, 2},
      {"truncated beside a failure", {In(failed), {"t.json", std::string("{\"schema\": 1"), {}}}, 2},
      {"unknown schema", {In(UpdatedHost("pc-a")), {"s.json", std::string(R"({"schema": 9})"), {}}}, 2},
      {"nothing", {}, 2},
  };
  // Each case is summarised on its own, so no case can affect another.
  for (const auto& c : cases) EXPECT_EQ(At(c.inputs).exitCode, c.exitCode) << c.name;
}

// A report counts for the host whose name its file bears: a host that names another in its report
// does not replace that host's report, and is listed with the name it claims.
TEST(Summary, CountsAReportForTheHostItsFileIsNamedAfter) {
  // This host's own report, stored under its own name, with a failed drive.
  const json victim = RunReport("PC-VICTIM", {DriveEntry(0, "failed", "1.00", nullptr, "Error 973!!!")}, 5);
  // Another host's report claims this host's name. It has start and end times far after kNow,
  // which would otherwise make it the latest.
  const json forged = Ended(UpdatedHost("PC-VICTIM"), "9999-12-31T23:59:00Z", "9999-12-31T23:59:59Z");
  // The host is taken from the file name. The second file therefore counts for PC-ATTACKER, and
  // the two reports are never compared as duplicates.
  const Summary summary = At({In("fetched/PC-VICTIM.json", victim), In("fetched/PC-ATTACKER.json", forged)});
  EXPECT_THAT(Hosts(summary), ElementsAre("PC-ATTACKER", "PC-VICTIM"));
  EXPECT_TRUE(summary.superseded.empty());
  // claimedHost is set only when the report names a host other than its file, so it is nullopt for
  // the matching report.
  EXPECT_EQ(summary.hosts[0].claimedHost, "PC-VICTIM");
  EXPECT_EQ(summary.hosts[1].claimedHost, std::nullopt);
  // PC-VICTIM's failure survives because its report was never superseded.
  ASSERT_EQ(summary.failures.size(), 1u);
  EXPECT_EQ(summary.failures[0].host, "PC-VICTIM");
  std::vector<std::string> problems;
  for (const auto& odd : summary.inconsistent) problems.push_back(odd.host + ": " + odd.problem);
  // One line for the name mismatch, then one for each timestamp past kNow, in the order started
  // then ended.
  EXPECT_THAT(problems, ElementsAre("PC-ATTACKER: claims host PC-VICTIM",
                                    "PC-ATTACKER: started 9999-12-31T23:59:00Z is in the future",
                                    "PC-ATTACKER: ended 9999-12-31T23:59:59Z is in the future"));
  EXPECT_EQ(summary.exitCode, kExitFailures);
}

// The file's stem and the report's host match without regard to letter case. They also match when
// one side is the short name and the other is a full name with that short name as its first label.
TEST(Summary, TakesAHostsShortAndFullNameAsTheSame) {
  const struct {
    const char* file;
    const char* claimed;
    bool same;
  } cases[] = {
      {"reports/pc-17.json", "pc-17", true},
      {"reports/PC-17.JSON", "pc-17", true},
      {"reports/pc-17.example.org.json", "pc-17", true},
      {"reports/pc-17.json", "PC-17.Example.Org", true},
      {"C:\\reports\\PC-17.json", "pc-17", true},
      {"reports/pc-17.example.org.json", "pc-17.example.com", false},
      {"reports/pc-17.example.org.json", "pc-170", false},
      {"reports/pc-17.json", "pc-1", false},
      {"reports/pc-17.json", "pc-17x", false},
      {"reports/report.json", "pc-17", false},
  };
  // Each case is summarised on its own. A mismatch both sets claimedHost and raises the exit code
  // to kExitFailures.
  for (const auto& c : cases) {
    const Summary summary = At({In(c.file, UpdatedHost(c.claimed))});
    ASSERT_EQ(summary.hosts.size(), 1u);
    EXPECT_EQ(summary.hosts[0].claimedHost.has_value(), !c.same) << c.file << " " << c.claimed;
    EXPECT_EQ(summary.exitCode, c.same ? kExitClean : kExitFailures) << c.file << " " << c.claimed;
  }
}

// Exit codes 0 and 3010 both say success, so either one beside a failed drive is a contradiction.
// Exit 5 beside a failed drive is consistent and stays out of this list.
TEST(Summary, ListsReportsThatContradictThemselves) {
  // An end an hour before the start.
  json backwards = Ended(UpdatedHost("pc-b"), "2026-12-13T15:00:00Z", "2026-12-13T14:00:00Z");
  const Summary summary = At({
      In(RunReport("pc-a", {DriveEntry(0, "failed", "1.00", nullptr, "Error 973!!!")}, 0)),
      In(backwards),
      In(RunReport("pc-c", {DriveEntry(0, "failed", "1.00", nullptr, "Error 973!!!")}, 3010)),
      In(RunReport("pc-d", {DriveEntry(0, "failed", "1.00", nullptr, "Error 973!!!")}, 5)),
  });
  std::vector<std::string> problems;
  // Problems are listed by file and in host order. pc-d does not appear, because exit 5 agrees
  // with its failed drive.
  for (const auto& odd : summary.inconsistent) problems.push_back(odd.file + ": " + odd.problem);
  EXPECT_THAT(problems, ElementsAre("pc-a.json: exit code 0 beside a failed drive", "pc-b.json: ended before it started",
                                    "pc-c.json: exit code 3010 beside a failed drive"));
}

TEST(Summary, CountsAnUpdateThatIsNotVerifiedAndARunThatDidNotEndAsFailures) {
  // Drive 1 is read back at 1.01 and keeps verified as it is. Only drive 0 is marked unverified,
  // so only drive 0 should bring a failure.
  json unverified = RunReport("pc-v", {DriveEntry(0, "updated", "1.00", "1.00"), DriveEntry(1, "updated", "1.00", "1.01")});
  unverified["drives"][0]["verified"] = false;
  const Summary summary = At({In(unverified), In(NotEnded(RunReport("pc-n", {}), "2026-12-13T15:30:00Z"))});
  // Failures are ordered by host, so the not-ended pc-n comes before pc-v.
  ASSERT_EQ(summary.failures.size(), 2u);
  EXPECT_EQ(summary.failures[0].host, "pc-n");
  EXPECT_FALSE(summary.failures[0].drive);
  // A run that did not end has no drive to blame. Its message gives the start time, so the
  // half-finished attempt can be found.
  EXPECT_EQ(summary.failures[0].message,
            "the run did not end: its report has no exit code (started 2026-12-13T15:30:00Z)");
  EXPECT_EQ(summary.failures[1].host, "pc-v");
  ASSERT_TRUE(summary.failures[1].drive);
  EXPECT_EQ(summary.failures[1].drive->index, 0);
  // The message gives the revision actually read back, so the reason the update is doubted is
  // visible.
  EXPECT_EQ(summary.failures[1].message, "the update is not verified: the drive reports revision 1.00");
  EXPECT_EQ(summary.exitCode, kExitFailures);
}

// A file that cannot be parsed or opened is malformed. A parsed file with a schema number not
// handled is kept apart in unknownSchema.
TEST(Summary, NamesAndCountsUnreadableFilesApartFromUnknownSchemas) {
  const Summary summary = At({
      In(UpdatedHost("pc-a")),
      {"cut.json", std::string(R"({"schema": 1, "host": "pc-b", "drives": [)"), {}},
      {"other.json", std::string(R"({"schema": 2, "host": "pc-c"})"), {}},
      {"missing.json", std::nullopt, "no such file or directory"},
  });
  ASSERT_EQ(summary.malformed.size(), 2u);
  EXPECT_EQ(summary.malformed[0].file, "cut.json");
  EXPECT_EQ(summary.malformed[1].file, "missing.json");
  EXPECT_EQ(summary.malformed[1].reason, "no such file or directory");
  ASSERT_EQ(summary.unknownSchema.size(), 1u);
  EXPECT_EQ(summary.unknownSchema[0].file, "other.json");
  // Only the readable report with a known schema gives a host. The truncated pc-b and the schema-2
  // pc-c are not counted.
  EXPECT_THAT(Hosts(summary), ElementsAre("pc-a"));
}

// A scratch directory of its own, removed at the end.
class Scratch {
 public:
  // A random number in the name keeps concurrent test runs from sharing a directory.
  Scratch() {
    std::random_device seed;
    path_ = std::filesystem::temp_directory_path() / ("fleet-test-" + std::to_string(seed()));
    std::filesystem::create_directories(path_);
  }
  ~Scratch() {
    // remove_all takes an error_code so that a failed cleanup cannot throw from the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // The directory's path, for building arguments and expected file names.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path Write(const std::string& name, const std::string& text) const {
    // In the system's own separators, as a directory listing names it.
    const auto file = (path_ / name).make_preferred();
    // Creates the parent directories, so names such as "reports/host-1/a.JSON" can be written in
    // one call.
    std::filesystem::create_directories(file.parent_path());
    // Binary mode keeps the text byte for byte. The sizes checked in the large-file test depend on
    // no newline translation.
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

 private:
  // Set once by the constructor. Nothing else changes it.
  std::filesystem::path path_;
};

// A directory is searched recursively for .json in any letter case. A file named on the command
// line is read whatever its name. A missing path becomes an Input with an error instead of
// stopping the run.
TEST(Inputs, FindJsonFilesInDirectoriesRecursivelyAndReadNamedFilesWhateverTheirName) {
  Scratch scratch;
  // Within the directory the order is by path, so "b.json" comes before "host-1/…" and "host-2/…".
  scratch.Write("reports/b.json", "B");
  scratch.Write("reports/host-1/a.JSON", "A");
  scratch.Write("reports/host-2/deeper/c.json", "C");
  // Neither .txt nor a .json.bak file is picked up from a directory.
  scratch.Write("reports/notes.txt", "not read");
  scratch.Write("reports/report.json.bak", "not read");
  // The summaries that the playbook keeps beside a campaign's reports are no reports.
  const auto kept = scratch.Write("reports/20261213T153000Z.summary.JSON", "not read in a directory");
  // An extension that is not .json. It is still read because it is named directly.
  const auto named = scratch.Write("elsewhere/last-run.out", "N");
  const auto reports = scratch.path() / "reports";
  const auto inputs =
      ReadInputs({reports.string(), named.string(), (scratch.path() / "absent").string(), kept.string()});
  std::vector<std::string> seen;
  for (const auto& input : inputs) seen.push_back(input.text ? *input.text : "error: " + input.error);
  EXPECT_THAT(seen, ElementsAre("B", "A", "C", "N", "error: no such file or directory", "not read in a directory"));
  // Compared as paths, so the check holds with either separator. The upper-case .JSON is matched
  // but its name is kept unchanged.
  EXPECT_EQ(std::filesystem::path(inputs[1].file), reports / "host-1" / "a.JSON");
  EXPECT_EQ(inputs[3].file, named.string());
  EXPECT_EQ(inputs[4].file, (scratch.path() / "absent").string());
}

// The limit is 16u << 20 = 16,777,216 bytes. A file one byte over is refused, while one of exactly
// that size is read whole.
TEST(Inputs, RefuseAFileTooLargeForAReport) {
  Scratch scratch;
  const auto big = scratch.Write("big.json", std::string((16u << 20) + 1, ' '));
  const auto fits = scratch.Write("fits.json", std::string(16u << 20, ' '));
  const auto inputs = ReadInputs({big.string(), fits.string()});
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_FALSE(inputs[0].text);
  // A refused file carries no text, only an error.
  EXPECT_THAT(inputs[0].error, HasSubstr("larger than 16 MiB"));
  ASSERT_TRUE(inputs[1].text);
  EXPECT_EQ(inputs[1].text->size(), 16u << 20);
}

// The exit status and both captured streams of one run of the command.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
};
// Runs the command in-process on string streams, so output can be checked without a real terminal
// or process.
ToolRun Tool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = RunFleetTool(args, out, err);
  return {status, out.str(), err.str()};
}

// The line of the text output that holds every one of the given pieces.
std::string LineWith(const std::string& text, std::initializer_list<std::string> pieces) {
  // The first line that holds all the pieces, in any order. A missing line gives "", which is why
  // tests check Not("").
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (std::all_of(pieces.begin(), pieces.end(), [&](const std::string& p) { return line.find(p) != std::string::npos; }))
      return line;
  return {};
}

// Nine hosts: the seven of Fleet plus pc-noisy and pc-resumed. There are three updated drives
// (pc-updated, pc-restart, pc-resumed) and two failed ones (pc-failed, pc-noisy).
TEST(Tool, PrintsOneTableOverADirectoryOfReports) {
  Scratch scratch;
  for (const auto& input : Fleet()) scratch.Write("fetched/" + input.file, *input.text);
  // The failure message holds a newline and a terminal escape, both to be shown escaped on one
  // line.
  json noisy = RunReport("pc-noisy", {DriveEntry(0, "failed", "1.00", nullptr, "Flash may error,\nplease \x1b[31mretry")}, 5);
  scratch.Write("fetched/pc-noisy.json", noisy.dump());
  json resumed = UpdatedHost("pc-resumed");
  // The "resumed" flag must come out as a note on that host's line.
  resumed["drives"][0]["resumed"] = true;
  scratch.Write("fetched/pc-resumed.json", resumed.dump());
  const ToolRun run = Tool({(scratch.path() / "fetched").string()});
  // Status 1 means failures but nothing unreadable. err is printed only to explain a failed check.
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, HasSubstr("9 hosts (9 reports counted, 0 earlier replaced, 0 unreadable)"));
  EXPECT_THAT(run.out, HasSubstr("Package FKY-485- 1.01: 9 hosts"));
  // The spaces around the word and count keep the match on the table's counts line and off a host
  // line.
  EXPECT_THAT(LineWith(run.out, {" updated ", " 3"}), Not(""));
  // A drive that an earlier run left half-written and this one finished.
  EXPECT_THAT(LineWith(run.out, {"pc-resumed", "resumed an unfinished update"}), Not(""));
  EXPECT_THAT(LineWith(run.out, {" failed ", " 2"}), Not(""));
  // Hosts: exit code and what it means.
  EXPECT_THAT(LineWith(run.out, {"pc-restart", "silent", "3010", "restart needed"}), Not(""));
  // Exit code 0 with only an incompatible drive is explained as no compatible drive, not as
  // success.
  EXPECT_THAT(LineWith(run.out, {"pc-foreign", " 0 ", "incompatible 1", "no compatible drive"}), Not(""));
  EXPECT_THAT(LineWith(run.out, {"pc-two", "current 1, newer 1"}), Not(""));
  // Below the version, with the drive and its revision.
  EXPECT_THAT(run.out, HasSubstr("Below the package's version (4):"));
  EXPECT_THAT(LineWith(run.out, {"pc-check", "aspi 0:1:0", "SIMDRIVE DVD-RW FKY485", "1.00", "1.01", "wouldUpdate"}),
              Not(""));
  // Each failure on one line with host, drive and message; no control character of the report.
  EXPECT_THAT(run.out, HasSubstr("Failures (3):"));
  EXPECT_THAT(LineWith(run.out, {"pc-failed", "aspi 0:1:0", "Error 973!!!"}), Not(""));
  // A failure with no drive shows "-" in the drive column.
  EXPECT_THAT(LineWith(run.out, {"pc-stopped", " - ", "The run was stopped."}), Not(""));
  EXPECT_THAT(LineWith(run.out, {"pc-noisy", "aspi 0:1:0", "Flash may error,\\nplease \\x1B[31mretry"}), Not(""));
  // The raw escape byte must not appear anywhere in the output, only its escaped form.
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
}

// Fleet is written at the top of the directory, and an older failed report of pc-updated sits in a
// subdirectory. The newer one must replace it.
TEST(Tool, WritesTheSummaryAsJson) {
  Scratch scratch;
  for (const auto& input : Fleet()) scratch.Write(input.file, *input.text);
  scratch.Write("old/pc-updated.json",
                Ended(RunReport("pc-updated", {DriveEntry(0, "failed", "1.00", nullptr, "Error 911")}, 5),
                      "2026-12-12T10:00:00Z", "2026-12-12T10:00:09Z")
                    .dump());
  // "--json" comes before the path and switches to JSON output.
  const ToolRun run = Tool({"--json", scratch.path().string()});
  EXPECT_EQ(run.status, 1) << run.err;
  const json summary = json::parse(run.out);
  EXPECT_EQ(summary["summarySchema"], 1);
  EXPECT_EQ(summary["exitCode"], 1);
  // Seven hosts, in name order: pc-check, pc-failed, pc-foreign, pc-restart, pc-stopped, pc-two,
  // pc-updated. That order is why index 3 is pc-restart and 5 is pc-two.
  ASSERT_EQ(summary["hosts"].size(), 7u);
  EXPECT_EQ(summary["hosts"][3]["host"], "pc-restart");
  // Only exit code 3010 sets restartNeeded.
  EXPECT_EQ(summary["hosts"][3]["restartNeeded"], true);
  EXPECT_EQ(summary["hosts"][3]["exitCode"], 3010);
  EXPECT_EQ(summary["hosts"][0]["restartNeeded"], false);
  EXPECT_EQ(summary["hosts"][1]["host"], "pc-failed");
  EXPECT_EQ(summary["hosts"][1]["restartNeeded"], false);
  EXPECT_EQ(summary["hosts"][5]["outcomes"]["current"], 1);
  EXPECT_EQ(summary["hosts"][5]["outcomes"]["newer"], 1);
  EXPECT_EQ(summary["hosts"][5]["package"], (json{{"model", "FKY-485-"}, {"version", "1.01"}}));
  EXPECT_EQ(summary["drives"], 8);
  EXPECT_EQ(summary["outcomes"],
            (json{{"updated", 2}, {"current", 1}, {"newer", 1}, {"wouldUpdate", 1}, {"declined", 0},
                  {"notReached", 1}, {"failed", 1}, {"incompatible", 1}}));
  // Below holds three entries in host order (pc-check, pc-failed, pc-stopped), so pc-failed is
  // index 1.
  ASSERT_EQ(summary["below"].size(), 3u);
  EXPECT_EQ(summary["below"][1]["host"], "pc-failed");
  EXPECT_EQ(summary["below"][1]["revision"], "1.00");
  EXPECT_EQ(summary["below"][1]["packageVersion"], "1.01");
  // Two failures, not three: the older pc-updated failure was superseded and is not counted.
  ASSERT_EQ(summary["failures"].size(), 2u);
  EXPECT_EQ(summary["failures"][0]["host"], "pc-failed");
  EXPECT_EQ(summary["failures"][0]["index"], 0);
  EXPECT_EQ(summary["failures"][0]["message"], "Error 973!!!");
  // The stopped run's failure names no drive, so its index is null.
  EXPECT_EQ(summary["failures"][1]["index"], nullptr);
  ASSERT_EQ(summary["superseded"].size(), 1u);
  // Compared as paths because the tool reports the file in the system's own separators.
  EXPECT_EQ(std::filesystem::path(summary["superseded"][0]["file"].get<std::string>()),
            scratch.path() / "old" / "pc-updated.json");
  EXPECT_EQ(summary["superseded"][0]["host"], "pc-updated");
  EXPECT_EQ(summary["inconsistent"], json::array());
  EXPECT_EQ(summary["unreadable"], json::array());
}

// Unreadable files are named on standard error in both output modes. The exit status is 2 even
// though pc-a was read.
TEST(Tool, NamesUnreadableReportsOnBothOutputsAndEndsWithTwo) {
  Scratch scratch;
  scratch.Write("r/pc-a.json", UpdatedHost("pc-a").dump());
  const std::string whole = UpdatedHost("pc-b").dump();
  // Dropping the last 20 characters leaves JSON text that never closes.
  const auto cut = scratch.Write("r/pc-b.json", whole.substr(0, whole.size() - 20));
  const auto other = scratch.Write("r/other.json", R"({"schema": 3})");
  for (bool asJson : {false, true}) {
    std::vector<std::string> args{(scratch.path() / "r").string()};
    // The first pass gives text output and the second gives JSON, with the same files each time.
    if (asJson) args.insert(args.begin(), "--json");
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, HasSubstr(cut.string() + ": not a complete JSON text"));
    EXPECT_THAT(run.err, HasSubstr(other.string() + ": schema 3 is not known"));
    if (asJson) {
      const json summary = json::parse(run.out);
      ASSERT_EQ(summary["unreadable"].size(), 2u);
      EXPECT_EQ(summary["unreadable"][0]["kind"], "malformed");
      EXPECT_EQ(summary["unreadable"][1]["kind"], "unknownSchema");
      EXPECT_EQ(summary["hosts"].size(), 1u);
    } else {
      // Two unreadable files are named in the headline, yet only one host is counted.
      EXPECT_THAT(run.out, HasSubstr("1 host (1 report counted, 0 earlier replaced, 2 unreadable)"));
      EXPECT_THAT(LineWith(run.out, {cut.string(), "not a complete JSON text"}), Not(""));
    }
  }
}

// What a terminal would act on: C0 controls but the line end, DEL, C1 controls as UTF-8 or as a
// lone byte, the line and paragraph separators, and the bidirectional controls.
std::vector<std::string> ControlsIn(const std::string& text) {
  // The multi-byte sequences looked for as whole substrings anywhere in the text.
  static const std::vector<std::string> kSequences{
      "\xC2\x80", "\xC2\x85", "\xC2\x9B", "\xC2\x9D", "\xC2\x9F", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xD8\x9C",
      "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD",
      "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9"};
  std::vector<std::string> found;
  // Checks each byte on its own for the single-byte controls. The newline is allowed because
  // output is split into lines.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) found.push_back("byte " + std::to_string(byte));
    // A lone C1 byte: not the second byte of a UTF-8 sequence.
    if (byte >= 0x80 && byte <= 0x9F && (i == 0 || static_cast<unsigned char>(text[i - 1]) < 0xC0) &&
        (i < 2 || static_cast<unsigned char>(text[i - 2]) < 0xE0))
      found.push_back("lone byte " + std::to_string(byte));
  }
  // Each entry of the sequence list is reported at most once. The entry is named by its length,
  // not its bytes.
  for (const auto& sequence : kSequences)
    if (text.find(sequence) != std::string::npos) found.push_back("sequence of " + std::to_string(sequence.size()));
  // Empty means nothing a terminal would act on was found.
  return found;
}

// Texts of reports and names of files, on standard output and standard error, in text and JSON.
TEST(Tool, ShowsNoControlCharacterOfAReportOrAFileName) {
  Scratch scratch;
  // One string packed with many kinds of control. It is put into each field that reaches the
  // output below.
  const std::string hostile = "a\x1b]0;owned\x07" "b\x1b[2Jc\x7f" " d\xc2\x9b" "31m e\xe2\x80\xae" "evil\xe2\x80\xa8"
                              "f\xe2\x81\xa6" "g\xd8\x9c" "h";
  json run = RunReport("pc-a", {DriveEntry(0, "failed", "1.00", nullptr, hostile)}, 5);
  run["messages"] = {{{"caption", hostile}, {"text", hostile}, {"answer", "OK"}}};
  run["package"]["version"] = hostile;
  run["drives"][0]["address"] = hostile;
  run["drives"][0]["vendor"] = hostile;
  scratch.Write("r/pc-a.json", run.dump());
  // A report whose claimed host is the control-filled text. Its file name says pc-b, so the
  // summary must print the claim escaped.
  json claims = UpdatedHost(hostile);
  claims["started"] = "2026-12-13T15:00:00Z";
  scratch.Write("r/pc-b.json", claims.dump());
  json badRun = UpdatedHost("pc-c");
  // A "run" value that is not recognised makes the report unreadable, so the value turns up in the
  // error message.
  badRun["run"] = hostile;  // unreadable: said on standard error
  scratch.Write("r/pc-c.json", badRun.dump());
  json badOutcome = UpdatedHost("pc-d");
  // An unknown outcome is likewise unreadable. Its error names the drive's position, drives[0].
  badOutcome["drives"][0]["outcome"] = hostile;
  scratch.Write("r/pc-d.json", badOutcome.dump());
#if !defined(_WIN32)  // no control character in a Windows file name
  // A file name with a raw escape and a lone 0x9B byte. The host taken from it must come out
  // escaped.
  scratch.Write("r/pc-\x1b[31me\x9b.json", UpdatedHost("pc-e").dump());
#endif
  // Raw control characters inside a JSON string are not valid JSON, so this file must be
  // malformed.
  scratch.Write("r/pc-f.json", "{\"schema\": 1, \"host\": \"" + hostile.substr(0, 10) + "\"}");  // raw controls in a string
  for (bool asJson : {false, true}) {
    std::vector<std::string> args{(scratch.path() / "r").string()};
    if (asJson) args.insert(args.begin(), "--json");
    const ToolRun result = Tool(args);
    // Status 2 because pc-c, pc-d and pc-f are unreadable.
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(ControlsIn(result.out), ::testing::IsEmpty()) << asJson << result.out;
    EXPECT_THAT(ControlsIn(result.err), ::testing::IsEmpty()) << asJson << result.err;
    EXPECT_THAT(result.err, HasSubstr("pc-c.json: \"run\" \"a\\u001b]0;owned"));
    EXPECT_THAT(result.err, HasSubstr("pc-d.json: drives[0]: \"outcome\" \"a\\u001b]0;owned"));
    if (asJson) {
      // Only ASCII, and the texts come back whole when the JSON is read.
      EXPECT_TRUE(std::all_of(result.out.begin(), result.out.end(), [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7F); }));
      const json summary = json::parse(result.out);
      EXPECT_EQ(summary["failures"][0]["message"], hostile);
      // pc-b's report names the hostile text; the file with the controls in its name names pc-e.
      for (const auto& host : summary["hosts"]) {
        // pc-a matches its file and has no claim. pc-b claims the control text. The only other
        // host left is the one from the control-named file, which claims pc-e.
        const json expected = host["host"] == "pc-b" ? json(hostile) : host["host"] == "pc-a" ? json(nullptr) : json("pc-e");
        EXPECT_EQ(host["claimedHost"], expected) << host["host"];
      }
    } else {
      EXPECT_THAT(LineWith(result.out, {"pc-a", "a\\x1B]0;owned\\x07b\\x1B[2Jc\\x7F d\\u009B31m e\\u202Eevil\\u2028f\\u2066g\\u061Ch"}),
                  Not(""));
      EXPECT_THAT(LineWith(result.out, {"pc-b", "claims host a\\x1B]0;owned"}), Not(""));
#if !defined(_WIN32)
      EXPECT_THAT(LineWith(result.out, {"pc-\\x1B[31me\\x9B"}), Not(""));
#endif
    }
  }
}

// A report nested without end ends nothing: it is listed as unreadable and the others are counted.
TEST(Tool, GoesOnPastAReportNestedDeeply) {
  Scratch scratch;
  scratch.Write("r/pc-a.json", UpdatedHost("pc-a").dump());
  // 200,000 opening and closing brackets. A recursive parser with no limit could overflow its
  // stack here, so the reader must refuse this at a fixed depth.
  const auto deep = scratch.Write("r/pc-b.json", "{\"schema\": " + std::string(200'000, '[') + std::string(200'000, ']') + "}");
  scratch.Write("r/pc-c.json", UpdatedHost("pc-c").dump());
  const ToolRun run = Tool({"--json", (scratch.path() / "r").string()});
  EXPECT_EQ(run.status, 2);
  // The limit is 32 levels. The error names the file and the depth.
  EXPECT_THAT(run.err, HasSubstr(deep.string() + ": arrays and objects nested more than 32 deep"));
  const json summary = json::parse(run.out);
  // pc-a and pc-c are still counted. One bad file stops only itself.
  EXPECT_EQ(summary["hosts"].size(), 2u);
  ASSERT_EQ(summary["unreadable"].size(), 1u);
  EXPECT_EQ(summary["unreadable"][0]["kind"], "malformed");
}

TEST(Tool, CommandLine) {
  // No paths at all is a usage error: status 2, with usage on standard error.
  EXPECT_EQ(Tool({}).status, 2);
  EXPECT_THAT(Tool({}).err, HasSubstr("usage: discprog-fleet"));
  const ToolRun help = Tool({"--help"});
  // Help is asked for, not an error, so it exits 0 and prints usage on standard output.
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("usage: discprog-fleet [--json] PATH..."));
  // "-h" and "--help" give identical output.
  EXPECT_EQ(Tool({"-h"}).out, help.out);
  const ToolRun unknown = Tool({"--csv", "reports"});
  EXPECT_EQ(unknown.status, 2);
  // Unknown options are refused by name, and nothing is printed on standard output.
  EXPECT_THAT(unknown.err, HasSubstr("unknown option \"--csv\""));
  EXPECT_EQ(unknown.out, "");
  // After "--" a name that starts with "-" is a path.
  const ToolRun dashed = Tool({"--", "--json"});
  EXPECT_EQ(dashed.status, 2);
  // "--json" after "--" is read as a missing file name, not as the option.
  EXPECT_THAT(dashed.err, HasSubstr("--json: no such file or directory"));
  // When no path yields a single readable report, the tool says so.
  EXPECT_THAT(Tool({"nowhere-at-all"}).err, HasSubstr("no report was read"));
}

}  // namespace
}  // namespace discprog::fleet
