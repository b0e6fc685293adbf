/*
 * Gathers report files, parses them and builds the fleet Summary. ReadInputs expands paths into
 * Inputs holding either text or a read error; directories are walked recursively, sorted, and
 * limited to .json files other than summaries. Summarise parses each Input and files parse
 * problems as malformed or unknownSchema. It checks each report for contradictions against the
 * clock and groups reports by the host taken from the file name, case-insensitively. It keeps the
 * latest report per host and lists the rest as superseded. From the kept reports it counts
 * outcomes and collects drives below the package version, revisions that cannot be compared, and
 * failures. Which lists are non-empty decides the exit code.
 */
#include "tools/fleet/summary.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

namespace discprog::fleet {
namespace {

namespace fs = std::filesystem;

// A report is a few kilobytes; anything much larger is not one.
constexpr std::size_t kMaxReportBytes = 16u << 20;

// Lowers ASCII letters only, without the C locale; every other byte stays as it is.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The grouping key, so "PC01.json" and "pc01.json" fall into one group.
std::string HostKey(const std::string& host) {
  std::string key = host;
  std::transform(key.begin(), key.end(), key.begin(), Lower);
  return key;
}

bool IsJsonName(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(), Lower);
  return extension == ".json";
}

// A summary that the playbook keeps beside the reports, not a report.
bool IsSummaryName(const fs::path& path) {
  std::string name = path.filename().string();
  std::transform(name.begin(), name.end(), name.begin(), Lower);
  return name.ends_with(".summary.json");
}

// Reads in 64 KiB chunks and stops once more than kMaxReportBytes have arrived, so an oversized
// file is never read whole. file holds path.string(); ReadInputs overwrites it for a path given
// directly.
Input ReadFile(const fs::path& path) {
  Input input{path.string(), std::nullopt, {}};
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    input.error = "cannot be opened";
    return input;
  }
  std::string text;
  char buffer[65536];
  // read fails on the last short chunk but gcount still gives its size, so those bytes are kept;
  // the loop ends on a read that yields nothing.
  while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(stream.gcount()));
    if (text.size() > kMaxReportBytes) {
      input.error = "larger than 16 MiB: not a report";
      return input;
    }
  }
  // Reaching end of file sets eofbit and failbit, which are expected; only badbit means the read
  // itself failed.
  if (stream.bad()) {
    input.error = "cannot be read";
    return input;
  }
  input.text = std::move(text);
  return input;
}

// Later wins: a report without a time in the future, then ended (a run that did not end: its
// start), then started, then the file name.
bool Later(const HostReport& a, const HostReport& b) {
  if (a.timely != b.timely) return a.timely;
  if (a.timely) {
    const Instant endA = a.report.endedAt.value_or(a.report.startedAt);
    const Instant endB = b.report.endedAt.value_or(b.report.startedAt);
    if (endA != endB) return endA > endB;
    if (a.report.startedAt != b.report.startedAt) return a.report.startedAt > b.report.startedAt;
  }
  return a.file > b.file;
}

std::string_view FirstLabel(std::string_view name) { return name.substr(0, name.find('.')); }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// What contradicts itself in a report, or the summary's clock; the report's timeliness with it.
std::vector<std::string> Contradictions(HostReport& entry, Instant now) {
  std::vector<std::string> problems;
  const Report& report = entry.report;
  if (entry.claimedHost) problems.push_back("claims host " + *entry.claimedHost);
  const Instant latest{now.seconds + kClockSkewSeconds, now.nanoseconds};
  const bool startedLater = report.startedAt > latest;
  const bool endedLater = report.endedAt && *report.endedAt > latest;
  if (startedLater) problems.push_back("started " + report.started + " is in the future");
  if (endedLater) problems.push_back("ended " + *report.ended + " is in the future");
  entry.timely = !startedLater && !endedLater;
  if (report.endedAt && *report.endedAt < report.startedAt) problems.push_back("ended before it started");
  const bool driveFailed = std::any_of(report.drives.begin(), report.drives.end(),
                                       [](const Drive& d) { return d.outcome == Outcome::Failed; });
  if (driveFailed && report.exitCode && (*report.exitCode == 0 || *report.exitCode == 3010))
    problems.push_back("exit code " + std::to_string(*report.exitCode) + " beside a failed drive");
  return problems;
}

// message comes first, then reason; an empty text counts as absent.
std::string FailureMessage(const Drive& drive) {
  if (drive.message && !drive.message->empty()) return *drive.message;
  if (drive.reason && !drive.reason->empty()) return *drive.reason;
  return "(no message)";
}

}  // namespace

// A missing path or listing error becomes an Input with no text and an error, which Summarise
// lists as malformed instead of stopping. Files inside a directory are sorted, so their order does
// not depend on the listing order.
std::vector<Input> ReadInputs(const std::vector<std::string>& paths) {
  std::vector<Input> inputs;
  for (const auto& name : paths) {
    const fs::path path(name);
    std::error_code error;
    const auto status = fs::status(path, error);
    if (error || !fs::exists(status)) {
      inputs.push_back({name, std::nullopt, fs::exists(status) ? error.message() : "no such file or directory"});
      continue;
    }
    if (!fs::is_directory(status)) {
      inputs.push_back(ReadFile(path));
      // Keeps the path as given rather than ReadFile's path.string().
      inputs.back().file = name;
      continue;
    }
    std::vector<fs::path> files;
    fs::recursive_directory_iterator it(path, error), end;
    // increment(error) ends the walk with error set instead of throwing; files found before the
    // failure are still read.
    for (; !error && it != end; it.increment(error)) {
      std::error_code fileError;
      // An error while checking an entry only skips that entry.
      if (it->is_regular_file(fileError) && IsJsonName(it->path()) && !IsSummaryName(it->path()))
        files.push_back(it->path());
    }
    if (error) inputs.push_back({name, std::nullopt, "cannot be listed: " + error.message()});
    std::sort(files.begin(), files.end());
    for (const auto& file : files) inputs.push_back(ReadFile(file));
  }
  return inputs;
}

// Example: "C:\reports\PC01.Json" gives "PC01". A name of exactly ".json" is kept whole, because
// its length must exceed 5.
std::string HostOfFile(const std::string& file) {
  // Either separator: a summary on Linux may read reports collected on Windows shares.
  const auto slash = file.find_last_of("/\\");
  std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  if (name.size() > 5 && EqualIgnoringCase(std::string_view(name).substr(name.size() - 5), ".json"))
    name.resize(name.size() - 5);
  return name;
}

// A dotted name matches a plain one by its first label, so "pc01.lab" matches "PC01". Two dotted
// names must match whole, so "pc01.a" and "pc01.b" differ.
bool SameHost(std::string_view fileHost, std::string_view claimed) {
  if (EqualIgnoringCase(fileHost, claimed)) return true;
  const bool fileDotted = fileHost.find('.') != std::string_view::npos;
  const bool claimDotted = claimed.find('.') != std::string_view::npos;
  if (fileDotted && !claimDotted) return EqualIgnoringCase(FirstLabel(fileHost), claimed);
  if (claimDotted && !fileDotted) return EqualIgnoringCase(FirstLabel(claimed), fileHost);
  return false;
}

Instant SystemNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  return {seconds.count(),
          static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
}

Summary Summarise(const std::vector<Input>& inputs) { return Summarise(inputs, SystemNow()); }

// With now passed in, the result depends only on the inputs and that instant.
Summary Summarise(const std::vector<Input>& inputs, Instant now) {
  Summary summary;
  std::map<std::string, std::vector<HostReport>> byHost;
  for (const auto& input : inputs) {
    if (!input.text) {
      summary.malformed.push_back({input.file, input.error});
      continue;
    }
    auto parsed = ParseReport(*input.text);
    if (auto* problem = std::get_if<ReportProblem>(&parsed)) {
      auto& list = problem->kind == ReportError::UnknownSchema ? summary.unknownSchema : summary.malformed;
      list.push_back({input.file, problem->text});
      continue;
    }
    // timely starts true until Contradictions sets it.
    HostReport entry{input.file, HostOfFile(input.file), std::move(std::get<Report>(parsed)), std::nullopt, true};
    // claimedHost is set only on a mismatch; grouping still goes by the file name.
    if (!SameHost(entry.host, entry.report.host)) entry.claimedHost = entry.report.host;
    for (auto& problem : Contradictions(entry, now))
      summary.inconsistent.push_back({entry.file, entry.host, std::move(problem)});
    byHost[HostKey(entry.host)].push_back(std::move(entry));
  }

  for (auto& [key, reports] : byHost) {
    // After sorting, reports[0] is the latest, and each other report is listed as superseded by
    // it.
    std::sort(reports.begin(), reports.end(), Later);
    for (std::size_t i = 1; i < reports.size(); ++i)
      summary.superseded.push_back({reports[i].file, reports[i].host, reports[i].report.ended, reports[0].file});
    summary.hosts.push_back(std::move(reports[0]));
  }

  // Only kept reports feed outcomes, drive counts and failures; superseded reports do not.
  for (const auto& entry : summary.hosts) {
    const Report& report = entry.report;
    bool driveFailed = false;
    for (const auto& drive : report.drives) {
      ++summary.outcomes[static_cast<std::size_t>(drive.outcome)];
      ++summary.drives;
      const DriveLine line{entry.host, report.run, report.packageVersion, drive};
      // Incompatible drives are never compared with the package version, and revisions that cannot
      // be compared are listed rather than counted as below.
      if (drive.compatible) {
        const auto order = CompareRevisions(drive.Revision(), report.packageVersion);
        if (!order)
          summary.notComparable.push_back(line);
        else if (*order < 0)
          summary.below.push_back(line);
      }
      if (drive.outcome == Outcome::Failed) {
        driveFailed = true;
        summary.failures.push_back({entry.host, report.run, drive, FailureMessage(drive)});
      } else if (drive.verified == false) {
        // The drive does not give the package's version after its update.
        driveFailed = true;
        summary.failures.push_back({entry.host, report.run, drive,
                                    "the update is not verified: the drive reports " +
                                        (drive.revisionAfter ? "revision " + *drive.revisionAfter : std::string("no revision"))});
      }
    }
    // A run with no exit code is a failure even when its drives succeeded. An exit code other than
    // 0 or 3010 adds a run failure only when no drive failure already covers it, using the last
    // message text if there is one.
    if (!report.exitCode) {
      summary.failures.push_back({entry.host, report.run, std::nullopt,
                                  "the run did not end: its report has no exit code (started " + report.started + ")"});
    } else if (!driveFailed && *report.exitCode != 0 && *report.exitCode != 3010) {
      std::string message = report.messageTexts.empty() ? std::string() : report.messageTexts.back();
      if (message.empty()) message = "the run ended with exit code " + std::to_string(*report.exitCode);
      summary.failures.push_back({entry.host, report.run, std::nullopt, message});
    }
  }

  // Unreadable input outranks failures, and no kept host at all also counts as unreadable.
  if (!summary.malformed.empty() || !summary.unknownSchema.empty() || summary.hosts.empty())
    summary.exitCode = kExitUnreadable;
  else if (!summary.failures.empty() || !summary.inconsistent.empty())
    summary.exitCode = kExitFailures;
  else
    summary.exitCode = kExitClean;
  return summary;
}

}  // namespace discprog::fleet
