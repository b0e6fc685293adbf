// The real Windows ports: the pass-through search on this system, the version rule's path, and
// loading an ASPI library from a path.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "drive/aspi_library_win32.h"
#include "drive/command.h"
#include "drive/passthrough_win32.h"
#include "tests/drive/drive_fakes.h"

namespace discprog {
namespace {

namespace fs = std::filesystem;

// The folder of the running test program, found through the narrow-character call; it holds the
// ASPI stub.
fs::path ProgramDirectory() {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return fs::path(std::string(path, length)).parent_path();
}

// The real pass-through port, with a record of what it did.
class RecordingPassThrough final : public PassThroughPort {
 public:
  // One Execute: the handle, whether the call succeeded, and the status it left in the block.
  struct Request {
    DeviceHandle device;
    bool callSucceeded;
    std::uint8_t scsiStatus;
  };

  DeviceHandle Open(std::uint8_t slot) override {
    const DeviceHandle device = real_.Open(slot);
    opened.push_back({slot, device});
    return device;
  }
  // Forwards to the real port, then records; the status is read from the block after the call.
  bool Execute(DeviceHandle device, SptiBlock& block) override {
    const bool succeeded = real_.Execute(device, block);
    requests.push_back({device, succeeded, block.ScsiStatus});
    return succeeded;
  }
  void Close(DeviceHandle device) override {
    closed.push_back(device);
    real_.Close(device);
  }

  std::vector<std::pair<std::uint8_t, DeviceHandle>> opened;
  std::vector<Request> requests;
  std::vector<DeviceHandle> closed;

 private:
  Win32PassThrough real_;
};

TEST(Win32PassThrough, SearchOpensDriveCWhoseRequestFailsCleanlySoAspiIsTried) {
  testing::Trace trace;
  RecordingPassThrough passThrough;
  testing::FakeAspiLibrary library(trace);
  // The library refuses to load, so the ASPI fallback finds no drive either.
  library.loadable = false;
  Win32SystemInfo system;
  SteadyWaitClock clock;
  RunTimeValues values;
  values.commandTimeout = 60;
  Command command(CommandPorts{passThrough, library, system, clock}, values);

  command.useSpti = true;
  // On this system the search keeps no drive.
  EXPECT_EQ(command.EnumerateDrives(), 0);
  EXPECT_EQ(command.driveTable.driveCount, 0);

  ASSERT_FALSE(passThrough.opened.empty());
  EXPECT_EQ(passThrough.opened.front().first, 0);  // "c"
  const DeviceHandle driveC = passThrough.opened.front().second;
  ASSERT_NE(driveC, kNoDevice);
  // One INQUIRY, which fails; then the handle is closed again.
  ASSERT_FALSE(passThrough.requests.empty());
  const auto& first = passThrough.requests.front();
  EXPECT_EQ(first.device, driveC);
  // Either the call failed or the drive answered with a nonzero status.
  EXPECT_TRUE(!first.callSucceeded || first.scsiStatus != 0);
  EXPECT_NE(std::find(passThrough.closed.begin(), passThrough.closed.end(), driveC),
            passThrough.closed.end());
  // Every slot that was opened lies within the table.
  for (const auto& [slot, device] : passThrough.opened) EXPECT_LT(slot, kDriveSlots);

  command.useSpti = false;
  EXPECT_EQ(command.LoadAspi(), 0);
  // The fallback asks for the library by this relative name.
  EXPECT_EQ(library.loadedPaths, (std::vector<std::string>{".\\wnaspi32.dll"}));
}

TEST(Win32AspiLibrary, LoadsALibraryFromAPathGivenByTheCaller) {
  const fs::path stub = ProgramDirectory() / DRIVE_TEST_ASPI_FILE;
  ASSERT_TRUE(fs::exists(stub)) << stub.string();
  testing::Trace trace;
  testing::FakePassThrough passThrough(trace);
  Win32AspiLibrary library;
  Win32SystemInfo system;
  SteadyWaitClock clock;
  RunTimeValues values;
  values.commandTimeout = 60;
  Command command(CommandPorts{passThrough, library, system, clock}, values);

  EXPECT_EQ(command.LoadAspiFrom(stub.string()), 1);
  ASSERT_EQ(command.driveTable.driveCount, 1);
  // The stub reports one drive, at packed address 0x0002.
  EXPECT_EQ(command.driveTable.aspiAddress[0], 0x0002u);
  command.driveTable.currentDrive = 0;
  EXPECT_TRUE(command.Inquiry(36, 0));
  // The stub's INQUIRY answer has 5 in byte 0, which the command copies into its buffer.
  EXPECT_EQ(command.request.dataBuffer[0], 5);
}

}  // namespace
}  // namespace discprog
