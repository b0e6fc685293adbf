// The simulated ASPI library loaded by path, a private directory per test with its own drive
// description, and small helpers to send requests and read what the simulator wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drive/aspi_srb.h"
#include "sim/aspi_sim.h"
#include "sim/test_support.h"

namespace discprog::sim::testing {

namespace fs = std::filesystem;

// Loads the library once per process, on first use. A load failure is reported once as a test
// failure, and from then on every call throws, so no test goes on with a null library.
inline LoadedLibrary& SimLibrary() {
  static std::unique_ptr<LoadedLibrary> library = [] {
    std::string error;
    auto loaded = LoadedLibrary::Load(DISCPROG_SIM_LIBRARY, error);
    if (!loaded) ADD_FAILURE() << error;
    return loaded;
  }();
  if (!library) throw std::runtime_error("the simulated library did not load");
  return *library;
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string.
inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  const std::string text = ReadText(path);
  return {text.begin(), text.end()};
}

// What one SCSI request returned.
struct ExecResult {
  // What sendCommand itself returned, kept apart from SRB_Status.
  std::uint32_t returned = 0;
  std::uint8_t status = 0;
  std::uint8_t haStat = 0;
  std::uint8_t targStat = 0;
  std::vector<std::uint8_t> sense;  // the 16-byte sense area
  std::vector<std::uint8_t> data;   // the buffer after the request
  std::uint32_t bufLen = 0;         // SRB_BufLen after the request
  // Fixed-format sense: byte 2 is the key and byte 12 the ASC. Neither checks the size; Exec fills
  // sense from the whole SenseArea.
  std::uint8_t senseKey() const { return sense[2]; }
  std::uint8_t asc() const { return sense[12]; }
};

class SimTest : public ::testing::Test {
 protected:
  // Parameterized tests are named like "Requests/X", so '/' is replaced to keep the directory one
  // path component. The random suffix keeps reruns and parallel runs apart.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
      if (c == '/') c = '-';
    }
    dir_ = fs::temp_directory_path() / ("simdrive-" + name + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  // Clears the description variable so a later session cannot point at this deleted directory. The
  // error_code overload keeps a failed removal from throwing.
  void TearDown() override {
    SetEnvironmentValue(kDescriptionVariable, "");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Writes the description, points the simulator at it and starts a session.
  std::uint32_t Start(const std::string& description) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before getSupportInfo reads it.
    std::ofstream(dir_ / "drives.json", std::ios::binary) << description;
    SetEnvironmentValue(kDescriptionVariable, (dir_ / "drives.json").string());
    return SimLibrary().getSupportInfo();
  }
  // One drive at adapter 0, target 1 with the given extra fields (a JSON fragment, may be empty).
  std::uint32_t StartDrive(const std::string& fields) {
    // A comma is added only for non-empty fields. For example, StartDrive("\"inquiryLength\": 36")
    // appends ", \"inquiryLength\": 36" after the key0F02 field.
    return Start(R"({"drives": [{"adapter": 0, "target": 1, "revision": "1.00",
                    "idC0": "5A A5 3C C3 96 69", "key0F02": "5A 3C 96")" +
                 (fields.empty() ? "" : ", " + fields) + "}]}");
  }

  std::uint32_t Send(void* srb) { return SimLibrary().sendCommand(srb); }

  ExecResult Exec(std::vector<std::uint8_t> cdb, std::uint8_t flags, std::vector<std::uint8_t> data,
                  std::uint8_t target = 1) {
    // Sends one request with a zeroed SRB. SRB_BufLen starts as the buffer size and is read back
    // afterwards, since the simulator may lower it to the bytes it sent. The buffer is moved into
    // the result, so callers see exactly what was written; an empty buffer goes as a null pointer.
    // The CDB is padded or truncated to 12 bytes.
    aspi::SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = 0;
    srb.SRB_Flags = flags;
    srb.SRB_Target = target;
    srb.SRB_BufLen = static_cast<std::uint32_t>(data.size());
    srb.SRB_BufPointer = data.empty() ? nullptr : data.data();
    srb.SRB_SenseLen = 14;
    srb.SRB_CDBLen = 12;
    cdb.resize(12, 0);
    std::copy(cdb.begin(), cdb.end(), srb.CDBByte);
    ExecResult result;
    result.returned = Send(&srb);
    result.status = srb.SRB_Status;
    result.haStat = srb.SRB_HaStat;
    result.targStat = srb.SRB_TargStat;
    result.sense.assign(std::begin(srb.SenseArea), std::end(srb.SenseArea));
    result.bufLen = srb.SRB_BufLen;
    result.data = std::move(data);
    return result;
  }
  ExecResult In(std::vector<std::uint8_t> cdb, std::size_t length) {
    // Pre-fills with 0xEE so bytes the drive never wrote stay recognisable.
    return Exec(std::move(cdb), aspi::SRB_DIR_IN, std::vector<std::uint8_t>(length, 0xEE));
  }
  ExecResult Out(std::vector<std::uint8_t> cdb, std::vector<std::uint8_t> data) {
    return Exec(std::move(cdb), aspi::SRB_DIR_OUT, std::move(data));
  }
  ExecResult NoData(std::vector<std::uint8_t> cdb) { return Exec(std::move(cdb), 0, {}); }

  // Offset goes big-endian into bytes 3-5, length into bytes 7-8, control into byte 9. Example:
  // offset 0, length 0x100, control 0x40 gives 3B 05 00 00 00 00 00 01 00 40.
  static std::vector<std::uint8_t> WriteBufferCdb(std::uint8_t mode, std::uint32_t offset, std::size_t length,
                                                  std::uint8_t control) {
    return {0x3B, mode, 0x00, static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 8),
            static_cast<std::uint8_t>(offset), 0x00, static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length), control};
  }
  ExecResult WriteBuffer(std::uint8_t mode, std::uint32_t offset, std::vector<std::uint8_t> data, std::uint8_t control) {
    const auto cdb = WriteBufferCdb(mode, offset, data.size(), control);
    return Out(cdb, std::move(data));
  }

  // An image block whose revision field (0x30) holds revision.
  static std::vector<std::uint8_t> ImageWithRevision(std::size_t size, std::string_view revision) {
    // Filler bytes i*13+5 wrap modulo 256. The size must be at least 0x30 plus the revision's
    // length.
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 5);
    std::copy(revision.begin(), revision.end(), image.begin() + 0x30);
    return image;
  }

  // Bytes 32-35 of a 96-byte standard INQUIRY answer.
  std::string Revision() {
    const auto answer = In({0x12, 0, 0, 0, 96, 0}, 96);
    return std::string(answer.data.begin() + 32, answer.data.begin() + 36);
  }

  fs::path OutputDir() const { return dir_ / "simdrive-out"; }
  // Fixed to adapter 0, target 1, the drive StartDrive describes.
  fs::path DriveDir() const { return OutputDir() / "drive-0-1"; }
  nlohmann::json State() const { return nlohmann::json::parse(ReadText(DriveDir() / "state.json")); }
  // One JSON object per line. A missing or empty trace gives no lines.
  std::vector<nlohmann::json> TraceLines() const {
    std::vector<nlohmann::json> lines;
    std::istringstream in(ReadText(OutputDir() / "trace.jsonl"));
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  // The per-test directory holding drives.json and the simulator's output.
  fs::path dir_;
};

}  // namespace discprog::sim::testing
