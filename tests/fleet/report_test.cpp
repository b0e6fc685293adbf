// Which texts are reports: every field the summary reads, with its type, and the schema.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/fleet/fleet_fixtures.h"
#include "tools/fleet/report.h"

namespace discprog::fleet {
namespace {

using fleet_testing::DriveEntry;
using fleet_testing::json;
using fleet_testing::RunReport;
using ::testing::HasSubstr;

// The report has a failed drive with a message, an incompatible drive, exit code 5, run "check",
// one message box and an end time with a fraction of a second.
TEST(Reports, ReadEveryFieldTheSummaryUses) {
  json document = RunReport("pc-17", {DriveEntry(0, "failed", "1.00", nullptr, "Error 973!!!"),
                                      DriveEntry(1, "incompatible", "0.90")},
                            5, "2026-12-13T15:31:00.5Z");
  document["run"] = "check";
  document["messages"] = {{{"caption", "Error"}, {"text", "Error 973!!!"}, {"answer", "OK"}}};
  const auto parsed = ParseReport(document.dump());
  ASSERT_TRUE(std::holds_alternative<Report>(parsed)) << std::get<ReportProblem>(parsed).text;
  const auto& report = std::get<Report>(parsed);
  EXPECT_EQ(report.host, "pc-17");
  EXPECT_EQ(report.run, "check");
  // ended keeps the text as written, while endedAt holds it parsed: ".5" gives 500,000,000
  // nanoseconds, and 15:31:00 less the start at 15:30:00 gives 60 seconds.
  EXPECT_EQ(report.ended, "2026-12-13T15:31:00.5Z");
  ASSERT_TRUE(report.endedAt);
  EXPECT_EQ(report.endedAt->nanoseconds, 500'000'000);
  EXPECT_EQ(report.endedAt->seconds - report.startedAt.seconds, 60);
  EXPECT_EQ(report.packageModel, "FKY-485-");
  EXPECT_EQ(report.packageVersion, "1.01");
  EXPECT_EQ(report.exitCode, 5);
  // Only the "text" of each message is kept; caption and answer are not compared.
  ASSERT_EQ(report.messageTexts, std::vector<std::string>{"Error 973!!!"});
  ASSERT_EQ(report.drives.size(), 2u);
  EXPECT_EQ(report.drives[0].outcome, Outcome::Failed);
  EXPECT_EQ(report.drives[0].message, "Error 973!!!");
  EXPECT_EQ(report.drives[0].revisionAfter, std::nullopt);
  // With revisionAfter null, Revision() falls back to the revision before, "1.00".
  EXPECT_EQ(report.drives[0].Revision(), "1.00");
  EXPECT_TRUE(report.drives[0].compatible);
  EXPECT_EQ(report.drives[1].index, 1);
  EXPECT_EQ(report.drives[1].address, "aspi 0:2:0");
  EXPECT_EQ(report.drives[1].vendor, "OTHERCO");
  EXPECT_EQ(report.drives[1].outcome, Outcome::Incompatible);
  EXPECT_EQ(report.drives[1].reason, "another model");
  EXPECT_FALSE(report.drives[1].compatible);
}

// The report that the updater writes when it has read its options: no end, no exit code yet.
TEST(Reports, ReadARunThatDidNotEnd) {
  // ended and exitCode are null together here, which is accepted; a null end beside an exit code
  // is refused in the ExitCodeWithoutEnd case.
  json document = RunReport("pc-17", {});
  document["ended"] = nullptr;
  document["exitCode"] = nullptr;
  const auto parsed = ParseReport(document.dump());
  ASSERT_TRUE(std::holds_alternative<Report>(parsed)) << std::get<ReportProblem>(parsed).text;
  const auto& report = std::get<Report>(parsed);
  EXPECT_EQ(report.exitCode, std::nullopt);
  EXPECT_EQ(report.ended, std::nullopt);
  EXPECT_EQ(report.endedAt, std::nullopt);
  EXPECT_EQ(report.started, "2026-12-13T15:30:00Z");
}

// Brackets inside texts are no nesting: a message full of them is read.
TEST(Reports, CountOnlyTheNestingOfArraysAndObjects) {
  // A hundred of each bracket inside one string, far past the limit of 32 if they were counted,
  // with a backslash and quote that dump() escapes, so the scan must follow escapes to stay inside
  // the string.
  const std::string brackets = std::string(100, '[') + "\\\"{" + std::string(100, '{');
  const auto parsed =
      ParseReport(RunReport("pc", {DriveEntry(0, "failed", "1.00", nullptr, brackets)}, 5).dump());
  ASSERT_TRUE(std::holds_alternative<Report>(parsed)) << std::get<ReportProblem>(parsed).text;
  EXPECT_EQ(std::get<Report>(parsed).drives[0].message, brackets);
}

TEST(Reports, KnowEveryOutcomeByItsName) {
  const char* names[] = {"updated", "current",    "newer",  "wouldUpdate",
                         "declined", "notReached", "failed", "incompatible"};
  // The names are in the order of kOutcomes; the size check fails if an outcome is added without a
  // name here.
  ASSERT_EQ(std::size(names), kOutcomes.size());
  for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
    EXPECT_EQ(OutcomeName(kOutcomes[i]), names[i]);
    // For "incompatible" DriveEntry also changes vendor, product, compatible and reason, so that
    // outcome is read with its whole entry.
    json document = RunReport("pc", {DriveEntry(0, names[i], "1.00")});
    const auto parsed = ParseReport(document.dump());
    ASSERT_TRUE(std::holds_alternative<Report>(parsed)) << names[i] << ": " << std::get<ReportProblem>(parsed).text;
    EXPECT_EQ(std::get<Report>(parsed).drives[0].outcome, kOutcomes[i]) << names[i];
  }
}

// name becomes the instance's test name, text builds the input when the test runs, kind must match
// exactly and says need only appear within the problem's text.
struct ProblemCase {
  const char* name;
  std::function<std::string()> text;
  ReportError kind;
  std::string says;
};

// Starts from a valid report with one updated drive, so each case differs from a readable report
// by just the one change it makes.
std::string Changed(const std::function<void(json&)>& change) {
  json document = RunReport("pc", {DriveEntry(0, "updated", "1.00", "1.01")});
  change(document);
  return document.dump();
}

class Problems : public ::testing::TestWithParam<ProblemCase> {};

// Every case must give a ReportProblem and no Report; the kind is compared exactly and the text
// only by substring.
TEST_P(Problems, AreNamedAndNoReportIsRead) {
  const auto& c = GetParam();
  const auto parsed = ParseReport(c.text());
  ASSERT_TRUE(std::holds_alternative<ReportProblem>(parsed));
  const auto& problem = std::get<ReportProblem>(parsed);
  EXPECT_EQ(problem.kind, c.kind) << problem.text;
  EXPECT_THAT(problem.text, HasSubstr(c.says));
}

// The last argument names each instance after its name field, so the names must be unique and
// usable as test names.
INSTANTIATE_TEST_SUITE_P(
    Table, Problems,
    ::testing::Values(
        ProblemCase{"Truncated",
                    [] {
                      const std::string whole = Changed([](json&) {});
                      // Half of the valid text ends inside the object, so the parser reaches the
                      // end of input before the text is complete.
                      return whole.substr(0, whole.size() / 2);
                    },
                    ReportError::Malformed, "not a complete JSON text"},
        ProblemCase{"Empty", [] { return std::string(); }, ReportError::Malformed, "not a complete JSON text"},
        ProblemCase{"TrailingGarbage", [] { return Changed([](json&) {}) + "}"; }, ReportError::Malformed,
                    "not a complete JSON text"},
        ProblemCase{"AnArray", [] { return std::string("[1, 2]"); }, ReportError::Malformed, "array, not an object"},
        ProblemCase{"NoSchema", [] { return Changed([](json& d) { d.erase("schema"); }); }, ReportError::UnknownSchema,
                    "no \"schema\""},
        ProblemCase{"OtherDocument", [] { return std::string(R"({"drives": []})"); }, ReportError::UnknownSchema,
                    "no \"schema\""},
        ProblemCase{"SchemaTwo", [] { return Changed([](json& d) { d["schema"] = 2; }); }, ReportError::UnknownSchema,
                    "schema 2 is not known"},
        ProblemCase{"SchemaAsText", [] { return Changed([](json& d) { d["schema"] = "1"; }); },
                    ReportError::UnknownSchema, "schema \"1\" is not known"},
        // A structured schema is named by its kind, never written out (it may nest without end).
        ProblemCase{"SchemaObject", [] { return Changed([](json& d) { d["schema"] = {{"a", {1, {2, 3}}}}; }); },
                    ReportError::UnknownSchema, "schema an object is not known"},
        ProblemCase{"SchemaLongText", [] { return Changed([](json& d) { d["schema"] = std::string(5000, 'x'); }); },
                    ReportError::UnknownSchema, "schema \"" + std::string(39, 'x') + "... is not known"},
        // Nesting is refused before the text is parsed, wherever it is.
        ProblemCase{"SchemaNestedDeep",
                    [] {
                      // Two hundred thousand opening brackets then as many closing ones form the
                      // schema value, followed by the valid report's own fields with its opening
                      // brace dropped, so the text is one object whose only fault is its depth.
                      const std::string whole = Changed([](json&) {});
                      return "{\"schema\": " + std::string(200'000, '[') + std::string(200'000, ']') + "," +
                             whole.substr(1);
                    },
                    ReportError::Malformed, "nested more than 32 deep"},
        ProblemCase{"MessageNestedDeep",
                    [] {
                      return Changed([](json& d) {
                        json deep = json::array();
                        // Forty wraps around an empty array give 41 nested arrays inside the
                        // message, deeper than 32 even before the levels of the report, the drives
                        // array and the drive are counted.
                        for (int i = 0; i < 40; ++i) deep = json::array({deep});
                        d["drives"][0]["message"] = deep;
                      });
                    },
                    ReportError::Malformed, "nested more than 32 deep"},
        ProblemCase{"ExitCodeWithoutEnd", [] { return Changed([](json& d) { d["ended"] = nullptr; }); },
                    ReportError::Malformed, "\"ended\" is null, but the run has an exit code"},
        ProblemCase{"NoHost", [] { return Changed([](json& d) { d.erase("host"); }); }, ReportError::Malformed,
                    "\"host\" is missing"},
        ProblemCase{"EmptyHost", [] { return Changed([](json& d) { d["host"] = ""; }); }, ReportError::Malformed,
                    "\"host\" is empty"},
        ProblemCase{"EndedNoTime", [] { return Changed([](json& d) { d["ended"] = "yesterday"; }); },
                    ReportError::Malformed, "\"ended\" is not a UTC time"},
        ProblemCase{"StartedLocalTime", [] { return Changed([](json& d) { d["started"] = "2026-12-13T15:30:00"; }); },
                    ReportError::Malformed, "\"started\" is not a UTC time"},
        ProblemCase{"RunUnknown", [] { return Changed([](json& d) { d["run"] = "batch"; }); }, ReportError::Malformed,
                    "\"run\" \"batch\""},
        ProblemCase{"ExitCodeText", [] { return Changed([](json& d) { d["exitCode"] = "5"; }); },
                    ReportError::Malformed, "\"exitCode\" is string, not an integer"},
        ProblemCase{"NoPackageVersion", [] { return Changed([](json& d) { d["package"].erase("version"); }); },
                    ReportError::Malformed, "package: \"version\" is missing"},
        ProblemCase{"PackageNull", [] { return Changed([](json& d) { d["package"] = nullptr; }); },
                    ReportError::Malformed, "\"package\" is null, not an object"},
        ProblemCase{"DrivesObject", [] { return Changed([](json& d) { d["drives"] = json::object(); }); },
                    ReportError::Malformed, "\"drives\" is object, not an array"},
        ProblemCase{"DriveNumber", [] { return Changed([](json& d) { d["drives"].push_back(7); }); },
                    ReportError::Malformed, "drives[1]: is number"},
        ProblemCase{"OutcomeUnknown", [] { return Changed([](json& d) { d["drives"][0]["outcome"] = "exploded"; }); },
                    ReportError::Malformed, "drives[0]: \"outcome\" \"exploded\""},
        ProblemCase{"RevisionAfterNumber", [] { return Changed([](json& d) { d["drives"][0]["revisionAfter"] = 1.01; }); },
                    ReportError::Malformed, "drives[0]: \"revisionAfter\" is number"},
        ProblemCase{"NoRevisionBefore", [] { return Changed([](json& d) { d["drives"][0].erase("revisionBefore"); }); },
                    ReportError::Malformed, "drives[0]: \"revisionBefore\" is missing"},
        ProblemCase{"CompatibleText", [] { return Changed([](json& d) { d["drives"][0]["compatible"] = "yes"; }); },
                    ReportError::Malformed, "drives[0]: \"compatible\" is string"},
        ProblemCase{"VerifiedText", [] { return Changed([](json& d) { d["drives"][0]["verified"] = "no"; }); },
                    ReportError::Malformed, "drives[0]: \"verified\""},
        ProblemCase{"MessageNumber", [] { return Changed([](json& d) { d["drives"][0]["message"] = 973; }); },
                    ReportError::Malformed, "drives[0]: \"message\" is number"},
        ProblemCase{"IndexText", [] { return Changed([](json& d) { d["drives"][0]["index"] = "0"; }); },
                    ReportError::Malformed, "drives[0]: \"index\" is string"},
        ProblemCase{"NoMessages", [] { return Changed([](json& d) { d.erase("messages"); }); }, ReportError::Malformed,
                    "\"messages\" is missing"},
        ProblemCase{"MessageWithoutText",
                    [] { return Changed([](json& d) { d["messages"] = {{{"caption", "x"}, {"answer", "OK"}}}; }); },
                    ReportError::Malformed, "messages[0]: \"text\" is missing"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace discprog::fleet
