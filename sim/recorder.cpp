/*
 * Keeps an output directory in step with the simulated drives: a trace line per request and, per
 * drive, its state and the bytes it received. The constructor empties the directory of earlier
 * files and writes each drive's starting state.json. After each request the caller passes the
 * trace line to Trace and the drive with its Reply to DriveChanged, which writes only the files
 * that the Reply marks and then rewrites state.json. All file errors go through Problem, which
 * prints just the first one, so a broken directory does not flood standard error.
 */
#include "sim/recorder.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "sim/sim_bytes.h"

namespace discprog::sim {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Only the names this recorder writes match, so PrepareDir deletes none of the other files a user
// keeps in a drive's directory.
bool IsOurFile(const std::string& name) {
  const auto binary = [&](std::string_view prefix) {
    return name.starts_with(prefix) && name.ends_with(".bin");
  };
  return name == "state.json" || name == "firmware.bin" || name == "udata.bin" || binary("image-") || binary("wb-");
}

// The stream state after the write covers both a failed open and a failed write, so either gives
// false.
bool WriteWhole(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Opening with in|out keeps the bytes outside the written range. That open fails on a missing
// file, so an empty file is created first and the open is retried.
bool WriteAt(const fs::path& path, std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!file) {
    std::ofstream create(path, std::ios::binary);
    if (!create) return false;
    create.close();
    file.open(path, std::ios::binary | std::ios::in | std::ios::out);
  }
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

// Normal, and any value outside the listed cases, falls through to "normal".
std::string_view ModeName(DriveMode mode) {
  switch (mode) {
    case DriveMode::Boot: return "boot";
    case DriveMode::Safe: return "safe";
    case DriveMode::Normal: break;
  }
  return "normal";
}

}  // namespace

std::string RunFileName(RunKey key) {
  char name[32];
  // %02X gives two uppercase hex digits: mode 1 with control 0x0A gives "wb-m1-c0A.bin".
  std::snprintf(name, sizeof name, "wb-m%u-c%02X.bin", unsigned{key.mode}, unsigned{key.control});
  return name;
}

// ordered_json keeps the keys in insertion order, so state.json lists fields in the order they are
// set here, indented by two.
std::string DriveStateJson(const DriveModel& drive) {
  const DriveConfig& config = drive.config();
  Json state;
  state["name"] = config.name;
  state["adapter"] = config.adapter;
  state["target"] = config.target;
  if (drive.previous() != nullptr) state["replaces"] = drive.previous()->config().name;
  state["revision"] = drive.revision();
  state["mode"] = ModeName(drive.mode());
  state["commands"] = drive.commands();
  state["timeout"] = drive.timeout();
  state["unitAttentionPending"] = drive.unitAttentionPending();
  state["savePending"] = drive.savePending();
  state["trayOpen"] = drive.trayOpen();
  state["ejects"] = drive.ejects();
  Json runs = Json::array();
  for (const auto& [key, run] : drive.runs()) {
    Json extents = Json::array();
    // Each extent becomes a two-element array [first, last].
    for (const auto& [first, last] : run.extents()) extents.push_back({first, last});
    runs.push_back({{"mode", key.mode}, {"control", key.control}, {"file", RunFileName(key)},
                    {"writes", run.writes()}, {"start", run.start()}, {"end", run.end()},
                    {"extents", extents}});
  }
  state["runs"] = runs;
  Json ids = Json::array();
  for (const auto& w : drive.idWrites()) {
    ids.push_back({{"bufferId", w.bufferId}, {"offsetBytes", HexBytes(w.offsetBytes)}, {"data", HexBytes(w.data)}});
  }
  state["idWrites"] = ids;
  Json mode1 = Json::array();
  for (const auto& w : drive.mode1Writes()) {
    mode1.push_back({{"bufferId", w.bufferId}, {"offset", w.offset}, {"length", w.length}, {"control", w.control}});
  }
  state["mode1Writes"] = mode1;
  Json udata = Json::array();
  for (const auto& w : drive.udataWrites()) {
    udata.push_back({{"count", w.count}, {"length", w.length}, {"crc32", Hex32(w.crc32)}});
  }
  state["udataWrites"] = udata;
  Json saves = Json::array();
  for (std::size_t i = 0; i < drive.saves().size(); ++i) {
    const SaveRecord& s = drive.saves()[i];
    Json sources = Json::array();
    for (const auto& key : s.sources) sources.push_back({{"mode", key.mode}, {"control", key.control}});
    // Images are numbered from 1 in save order. This matches DriveChanged, which names the newest
    // save after saves().size().
    saves.push_back({{"command", s.command}, {"trigger", s.trigger}, {"sources", sources},
                     {"image", "image-" + std::to_string(i + 1) + ".bin"}, {"size", s.image.size()},
                     {"crc32", Hex32(Crc32(s.image))}, {"revisionBefore", s.revisionBefore},
                     {"revisionAfter", s.revisionAfter}, {"revisionFromImage", s.revisionFromImage}});
  }
  state["saves"] = saves;
  return state.dump(2) + "\n";
}

// If the directory cannot be created, tracePath_ stays empty, so Trace writes nothing, and no
// drive directory is prepared.
Recorder::Recorder(fs::path dir, const std::vector<DriveModel>& drives) : dir_(std::move(dir)) {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) {
    Problem("cannot create " + dir_.string() + ": " + ec.message());
    return;
  }
  tracePath_ = dir_ / "trace.jsonl";
  // The trace is truncated once per session. Clearing the path on failure turns Trace into a no-op
  // instead of failing on every line.
  if (!std::ofstream(tracePath_, std::ios::binary | std::ios::trunc)) {
    Problem("cannot write " + tracePath_.string());
    tracePath_.clear();
  }
  for (const auto& drive : drives) {
    PrepareDir(drive.config().name);
    // A replacement's files appear once it has taken the drive's place.
    if (drive.config().replacement) PrepareDir(drive.config().replacement->name);
    WriteState(drive);
  }
}

void Recorder::PrepareDir(const std::string& name) {
  const fs::path driveDir = dir_ / name;
  std::error_code ec;
  fs::create_directories(driveDir, ec);
  // The error_code overloads end the loop quietly when the directory cannot be listed or read,
  // instead of throwing.
  for (fs::directory_iterator it(driveDir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && IsOurFile(it->path().filename().string())) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

void Recorder::Problem(const std::string& what) {
  // Only the first problem of the session is printed; later ones are dropped.
  if (reported_) return;
  reported_ = true;
  std::cerr << "simdrive: " << what << " (further file problems are not reported)\n";
}

void Recorder::Trace(const std::string& line) {
  if (tracePath_.empty()) return;
  // Opened per line: no file stays open between requests, so a test or a script can remove
  // the directory while the library is loaded.
  std::ofstream trace(tracePath_, std::ios::binary | std::ios::app);
  trace << line << '\n';
  if (!trace) Problem("cannot write " + tracePath_.string());
}

void Recorder::DriveChanged(const DriveModel& drive, const Reply& reply) {
  const fs::path driveDir = DriveDir(drive);
  if (reply.runWritten) {
    // at() throws if the drive has no run under the key that the Reply names.
    const Run& run = drive.runs().at(*reply.runWritten);
    // Only the bytes this request wrote are written, at their drive offset, so the file mirrors
    // the run's layout without rewriting it.
    const auto bytes = std::span(run.bytes()).subspan(reply.runOffset, reply.runLength);
    if (!WriteAt(driveDir / RunFileName(*reply.runWritten), reply.runOffset, bytes)) {
      Problem("cannot write " + (driveDir / RunFileName(*reply.runWritten)).string());
    }
  }
  if (reply.saved && !drive.saves().empty()) {
    const auto& image = drive.saves().back().image;
    const auto name = "image-" + std::to_string(drive.saves().size()) + ".bin";
    // The save's image goes to two files: its numbered image file and firmware.bin, which always
    // holds the newest one.
    if (!WriteWhole(driveDir / name, image) || !WriteWhole(driveDir / "firmware.bin", image)) {
      Problem("cannot write the saved image in " + driveDir.string());
    }
  }
  if (reply.udataWritten && !WriteWhole(driveDir / "udata.bin", drive.lastUdata())) {
    Problem("cannot write " + (driveDir / "udata.bin").string());
  }
  // state.json is rewritten after every request, even when no other file changed, so the commands
  // and flags stay current.
  WriteState(drive);
}

void Recorder::WriteState(const DriveModel& drive) {
  const std::string text = DriveStateJson(drive);
  std::ofstream out(DriveDir(drive) / "state.json", std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) Problem("cannot write " + (DriveDir(drive) / "state.json").string());
}

}  // namespace discprog::sim
