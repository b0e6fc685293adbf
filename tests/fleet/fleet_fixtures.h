// Run reports for the summary's tests, written here field by field as the updater writes them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace discprog::fleet_testing {

using nlohmann::json;

// One drive's entry: compatible unless the outcome is "incompatible".
inline json DriveEntry(int index, const std::string& outcome, const std::string& before, const json& after = nullptr,
                       const json& message = nullptr) {
  const bool compatible = outcome != "incompatible";
  return {{"index", index},
          {"address", "aspi 0:" + std::to_string(index + 1) + ":0"},
          {"vendor", compatible ? "SIMDRIVE" : "OTHERCO"},
          {"product", compatible ? "DVD-RW FKY485" : "BD-ROM XJ-7"},
          {"revisionBefore", before},
          {"compatible", compatible},
          {"reason", compatible ? json(nullptr) : json("another model")},
          {"outcome", outcome},
          {"revisionAfter", after},
          {"verified", outcome == "updated" ? json(true) : json(nullptr)},
          {"writeCommands", outcome == "updated" ? 224 : 0},
          {"bytes", outcome == "updated" ? 1048576 : 0},
          {"seconds", 0.41},
          {"message", message}};
}

// A silent run of the package FKY-485- 1.01 on host with the given drives and exit code.
inline json RunReport(const std::string& host, const std::vector<json>& drives, int exitCode = 0,
                      const std::string& ended = "2026-12-13T15:30:02Z") {
  return {{"schema", 1},
          {"program", {{"name", "discprog"}, {"version", "8.90"}}},
          {"host", host},
          {"started", "2026-12-13T15:30:00Z"},
          {"ended", ended},
          {"arguments", {"/s", "/lfo", "/report:/var/tmp/discprog/report.json"}},
          {"run", "silent"},
          {"package",
           {{"model", "FKY-485-"}, {"version", "1.01"}, {"kind", "raw"}, {"family", "E"}, {"imageSize", 1048576},
            {"sha256", std::string(64, 'a')}}},
          {"drives", json(drives)},
          {"messages", json::array()},
          {"exitCode", exitCode}};
}

// The host whose drive went from 1.00 to 1.01.
inline json UpdatedHost(const std::string& host) {
  return RunReport(host, {DriveEntry(0, "updated", "1.00", "1.01")});
}

}  // namespace discprog::fleet_testing
