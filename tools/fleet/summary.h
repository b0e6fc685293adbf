// The fleet summary: many reports read, one report per host kept, the drives counted by outcome,
// the drives still below their package's version, and every failure.
#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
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
// (any letter case), recursively, in name order. Symbolic links to directories are not followed.
// A path that does not exist or cannot be read is an input with its error.
std::vector<Input> ReadInputs(const std::vector<std::string>& paths);

// A file whose report was not counted.
struct Rejected {
  std::string file;
  std::string reason;
};

struct HostReport {
  std::string file;
  Report report;
};

// An earlier report of a host that a later one replaces.
struct Superseded {
  std::string file;
  std::string host;
  std::string ended;
  std::string by;  // the file that is counted instead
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
  int exitCode = 0;
};

// The summary's exit codes.
inline constexpr int kExitClean = 0;       // every input read, no failure
inline constexpr int kExitFailures = 1;    // every input read, a failure reported
inline constexpr int kExitUnreadable = 2;  // an input not read (or none found), or a wrong command line

// The host a report counts for: one report per host (letter case aside); the one that ended last
// is counted, on a tie the one that started last, then the file whose name sorts last.
Summary Summarise(const std::vector<Input>& inputs);

void WriteText(const Summary& summary, std::ostream& out);
void WriteJson(const Summary& summary, std::ostream& out);

// The command: discprog-fleet [--json] PATH...; returns its exit code.
int RunFleetTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace discprog::fleet
