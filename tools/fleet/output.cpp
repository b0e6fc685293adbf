// The summary as a table for people and as JSON for programs.
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>

#include "tools/fleet/printable.h"
#include "tools/fleet/summary.h"

namespace discprog::fleet {
namespace {

using Row = std::vector<std::string>;

// Every cell is shown through Printable: report texts and file names come from other machines.
void WriteTable(std::ostream& out, const Row& heading, const std::vector<Row>& rows) {
  // A column's width starts at its heading's width and grows to its widest cell, measured on the
  // Printable text, the same text that is printed, so escaped characters widen the column too.
  std::vector<std::size_t> widths(heading.size());
  for (std::size_t i = 0; i < heading.size(); ++i) widths[i] = PrintedWidth(Printable(heading[i]));
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], PrintedWidth(Printable(row[i])));
  // Each line starts with one space and each cell with another; after a cell that is not last come
  // width minus cell width plus one spaces. With widths 7 and 6, "OUTCOME" and "DRIVES" give "
  // OUTCOME  DRIVES", and a 2-wide cell in the first column is followed by 6 spaces.
  auto line = [&](const Row& row) {
    std::string text = " ";
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::string cell = Printable(row[i]);
      text += ' ';
      text += cell;
      if (i + 1 < row.size()) text.append(widths[i] - PrintedWidth(cell) + 1, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
  };
  line(heading);
  for (const auto& row : rows) line(row);
}

// Count(1, "host", "hosts") gives "1 host"; Count(0, ...) gives "0 hosts".
std::string Count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

// At most one note comes from the chain on exit code and drives: a missing exit code, then 3010,
// then any other non-zero code, then no drive, then no compatible drive. The notes after the chain
// are added independently, and all are joined with "; ". An exit code of 0 with one compatible,
// unverified, resumed drive gives "not verified; resumed an unfinished update".
std::string HostNote(const HostReport& entry, const Summary& summary) {
  const Report& report = entry.report;
  std::vector<std::string> notes;
  if (!report.exitCode)
    notes.push_back("did not end");
  else if (*report.exitCode == 3010)
    notes.push_back("restart needed");
  else if (*report.exitCode != 0)
    notes.push_back("failed");
  else if (report.drives.empty())
    notes.push_back("no drive");
  else if (std::none_of(report.drives.begin(), report.drives.end(), [](const Drive& d) { return d.compatible; }))
    notes.push_back("no compatible drive");
  if (std::any_of(report.drives.begin(), report.drives.end(), [](const Drive& d) { return d.verified == false; }))
    notes.push_back("not verified");
  if (std::any_of(report.drives.begin(), report.drives.end(), [](const Drive& d) { return d.resumed; }))
    notes.push_back("resumed an unfinished update");
  if (entry.claimedHost) notes.push_back("claims host " + *entry.claimedHost);
  // Problems starting with "claims host " are left out here because the claimed host already has
  // its own note; any other problem recorded for the same file adds "inconsistent".
  if (std::any_of(summary.inconsistent.begin(), summary.inconsistent.end(), [&](const Inconsistency& i) {
        return i.file == entry.file && !i.problem.starts_with("claims host ");
      }))
    notes.push_back("inconsistent");
  std::string text;
  for (const auto& note : notes) text += (text.empty() ? "" : "; ") + note;
  return text;
}

// "-" stands for a report with no exit code, a run that did not end.
std::string ExitText(const Report& report) { return report.exitCode ? std::to_string(*report.exitCode) : "-"; }

nlohmann::ordered_json TextOrNull(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// Counts the drives of each outcome in kOutcomes order and leaves out outcomes with none: two
// drives of one outcome and one of a later one give "X 2, Y 1"; a report with no drive gives "-".
std::string OutcomeList(const Report& report) {
  std::string list;
  for (auto outcome : kOutcomes) {
    const auto n = std::count_if(report.drives.begin(), report.drives.end(),
                                 [&](const Drive& d) { return d.outcome == outcome; });
    if (n == 0) continue;
    if (!list.empty()) list += ", ";
    list += std::string(OutcomeName(outcome)) + ' ' + std::to_string(n);
  }
  return list.empty() ? "-" : list;
}

// The cells follow kDriveHeading's order; vendor and product share one column, joined by a space.
Row DriveRow(const DriveLine& line) {
  return {line.host, std::to_string(line.drive.index), line.drive.address,
          line.drive.vendor + ' ' + line.drive.product, line.drive.Revision(), line.packageVersion,
          std::string(OutcomeName(line.drive.outcome))};
}
const Row kDriveHeading{"HOST", "DRIVE", "ADDRESS", "VENDOR PRODUCT", "REVISION", "PACKAGE", "OUTCOME"};

nlohmann::ordered_json DriveJson(const DriveLine& line) {
  return {{"host", line.host},
          {"run", line.run},
          {"index", line.drive.index},
          {"address", line.drive.address},
          {"vendor", line.drive.vendor},
          {"product", line.drive.product},
          {"revision", line.drive.Revision()},
          {"packageVersion", line.packageVersion},
          {"outcome", OutcomeName(line.drive.outcome)}};
}

}  // namespace

void WriteText(const Summary& summary, std::ostream& out) {
  // Malformed and unknown-schema reports are counted together as unreadable, and listed together
  // in the last section.
  const std::size_t unreadable = summary.malformed.size() + summary.unknownSchema.size();
  // The host count is printed as the report count too, since each host is counted for one report;
  // replaced earlier reports are counted separately.
  out << Count(summary.hosts.size(), "host", "hosts") << " (" << Count(summary.hosts.size(), "report", "reports")
      << " counted, " << summary.superseded.size() << " earlier replaced, " << unreadable << " unreadable)\n";
  // The map orders packages by model, then version, and counts the hosts reporting each pair.
  std::map<std::pair<std::string, std::string>, std::size_t> packages;
  for (const auto& host : summary.hosts) ++packages[{host.report.packageModel, host.report.packageVersion}];
  for (const auto& [package, hosts] : packages)
    out << "Package " << Printable(package.first) << ' ' << Printable(package.second) << ": "
        << Count(hosts, "host", "hosts") << '\n';

  out << "\nDrives by outcome (" << summary.drives << "):\n";
  std::vector<Row> outcomeRows;
  // Every outcome gets a row, even with no drive; summary.outcomes is indexed by the outcome's
  // enum value.
  for (auto outcome : kOutcomes)
    outcomeRows.push_back({std::string(OutcomeName(outcome)), std::to_string(summary.outcomes[static_cast<std::size_t>(outcome)])});
  WriteTable(out, {"OUTCOME", "DRIVES"}, outcomeRows);

  if (!summary.hosts.empty()) {
    out << "\nHosts (" << summary.hosts.size() << "):\n";
    std::vector<Row> rows;
    for (const auto& entry : summary.hosts)
      rows.push_back({entry.host, entry.report.run, ExitText(entry.report), entry.report.ended.value_or("-"),
                      OutcomeList(entry.report), HostNote(entry, summary)});
    WriteTable(out, {"HOST", "RUN", "EXIT", "ENDED", "DRIVES", "NOTE"}, rows);
  }

  // This section and the failures section are always printed with their count, even zero; the
  // sections after them and the not-comparable one appear only when they hold something.
  out << "\nBelow the package's version (" << summary.below.size() << "):\n";
  if (!summary.below.empty()) {
    std::vector<Row> rows;
    for (const auto& line : summary.below) rows.push_back(DriveRow(line));
    WriteTable(out, kDriveHeading, rows);
  }
  if (!summary.notComparable.empty()) {
    out << "\nRevision not comparable with the package's version (" << summary.notComparable.size() << "):\n";
    std::vector<Row> rows;
    for (const auto& line : summary.notComparable) rows.push_back(DriveRow(line));
    WriteTable(out, kDriveHeading, rows);
  }

  out << "\nFailures (" << summary.failures.size() << "):\n";
  if (!summary.failures.empty()) {
    std::vector<Row> rows;
    for (const auto& failure : summary.failures) {
      // A failure tied to no drive shows "-" in the drive and address columns.
      if (failure.drive)
        rows.push_back({failure.host, failure.run, std::to_string(failure.drive->index), failure.drive->address,
                        failure.message});
      else
        rows.push_back({failure.host, failure.run, "-", "-", failure.message});
    }
    WriteTable(out, {"HOST", "RUN", "DRIVE", "ADDRESS", "MESSAGE"}, rows);
  }

  if (!summary.superseded.empty()) {
    out << "\nEarlier reports replaced by a later one of the same host (" << summary.superseded.size() << "):\n";
    std::vector<Row> rows;
    for (const auto& old : summary.superseded) rows.push_back({old.file, old.host, old.ended.value_or("-"), old.by});
    WriteTable(out, {"FILE", "HOST", "ENDED", "COUNTED INSTEAD"}, rows);
  }
  if (!summary.inconsistent.empty()) {
    out << "\nInconsistent reports (" << summary.inconsistent.size() << "):\n";
    std::vector<Row> rows;
    for (const auto& odd : summary.inconsistent) rows.push_back({odd.file, odd.host, odd.problem});
    WriteTable(out, {"FILE", "HOST", "PROBLEM"}, rows);
  }
  if (unreadable != 0) {
    out << "\nUnreadable reports (" << unreadable << "):\n";
    std::vector<Row> rows;
    for (const auto& bad : summary.malformed) rows.push_back({bad.file, bad.reason});
    for (const auto& bad : summary.unknownSchema) rows.push_back({bad.file, bad.reason});
    WriteTable(out, {"FILE", "PROBLEM"}, rows);
  }
  if (summary.hosts.empty()) out << "\nNo report was read.\n";
}

// Unlike the text, the JSON always holds every list, possibly empty, and writes a missing value as
// null instead of "-".
void WriteJson(const Summary& summary, std::ostream& out) {
  using nlohmann::ordered_json;
  ordered_json outcomes = ordered_json::object();
  for (auto outcome : kOutcomes)
    outcomes[std::string(OutcomeName(outcome))] = summary.outcomes[static_cast<std::size_t>(outcome)];

  ordered_json hosts = ordered_json::array();
  for (const auto& entry : summary.hosts) {
    const Report& report = entry.report;
    ordered_json counts = ordered_json::object();
    // Per-host counts include outcomes with no drive, unlike the text's OutcomeList, which leaves
    // them out.
    for (auto outcome : kOutcomes)
      counts[std::string(OutcomeName(outcome))] =
          std::count_if(report.drives.begin(), report.drives.end(), [&](const Drive& d) { return d.outcome == outcome; });
    // restartNeeded is true only when the exit code is present and equals 3010; a missing exit
    // code compares unequal.
    hosts.push_back({{"host", entry.host},
                     {"claimedHost", TextOrNull(entry.claimedHost)},
                     {"file", entry.file},
                     {"run", report.run},
                     {"started", report.started},
                     {"ended", TextOrNull(report.ended)},
                     {"exitCode", report.exitCode ? ordered_json(*report.exitCode) : ordered_json(nullptr)},
                     {"restartNeeded", report.exitCode == 3010},
                     {"package", {{"model", report.packageModel}, {"version", report.packageVersion}}},
                     {"drives", report.drives.size()},
                     {"outcomes", counts}});
  }
  ordered_json below = ordered_json::array(), notComparable = ordered_json::array();
  for (const auto& line : summary.below) below.push_back(DriveJson(line));
  for (const auto& line : summary.notComparable) notComparable.push_back(DriveJson(line));
  ordered_json failures = ordered_json::array();
  for (const auto& failure : summary.failures) {
    const auto& drive = failure.drive;
    failures.push_back({{"host", failure.host},
                        {"run", failure.run},
                        {"index", drive ? ordered_json(drive->index) : ordered_json(nullptr)},
                        {"address", drive ? ordered_json(drive->address) : ordered_json(nullptr)},
                        {"vendor", drive ? ordered_json(drive->vendor) : ordered_json(nullptr)},
                        {"product", drive ? ordered_json(drive->product) : ordered_json(nullptr)},
                        {"revision", drive ? ordered_json(drive->Revision()) : ordered_json(nullptr)},
                        {"message", failure.message}});
  }
  ordered_json superseded = ordered_json::array();
  for (const auto& old : summary.superseded)
    superseded.push_back(
        {{"file", old.file}, {"host", old.host}, {"ended", TextOrNull(old.ended)}, {"countedInstead", old.by}});
  ordered_json inconsistent = ordered_json::array();
  for (const auto& odd : summary.inconsistent)
    inconsistent.push_back({{"file", odd.file}, {"host", odd.host}, {"problem", odd.problem}});
  ordered_json unreadable = ordered_json::array();
  for (const auto& bad : summary.malformed)
    unreadable.push_back({{"file", bad.file}, {"kind", "malformed"}, {"problem", bad.reason}});
  for (const auto& bad : summary.unknownSchema)
    unreadable.push_back({{"file", bad.file}, {"kind", "unknownSchema"}, {"problem", bad.reason}});

  // ordered_json keeps the keys in the order written here, so the output's field order is fixed;
  // summarySchema lets a reader tell which layout it gets.
  const ordered_json document{{"summarySchema", 1},
                              {"exitCode", summary.exitCode},
                              {"hosts", hosts},
                              {"drives", summary.drives},
                              {"outcomes", outcomes},
                              {"below", below},
                              {"notComparable", notComparable},
                              {"failures", failures},
                              {"superseded", superseded},
                              {"inconsistent", inconsistent},
                              {"unreadable", unreadable}};
  // ASCII only: a text of a report reaches a terminal that shows this output as escapes, and a
  // byte that is not UTF-8 (a file's name) as U+FFFD.
  out << document.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

}  // namespace discprog::fleet
