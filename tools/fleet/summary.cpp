#include "tools/fleet/summary.h"

#include <algorithm>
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

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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

Input ReadFile(const fs::path& path) {
  Input input{path.string(), std::nullopt, {}};
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    input.error = "cannot be opened";
    return input;
  }
  std::string text;
  char buffer[65536];
  while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(stream.gcount()));
    if (text.size() > kMaxReportBytes) {
      input.error = "larger than 16 MiB: not a report";
      return input;
    }
  }
  if (stream.bad()) {
    input.error = "cannot be read";
    return input;
  }
  input.text = std::move(text);
  return input;
}

// Later wins: ended, then started, then the file name.
bool Later(const HostReport& a, const HostReport& b) {
  if (a.report.endedAt != b.report.endedAt) return a.report.endedAt > b.report.endedAt;
  if (a.report.startedAt != b.report.startedAt) return a.report.startedAt > b.report.startedAt;
  return a.file > b.file;
}

std::string FailureMessage(const Drive& drive) {
  if (drive.message && !drive.message->empty()) return *drive.message;
  if (drive.reason && !drive.reason->empty()) return *drive.reason;
  return "(no message)";
}

}  // namespace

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
      inputs.back().file = name;
      continue;
    }
    std::vector<fs::path> files;
    fs::recursive_directory_iterator it(path, error), end;
    for (; !error && it != end; it.increment(error)) {
      std::error_code fileError;
      if (it->is_regular_file(fileError) && IsJsonName(it->path())) files.push_back(it->path());
    }
    if (error) inputs.push_back({name, std::nullopt, "cannot be listed: " + error.message()});
    std::sort(files.begin(), files.end());
    for (const auto& file : files) inputs.push_back(ReadFile(file));
  }
  return inputs;
}

Summary Summarise(const std::vector<Input>& inputs) {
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
    auto& report = std::get<Report>(parsed);
    byHost[HostKey(report.host)].push_back({input.file, std::move(report)});
  }

  for (auto& [key, reports] : byHost) {
    std::sort(reports.begin(), reports.end(), Later);
    for (std::size_t i = 1; i < reports.size(); ++i)
      summary.superseded.push_back({reports[i].file, reports[i].report.host, reports[i].report.ended, reports[0].file});
    summary.hosts.push_back(std::move(reports[0]));
  }

  for (const auto& [file, report] : summary.hosts) {
    bool driveFailed = false;
    for (const auto& drive : report.drives) {
      ++summary.outcomes[static_cast<std::size_t>(drive.outcome)];
      ++summary.drives;
      const DriveLine line{report.host, report.run, report.packageVersion, drive};
      if (drive.compatible) {
        const auto order = CompareRevisions(drive.Revision(), report.packageVersion);
        if (!order)
          summary.notComparable.push_back(line);
        else if (*order < 0)
          summary.below.push_back(line);
      }
      if (drive.outcome == Outcome::Failed) {
        driveFailed = true;
        summary.failures.push_back({report.host, report.run, drive, FailureMessage(drive)});
      }
    }
    if (!driveFailed && report.exitCode != 0 && report.exitCode != 3010) {
      std::string message = report.messageTexts.empty() ? std::string() : report.messageTexts.back();
      if (message.empty()) message = "the run ended with exit code " + std::to_string(report.exitCode);
      summary.failures.push_back({report.host, report.run, std::nullopt, message});
    }
  }

  if (!summary.malformed.empty() || !summary.unknownSchema.empty() || summary.hosts.empty())
    summary.exitCode = kExitUnreadable;
  else if (!summary.failures.empty())
    summary.exitCode = kExitFailures;
  else
    summary.exitCode = kExitClean;
  return summary;
}

}  // namespace discprog::fleet
