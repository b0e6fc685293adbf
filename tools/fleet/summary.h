// The fleet summary: many reports read, one report per host kept, the drives counted by outcome,
// the drives still below their package's version, and every failure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/fleet/report.h"

namespace discprog::fleet {

// One input: a file's name and its text, or why it could not be read.
struct Input {
  std::string file;
  std::optional<std::string> text;
  std::string error;
};

// The files named, and under each directory named every regular file whose name ends in ".json"
// (any letter case), recursively, in name order, except the summaries kept beside reports
// ("*.summary.json"). Symbolic links to directories are not followed. A path that does not exist
// or cannot be read is an input with its error.
std::vector<Input> ReadInputs(const std::vector<std::string>& paths);

// A file whose report was not counted.
struct Rejected {
  std::string file;
  std::string reason;
};

// A report counts for the host its file is named after ("<host>.json", as reports are collected),
// whatever host it names itself: a host cannot stand in for another by its report's text.
struct HostReport {
  std::string file;
  std::string host;  // the file's name without ".json"
  Report report;
  std::optional<std::string> claimedHost;  // the host the report names, when that is another
  bool timely = true;  // no time of the report lies in the future
};

// The host a file's report counts for: its name without the directories and without ".json".
std::string HostOfFile(const std::string& file);
// Whether a report that names claimed may be the report of the host fileHost: the same name in
// any letter case, or one is the other's first DNS label ("pc-17" and "pc-17.example.org").
bool SameHost(std::string_view fileHost, std::string_view claimed);

// How far a report's time may lie ahead of the summary's clock (clocks of PCs drift); a time
// beyond it is flagged and not used to tell which report of a host is the latest.
inline constexpr std::int64_t kClockSkewSeconds = 600;

// An earlier report of a host that a later one replaces.
struct Superseded {
  std::string file;
  std::string host;
  std::optional<std::string> ended;
  std::string by;  // the file that is counted instead
};

// A report that contradicts itself or the summary: it names another host, a time in the future,
// an end before its start, or success beside a failed drive.
struct Inconsistency {
  std::string file;
  std::string host;
  std::string problem;
};

struct DriveLine {
  std::string host;
  std::string run;
  std::string packageVersion;
  Drive drive;
};

struct Failure {
  std::string host;
  std::string run;
  std::optional<Drive> drive;  // none: the run failed without a drive's cycle failing
  std::string message;
};

struct Summary {
  std::vector<HostReport> hosts;  // by host name
  std::vector<Superseded> superseded;
  std::vector<Rejected> malformed;
  std::vector<Rejected> unknownSchema;
  std::array<std::size_t, kOutcomes.size()> outcomes{};
  std::size_t drives = 0;
  std::vector<DriveLine> below;          // compatible drives below their package's version
  std::vector<DriveLine> notComparable;  // compatible drives whose revision cannot be compared
  std::vector<Failure> failures;
  std::vector<Inconsistency> inconsistent;
  int exitCode = 0;
};

// The summary's exit codes.
inline constexpr int kExitClean = 0;       // every input read, no failure
inline constexpr int kExitFailures = 1;    // every input read, a failure or an inconsistent report
inline constexpr int kExitUnreadable = 2;  // an input not read (or none found), or a wrong command line

// One report per host (letter case aside): the one that ended last is counted (a run that did
// not end: its start), on a tie the one that started last, then the file whose name sorts last;
// a report with a time after now (beyond the clock skew) loses to every report without one.
Summary Summarise(const std::vector<Input>& inputs, Instant now);
// The same at the system clock's time.
Summary Summarise(const std::vector<Input>& inputs);
Instant SystemNow();

// Every text of a report and every file name passes through Printable on its way out.
void WriteText(const Summary& summary, std::ostream& out);
// JSON in ASCII only: every other character as a \u escape.
void WriteJson(const Summary& summary, std::ostream& out);

// The summary of inputs on out (text or JSON), the unreadable ones said on err; returns the exit
// code.
int WriteSummary(const std::vector<Input>& inputs, bool json, Instant now, std::ostream& out, std::ostream& err);

// The command: discprog-fleet [--json] PATH...; returns its exit code.
int RunFleetTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace discprog::fleet
