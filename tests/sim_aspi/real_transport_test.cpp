// The drive layer's real ASPI transport against the simulated drive library of the build tree,
// with the drive description in the current directory as in the demo.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drive/command.h"
#include "drive/drive_ports.h"
#include "package/demo_image.h"
#include "package/package_info.h"

namespace discprog {
namespace {

namespace fs = std::filesystem;

// A path of the build host; under wine the same file is on drive Z:.
fs::path HostPath(const char* path) {
  std::error_code ec;
  if (fs::exists(path, ec)) return path;
  return fs::path(std::string("Z:") + path);
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class RealAspiTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("simdrive-aspi-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    library_ = fs::absolute(HostPath(DISCPROG_SIM_LIBRARY));
    fs::copy_file(HostPath(DISCPROG_SIM_DEFAULT_DESCRIPTION), dir_ / "simdrives.json");
    previous_ = fs::current_path();
    fs::current_path(dir_);
    values_.commandTimeout = ShippedPackageInfo().timeoutSeconds;
  }
  void TearDown() override {
    command_.reset();  // releases the library
    fs::current_path(previous_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  Command& Load() {
    command_ = std::make_unique<Command>(ports_.Ports(), values_);
    command_->useSpti = false;
    EXPECT_EQ(command_->LoadAspiFrom(library_.string()), 1);
    return *command_;
  }

  std::string BufferText(std::size_t from, std::size_t to) const {
    const auto& data = command_->request.dataBuffer;
    return std::string(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(to));
  }

  std::vector<nlohmann::json> Trace() const {
    std::vector<nlohmann::json> lines;
    std::istringstream in(ReadText(dir_ / "simdrive-out" / "trace.jsonl"));
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  fs::path dir_;
  fs::path previous_;
  fs::path library_;
  DrivePorts ports_ = MakeDrivePorts();
  RunTimeValues values_;
  std::unique_ptr<Command> command_;
};

TEST_F(RealAspiTransport, FindsTheSimulatedDriveAndAsksWhoItIs) {
  Command& command = Load();
  ASSERT_EQ(command.driveTable.driveCount, 1);
  EXPECT_EQ(command.driveTable.aspiAddress[0], 0x0001u);
  EXPECT_EQ(command.aspiTargetsPerAdapter, 8);
  command.driveTable.currentDrive = 0;
  ASSERT_TRUE(command.Inquiry(36, 0));
  EXPECT_EQ(command.request.dataBuffer[0] & 0x1F, 5);
  EXPECT_EQ(BufferText(8, 36), "SIMDRIVEDVD-RW FKY485   1.00");
  ASSERT_TRUE(command.Inquiry(96, 0xC0));
  EXPECT_EQ(BufferText(48, 55), "FKY-485");
  EXPECT_TRUE(command.TestUnitReady());
  EXPECT_TRUE(command.VendorRead0F00(0));

  // The support request, one adapter inquiry, targets 0 to 7, then the first request with its
  // time-out of 7 seconds before it.
  const auto trace = Trace();
  ASSERT_EQ(trace.size(), 1u + 1u + 8u + 1u + 4u);
  EXPECT_EQ(trace[0]["op"], "supportInfo");
  EXPECT_EQ(trace[10]["op"], "timeouts");
  EXPECT_EQ(trace[10]["timeout"], 14);
  EXPECT_EQ(trace[11]["cdb"], "12 00 00 00 24 00 00 00 00 00 00 00");
  EXPECT_EQ(trace[11]["dir"], "in");
  EXPECT_EQ(trace[14]["cdb"], "F3 0F 00 00 00 00 00 00 00 00 00 00");
}

TEST_F(RealAspiTransport, WriteBufferSaveThenUnitAttentionThenTheNewRevision) {
  Command& command = Load();
  command.driveTable.currentDrive = 0;
  ASSERT_TRUE(command.Inquiry(36, 0));
  auto& data = command.request.dataBuffer;
  for (std::size_t i = 0; i < 0x2000; ++i) data[i] = static_cast<std::uint8_t>(i * 5 + 1);
  const std::string revision = "1.01";
  std::copy(revision.begin(), revision.end(), data.begin() + 0x30);
  const std::vector<std::uint8_t> block(data.begin(), data.begin() + 0x2000);
  ASSERT_TRUE(command.WriteBuffer(5, 0, 0, 0x2000, 0x40));

  // The default drive answers UNIT ATTENTION twice after its save.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(command.TestUnitReady());
    EXPECT_EQ(command.request.senseData[2], 6);
  }
  EXPECT_TRUE(command.TestUnitReady());
  ASSERT_TRUE(command.Inquiry(96, 0));
  EXPECT_EQ(BufferText(32, 36), "1.01");

  const std::string firmware = ReadText(dir_ / "simdrive-out" / "drive-0-1" / "firmware.bin");
  EXPECT_EQ(std::vector<std::uint8_t>(firmware.begin(), firmware.end()), block);
  const auto trace = Trace();
  const auto write = std::find_if(trace.begin(), trace.end(), [](const auto& l) { return l.value("kind", "") == "writeBuffer"; });
  ASSERT_NE(write, trace.end());
  EXPECT_EQ((*write)["cdb"], "3B 05 00 00 00 00 00 20 00 40 00 00");
  EXPECT_EQ((*write)["len"], 0x2000);
  EXPECT_EQ((*(write - 1))["op"], "timeouts");
  EXPECT_EQ((*(write - 1))["timeout"], 120);
}

// The default package's whole transfer (family E: a counted tail with control 0, then the main
// part with control 0x40, 8 KiB per command) to the default drive.
TEST_F(RealAspiTransport, DefaultPackageTransferBringsTheDefaultDriveToItsVersion) {
  Command& command = Load();
  command.driveTable.currentDrive = 0;
  std::vector<std::uint8_t> store = MakeDemoImage();
  store.resize(0x1C0000, 0);
  auto send = [&](std::uint32_t from, std::uint32_t offset, std::uint32_t length, std::uint8_t control) {
    std::copy_n(store.begin() + static_cast<std::ptrdiff_t>(from), length, command.request.dataBuffer.begin());
    return command.WriteBuffer(5, 0, offset, length, control);
  };
  for (std::uint32_t done = 0; done < 0xEF000; done += 0x2000) {
    ASSERT_TRUE(send(0xD0000 + done, done, std::min<std::uint32_t>(0x2000, 0xEF000 - done), 0x00));
  }
  for (std::uint32_t at = 0; at < 0xD0000; at += 0x2000) ASSERT_TRUE(send(at, at, 0x2000, 0x40));
  int unitAttentions = 0;
  while (!command.TestUnitReady() && command.request.senseData[2] == 6 && unitAttentions < 10) ++unitAttentions;
  EXPECT_EQ(unitAttentions, 2);
  ASSERT_TRUE(command.Inquiry(96, 0));
  EXPECT_EQ(BufferText(32, 36), ShippedPackageInfo().FirmwareVersionText());

  const std::string firmware = ReadText(dir_ / "simdrive-out" / "drive-0-1" / "firmware.bin");
  ASSERT_EQ(firmware.size(), 0xD0000u + 0xEF000u);
  EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), store.begin(),
                         [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
  const auto state = nlohmann::json::parse(ReadText(dir_ / "simdrive-out" / "drive-0-1" / "state.json"));
  EXPECT_EQ(state["runs"][0]["extents"], nlohmann::json::parse("[[0, 978944]]"));   // tail, control 0
  EXPECT_EQ(state["runs"][1]["extents"], nlohmann::json::parse("[[0, 851968]]"));   // main, control 0x40
  EXPECT_EQ(state["runs"][0]["writes"], 120);
  EXPECT_EQ(state["runs"][1]["writes"], 104);
}

TEST_F(RealAspiTransport, FailuresCarryTheDrivesSense) {
  std::ofstream(dir_ / "simdrives.json") << R"({"drives": [{"adapter": 0, "target": 2, "read0F00": [false, false],
      "faults": [{"kind": "writeBuffer", "mode": 5, "sense": {"key": 4, "asc": "0x44"}},
                 {"kind": "testUnitReady", "noAnswer": true}]}]})";
  Command& command = Load();
  ASSERT_EQ(command.driveTable.driveCount, 1);
  EXPECT_EQ(command.driveTable.aspiAddress[0], 0x0002u);
  command.driveTable.currentDrive = 0;
  EXPECT_FALSE(command.VendorRead0F00(0));
  EXPECT_EQ(command.request.senseData[2], 5);
  EXPECT_FALSE(command.WriteBuffer(5, 0, 0, 0x100, 0x40));
  EXPECT_EQ(command.request.senseData[2], 4);
  EXPECT_EQ(command.request.senseData[12], 0x44);
  EXPECT_FALSE(command.TestUnitReady());
  EXPECT_TRUE(command.Inquiry(36, 0));
}

// Two drives behind an ASPI layer that does not say how many bytes a drive sent (SRB_BufLen
// keeps the transfer length): the first answers its vendor INQUIRY whole, with the identity pairs
// at bytes 36-41 and its model at 48; the second answers 36 bytes. What the second did not send
// reads as zero, not as the first drive's answer.
TEST_F(RealAspiTransport, BytesADriveDidNotSendReadAsZeroWhenTheLayerDoesNotCountThem) {
  std::ofstream(dir_ / "simdrives.json") << R"({"reportsReceivedLength": false, "drives": [
      {"adapter": 0, "target": 1, "idC0": "5A A5 3C C3 96 69"},
      {"adapter": 0, "target": 2, "vendor": "OTHERCO", "model": "XJ-7000-", "inquiryLength": 36}]})";
  Command& command = Load();
  ASSERT_EQ(command.driveTable.driveCount, 2);
  command.driveTable.currentDrive = 0;
  ASSERT_TRUE(command.Inquiry(96, 0xC0));
  ASSERT_EQ(BufferText(36, 42), "\x5A\xA5\x3C\xC3\x96\x69");
  ASSERT_EQ(BufferText(48, 55), "FKY-485");
  command.driveTable.currentDrive = 1;
  ASSERT_TRUE(command.Inquiry(96, 0xC0));
  EXPECT_EQ(command.request.received, 96u) << "the layer reports the transfer length";
  EXPECT_EQ(BufferText(8, 15), "OTHERCO");
  EXPECT_EQ(BufferText(36, 96), std::string(60, '\0'));
  EXPECT_EQ(Trace().back()["sent"], 36);
}

}  // namespace
}  // namespace discprog
