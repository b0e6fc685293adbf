// The run's record, drive by drive, through the window and the procedure against simulated
// drives: outcome, revisions, write counts (against what the drives received), messages; the dry
// run that sends nothing that writes and plans exactly what the real run then sends; the JSON
// text of the report and its string escaping.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/program_fixture.h"
#include "update/run_report.h"

namespace discprog {
namespace {

using testing::Drives;
using testing::Json;
using testing::OtherMaker;
using testing::Program;
using testing::SentCommand;
using testing::SimDrive;
using testing::With;

struct Received {
  std::uint32_t writeBuffers = 0;
  std::uint64_t bytes = 0;
  int otherWrites = 0;  // data-out commands other than WRITE BUFFER, and START STOP UNIT
};

std::map<int, Received> ReceivedByTarget(const Program& p) {
  std::map<int, Received> received;
  for (const SentCommand& c : p.aspi.commands) {
    Received& r = received[c.target];
    if (c.IsWriteBuffer()) {
      ++r.writeBuffers;
      r.bytes += c.length;
    } else if ((c.flags & aspi::SRB_DIR_OUT) != 0 || c.opcode() == 0x1B) {
      ++r.otherWrites;
    }
  }
  return received;
}

void RunSilent(Program& p, bool check = false) {
  p.shell.silentMode = 1;
  p.shell.hideMainForm = 1;
  p.shell.checkOnly = check ? 1 : 0;
  p.Start();
  if (!p.app.terminated) p.form->RunHidden();
}

const DriveRecord& At(const Program& p, std::size_t k) { return p.shell.record.drives.at(k); }

TEST(Report, AnUpdatedDriveWithItsRevisionsWritesAndVerification) {
  Program p(Drives({SimDrive(1, "1.00")}));
  RunSilent(p);
  ASSERT_EQ(p.shell.record.drives.size(), 1u);
  const DriveRecord& d = At(p, 0);
  const Received r = ReceivedByTarget(p)[1];
  EXPECT_EQ(d.address, "aspi 0:1:0");
  EXPECT_EQ(d.product, "DVD-RW FKY485");
  EXPECT_EQ(d.revisionBefore, "1.00");
  EXPECT_TRUE(d.compatible);
  EXPECT_EQ(d.outcome, DriveOutcome::Updated);
  EXPECT_EQ(d.revisionAfter, "1.01");
  EXPECT_EQ(d.verified, true);
  EXPECT_EQ(d.reason, std::nullopt);
  EXPECT_EQ(d.message, std::nullopt);
  // Family E: 224 blocks of the default image, as many as the drive received.
  EXPECT_EQ(d.writeCommands, 224u);
  EXPECT_EQ(d.writeCommands, r.writeBuffers);
  EXPECT_EQ(d.bytes, r.bytes);
  EXPECT_EQ(p.shell.ErrorLevel, 0);
}

TEST(Report, EveryDriveOfTheTableWithItsOwnOutcome) {
  // Target 1 at the package's version, target 2 below it, target 3 another maker's drive.
  Program p(Drives({SimDrive(1, "1.01"), SimDrive(2, "1.00"), OtherMaker(3)}));
  RunSilent(p);
  ASSERT_EQ(p.shell.record.drives.size(), 3u);
  EXPECT_EQ(At(p, 0).outcome, DriveOutcome::Current);
  EXPECT_EQ(At(p, 0).reason, "the drive is at the package's version");
  EXPECT_EQ(At(p, 0).writeCommands, 0u);
  EXPECT_EQ(At(p, 0).revisionAfter, std::nullopt);
  EXPECT_EQ(At(p, 1).outcome, DriveOutcome::Updated);
  EXPECT_EQ(At(p, 1).writeCommands, ReceivedByTarget(p)[2].writeBuffers);
  EXPECT_EQ(At(p, 2).outcome, DriveOutcome::Incompatible);
  EXPECT_FALSE(At(p, 2).compatible);
  EXPECT_EQ(At(p, 2).vendor, "OTHERCO");
  EXPECT_EQ(At(p, 2).revisionBefore, "0.90");
  EXPECT_EQ(At(p, 2).reason, VerdictReason(DriveVerdict::NotQualified));
  EXPECT_EQ(p.shell.ErrorLevel, 0);
}

TEST(Report, AFailedWriteBufferAndTheDriveAfterItNotReached) {
  // The last drive goes first: target 2 fails at its tenth WRITE BUFFER, target 1 is never
  // reached.
  Program p(Drives({SimDrive(1, "1.00"),
                    With(SimDrive(2, "1.00"), {{"faults", {{{"kind", "writeBuffer"}, {"nth", 10}}}}})}));
  RunSilent(p);
  EXPECT_EQ(At(p, 1).outcome, DriveOutcome::Failed);
  EXPECT_EQ(At(p, 1).writeCommands, 10u);
  EXPECT_EQ(At(p, 1).writeCommands, ReceivedByTarget(p)[2].writeBuffers);
  EXPECT_EQ(At(p, 1).message, kError973Text);
  EXPECT_EQ(At(p, 1).revisionAfter, std::nullopt);
  EXPECT_EQ(At(p, 0).outcome, DriveOutcome::NotReached);
  EXPECT_TRUE(At(p, 0).compatible);
  EXPECT_EQ(p.shell.ErrorLevel, 5);
}

TEST(Report, AnUpdateThatDoesNotReportThePackagesVersionIsNotVerified) {
  // The package says 1.02, but its image carries the revision 1.01, which the drive reports
  // after the save. The run still ends as the update did (exit code 0), and says so.
  PackageInfo info = ShippedPackageInfo();
  SetTextField(info.firmwareVersion, "1.02");
  Program p(Drives({SimDrive(1, "1.00")}), info);
  RunSilent(p);
  EXPECT_EQ(At(p, 0).outcome, DriveOutcome::Updated);
  EXPECT_EQ(At(p, 0).revisionAfter, "1.01");
  EXPECT_EQ(At(p, 0).verified, false);
  EXPECT_EQ(p.shell.ErrorLevel, 0);
  ASSERT_FALSE(p.host.reports.empty());
  EXPECT_NE(p.host.reports.back().second.find("not verified"), std::string::npos);
}

TEST(Report, NoDriveAndTheMessageThatSaidSo) {
  Program p(Drives({}));
  RunSilent(p);
  EXPECT_TRUE(p.shell.record.drives.empty());
  ASSERT_FALSE(p.shell.record.messages.empty());
  EXPECT_EQ(p.shell.record.messages.front().text, kNoDeviceText);
  EXPECT_EQ(p.shell.record.messages.front().answer, "OK");
}

TEST(Report, AStopDuringTheWaitFailsThatDriveAndLeavesTheNextNotReached) {
  Program p(Drives({SimDrive(1, "1.00"), With(SimDrive(2, "1.00"), {{"unitAttentionAfterSave", 1000000}})}));
  p.shell.silentMode = 1;
  p.shell.hideMainForm = 1;
  p.Start();
  int testUnitReady = 0;
  p.aspi.onCommand = [&](const SentCommand& c) {
    if (c.opcode() == 0x00 && ++testUnitReady == 5) p.shell.stop.Raise();
  };
  p.form->RunHidden();
  EXPECT_EQ(At(p, 1).outcome, DriveOutcome::Failed);
  EXPECT_EQ(At(p, 1).message, kNotConfirmedText);
  EXPECT_EQ(At(p, 0).outcome, DriveOutcome::NotReached);
  EXPECT_EQ(p.shell.ErrorLevel, 5);
}

// --- the dry run ---

TEST(Check, SendsNothingThatWritesAndPlansWhatTheRealRunSends) {
  const Json description = Drives({SimDrive(1, "1.00"), SimDrive(2, "1.01"), OtherMaker(3)});
  Program check(description);
  RunSilent(check, true);
  for (const auto& [target, r] : ReceivedByTarget(check)) {
    EXPECT_EQ(r.writeBuffers, 0u) << "target " << target;
    EXPECT_EQ(r.otherWrites, 0) << "target " << target;
  }
  EXPECT_EQ(check.drive(0).revision(), "1.00");
  EXPECT_EQ(check.shell.ErrorLevel, 0);
  EXPECT_EQ(At(check, 0).outcome, DriveOutcome::WouldUpdate);
  EXPECT_EQ(At(check, 1).outcome, DriveOutcome::Current);
  EXPECT_EQ(At(check, 2).outcome, DriveOutcome::Incompatible);

  Program real(description);
  RunSilent(real);
  const Received sent = ReceivedByTarget(real)[1];
  EXPECT_EQ(real.drive(0).revision(), "1.01");
  EXPECT_EQ(At(check, 0).writeCommands, sent.writeBuffers);
  EXPECT_EQ(At(check, 0).bytes, sent.bytes);
  // The first and the last WRITE BUFFER of the plan are those the drive then received.
  std::vector<SentCommand> writes;
  for (const auto& c : real.aspi.commands) {
    if (c.IsWriteBuffer() && c.target == 1) writes.push_back(c);
  }
  ASSERT_FALSE(writes.empty());
  ASSERT_TRUE(At(check, 0).firstWrite && At(check, 0).lastWrite);
  EXPECT_EQ(*At(check, 0).firstWrite, writes.front().cdb);
  EXPECT_EQ(*At(check, 0).lastWrite, writes.back().cdb);
}

TEST(Check, ADriveThatWouldFailItsFirstWriteBufferSeesNone) {
  // The fault never fires: no WRITE BUFFER reaches the drive in a dry run.
  Json description = Drives({SimDrive(1, "1.00")});
  description["drives"][0]["faults"] = {{{"kind", "writeBuffer"}, {"nth", 1}}};
  Program p(description);
  RunSilent(p, true);
  EXPECT_EQ(ReceivedByTarget(p)[1].writeBuffers, 0u);
  EXPECT_EQ(At(p, 0).outcome, DriveOutcome::WouldUpdate);
  EXPECT_EQ(p.shell.ErrorLevel, 0);
}

// --- the JSON text ---

TEST(ReportJson, StringsAreEscapedAndInvalidUtf8IsTakenAsLatin1) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\r\t", "\"line\\nnext\\r\\t\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},               // UTF-8 stays
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},             // three bytes
      {"\xf0\x9f\x92\xbf", "\"\xf0\x9f\x92\xbf\""},     // four bytes
      {"caf\xe9", "\"caf\\u00e9\""},                    // Latin-1 byte
      {"\xc3", "\"\\u00c3\""},                          // cut short
      {"\xc0\xaf", "\"\\u00c0\\u00af\""},               // overlong
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},    // surrogate
      {"\xf5\x80\x80\x80", "\"\\u00f5\\u0080\\u0080\\u0080\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

TEST(ReportJson, TheFieldsAndTheirTypes) {
  RunRecord record;
  record.host = "pc-17";
  record.started = "2026-12-13T10:00:00Z";
  record.ended = "2026-12-13T10:00:05Z";
  record.arguments = {"/s", "/report:C:\\r.json"};
  record.run = "silent";
  record.package = {"FKY-485-", "1.01", "raw", "E", 1048576, std::string(64, 'a')};
  DriveRecord updated;
  updated.index = 0;
  updated.address = "\\\\.\\D:";
  updated.vendor = "SIMDRIVE";
  updated.product = "DVD-RW FKY485";
  updated.revisionBefore = "1.00";
  updated.compatible = true;
  updated.outcome = DriveOutcome::Updated;
  updated.revisionAfter = "1.01";
  updated.verified = true;
  updated.writeCommands = 235;
  updated.bytes = 1048576;
  updated.seconds = 0.41;
  updated.exclusive = "held";
  record.power = PowerRecord{"battery", 30, true};
  record.sleepLock = "held";
  DriveRecord foreign;
  foreign.index = 1;
  foreign.vendor = "OTHER\xff";
  foreign.reason = "no";
  record.drives = {updated, foreign};
  record.messages = {{"Chipburn", "Question?", "No"}};
  record.exitCode = 3010;

  const Json json = Json::parse(RunRecordJson(record));
  EXPECT_EQ(json["schema"], 1);
  EXPECT_EQ(json["program"], (Json{{"name", "discprog"}, {"version", "8.90"}}));
  EXPECT_EQ(json["host"], "pc-17");
  EXPECT_EQ(json["arguments"], (Json{"/s", "/report:C:\\r.json"}));
  EXPECT_EQ(json["run"], "silent");
  EXPECT_EQ(json["package"], (Json{{"model", "FKY-485-"}, {"version", "1.01"}, {"kind", "raw"},
                                   {"family", "E"}, {"imageSize", 1048576},
                                   {"sha256", std::string(64, 'a')}}));
  ASSERT_EQ(json["drives"].size(), 2u);
  const Json& d = json["drives"][0];
  EXPECT_EQ(d["address"], "\\\\.\\D:");
  EXPECT_EQ(d["compatible"], true);
  EXPECT_TRUE(d["reason"].is_null());
  EXPECT_EQ(d["outcome"], "updated");
  EXPECT_EQ(d["revisionAfter"], "1.01");
  EXPECT_EQ(d["verified"], true);
  EXPECT_EQ(d["writeCommands"], 235);
  EXPECT_EQ(d["bytes"], 1048576);
  EXPECT_DOUBLE_EQ(d["seconds"].get<double>(), 0.41);
  EXPECT_TRUE(d["message"].is_null());
  EXPECT_EQ(d["exclusive"], "held");
  EXPECT_EQ(json["power"], (Json{{"source", "battery"}, {"charge", 30}, {"writes", true}}));
  EXPECT_EQ(json["sleepLock"], "held");
  const Json& f = json["drives"][1];
  EXPECT_EQ(f["vendor"], "OTHER\xc3\xbf");
  EXPECT_EQ(f["outcome"], "incompatible");
  EXPECT_TRUE(f["verified"].is_null());
  EXPECT_TRUE(f["revisionAfter"].is_null());
  EXPECT_EQ(json["messages"], (Json{{{"caption", "Chipburn"}, {"text", "Question?"}, {"answer", "No"}}}));
  EXPECT_EQ(json["exitCode"], 3010);
  // Exactly the report's fields, nothing else.
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys.size(), 13u);
  EXPECT_EQ(d.size(), 15u);
  // An updated drive that does not report the package's version afterwards: false, not null.
  updated.verified = false;
  record.drives = {updated};
  const Json unverified = Json::parse(RunRecordJson(record))["drives"][0]["verified"];
  EXPECT_TRUE(unverified.is_boolean());
  EXPECT_EQ(unverified, false);
}

// The report that a run writes when it has read its options: it began and has not ended.
TEST(ReportJson, ARunThatHasNotEndedHasNullForItsEndAndExitCode) {
  RunRecord record;
  record.host = "pc-17";
  record.started = "2026-12-13T10:00:00Z";
  record.arguments = {"/s", "/report:r.json"};
  record.run = "silent";
  const Json json = Json::parse(RunRecordJson(record));
  EXPECT_TRUE(json["exitCode"].is_null());
  EXPECT_TRUE(json["ended"].is_null());
  EXPECT_EQ(json["started"], "2026-12-13T10:00:00Z");
  EXPECT_EQ(json["drives"], Json::array());
  EXPECT_EQ(json["messages"], Json::array());
  // Nothing was read before the first write yet.
  EXPECT_TRUE(json["power"].is_null());
  EXPECT_TRUE(json["sleepLock"].is_null());
  EXPECT_EQ(json.size(), 13u);
  // At the end both are set, 0 included.
  record.ended = "2026-12-13T10:00:05Z";
  record.exitCode = 0;
  const Json ended = Json::parse(RunRecordJson(record));
  EXPECT_EQ(ended["exitCode"], 0);
  EXPECT_EQ(ended["ended"], "2026-12-13T10:00:05Z");
}

}  // namespace
}  // namespace discprog
