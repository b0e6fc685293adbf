/*
 * Runs discprog-fleet from its command line. RunFleetTool takes --json and the report paths from
 * the arguments; WriteSummary then reads them with ReadInputs, builds the summary with Summarise
 * at the time SystemNow gives, and prints it as text or JSON. A wrong command line prints the
 * usage and returns kExitUnreadable; otherwise the exit status is the summary's.
 */
#include <ostream>

#include "tools/fleet/printable.h"
#include "tools/fleet/summary.h"

namespace discprog::fleet {
namespace {

constexpr char kUsage[] =
    "usage: discprog-fleet [--json] PATH...\n"
    "Reads the updater's run reports (files, or directories searched for *.json files) and prints\n"
    "one summary: hosts, drives by outcome, drives below the package's version, failures.\n"
    "  --json  the summary as JSON\n"
    "Each report counts for the host its file is named after (<host>.json).\n"
    "Exit status: 0 every report read and no failure; 1 a failure or an inconsistent report;\n"
    "2 a report could not be read or none was found, or the command line is wrong.\n";

}  // namespace

int RunFleetTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool json = false;
  // After "--" every argument is taken as a path, even one starting with '-', so a report named
  // "-x" can still be given.
  bool options = true;
  std::vector<std::string> paths;
  for (const auto& arg : args) {
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "-h" || arg == "--help")) {
      out << kUsage;
      return kExitClean;
    } else if (options && arg == "--json") {
      json = true;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      err << "discprog-fleet: unknown option \"" << Printable(arg) << "\"\n" << kUsage;
      return kExitUnreadable;
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) {
    err << "discprog-fleet: no report named\n" << kUsage;
    return kExitUnreadable;
  }
  return WriteSummary(ReadInputs(paths), json, SystemNow(), out, err);
}

// The time is a parameter, so a caller other than RunFleetTool can summarise against a time of its
// own choosing.
int WriteSummary(const std::vector<Input>& inputs, bool json, Instant now, std::ostream& out, std::ostream& err) {
  const Summary summary = Summarise(inputs, now);
  if (json)
    WriteJson(summary, out);
  else
    WriteText(summary, out);
  // Unreadable input is also said on standard error, where a deployment tool's log shows it.
  for (const auto* list : {&summary.malformed, &summary.unknownSchema})
    for (const auto& bad : *list) err << "discprog-fleet: " << Printable(bad.file) << ": " << Printable(bad.reason) << '\n';
  // With no host counted, the summary is still written and the fact is also said on err; the exit
  // status is still summary.exitCode.
  if (summary.hosts.empty()) err << "discprog-fleet: no report was read\n";
  out.flush();
  return summary.exitCode;
}

}  // namespace discprog::fleet
