// Drive discovery: the pass-through search over the letters "c" .. "y", the ASPI library's
// version rule and loading, and the adapter and device scans.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/drive/drive_fakes.h"

namespace discprog {
namespace {

using testing::DriveRig;
using testing::FakePassThrough;
using testing::Outcome;

// A failing INQUIRY answer: status 2 with sense bytes.
const Outcome kCheckCondition{true, 2, {0x70, 0, 0x05}};

// --- pass-through search ---

TEST(EnumerateDrives, KeepsOnlyCdDvdDevicesThatAnswerBothInquiries) {
  // Slot 0 is the letter "c" and slot 22 is "y"; slot 1 has no entry and is never kept.
  DriveRig rig;
  auto& drives = rig.passThrough.drives;
  drives[0].deviceType = 5;                         // c: kept
  drives[2].deviceType = 0;                         // e: a disk
  drives[3].outcomes = {kCheckCondition};           // f: first INQUIRY fails
  drives[4].outcomes = {Outcome{}, Outcome{false, 0, {}}}; // g: second INQUIRY fails
  drives[5].deviceType = 0x25;                      // h: type 5 in the low five bits: kept
  drives[22].deviceType = 5;                        // y: the last letter, kept
  rig.command.useSpti = true;

  // Returns 1 when the search kept at least one drive.
  EXPECT_EQ(rig.command.EnumerateDrives(), 1);

  EXPECT_EQ(rig.command.driveTable.driveCount, 3);
  // After this search currentDrive is 3, equal to the number of drives kept.
  EXPECT_EQ(rig.command.driveTable.currentDrive, 3);
  EXPECT_EQ(rig.command.driveTable.handle[0], FakePassThrough::HandleOf(0));
  EXPECT_EQ(rig.command.driveTable.handle[1], FakePassThrough::HandleOf(5));
  EXPECT_EQ(rig.command.driveTable.handle[2], FakePassThrough::HandleOf(22));
  // The first unused table entry holds kNoDevice.
  EXPECT_EQ(rig.command.driveTable.handle[3], kNoDevice);
  // Every letter from "c" to "y" is tried once, and nothing after "y".
  std::vector<std::uint8_t> slots(kDriveSlots);
  // The expected order of opens is each slot from 0 to kDriveSlots - 1, once.
  for (std::uint8_t slot = 0; slot < kDriveSlots; ++slot) slots[slot] = slot;
  EXPECT_EQ(rig.passThrough.opened, slots);
  // A drive whose first INQUIRY fails gets no second one.
  EXPECT_EQ(drives[3].requests, 1u);
  // A kept drive receives both INQUIRY commands.
  EXPECT_EQ(drives[0].requests, 2u);
  // Devices not kept are closed; kept ones stay open until the layer ends.
  EXPECT_EQ(rig.passThrough.closed,
            (std::vector<DeviceHandle>{FakePassThrough::HandleOf(2), FakePassThrough::HandleOf(3),
                                       FakePassThrough::HandleOf(4)}));
  // The open set holds exactly the kept handles in the table.
  EXPECT_EQ(rig.passThrough.open,
            (std::set<DeviceHandle>{FakePassThrough::HandleOf(0), FakePassThrough::HandleOf(5),
                                    FakePassThrough::HandleOf(22)}));
}

// A disk in slot 1 is the only device: nothing is kept, nothing stays open, and the search sends
// nothing through the ASPI library.
TEST(EnumerateDrives, NoDriveReturnsZero) {
  DriveRig rig;
  rig.passThrough.drives[1].deviceType = 0;
  rig.command.useSpti = true;
  EXPECT_EQ(rig.command.EnumerateDrives(), 0);
  EXPECT_EQ(rig.command.driveTable.driveCount, 0);
  EXPECT_TRUE(rig.passThrough.open.empty());
  EXPECT_TRUE(rig.aspiLibrary.sent().empty());
}

// Seven CD/DVD drives, but the opened list stops at four letters: the search ends as soon as the
// table is full.
TEST(EnumerateDrives, MoreDrivesThanTheTableHoldsAreIgnored) {
  DriveRig rig;
  for (std::uint8_t slot = 0; slot < 7; ++slot) rig.passThrough.drives[slot].deviceType = 5;
  rig.command.useSpti = true;

  EXPECT_EQ(rig.command.EnumerateDrives(), 1);
  EXPECT_EQ(rig.command.driveTable.driveCount, kMaxSptiDrives);
  for (std::uint8_t i = 0; i < kMaxSptiDrives; ++i) {
    EXPECT_EQ(rig.command.driveTable.handle[i], FakePassThrough::HandleOf(i));
  }
  // Once the table is full, no further letter is opened.
  EXPECT_EQ(rig.passThrough.opened, (std::vector<std::uint8_t>{0, 1, 2, 3}));
}

// Touching an entry with operator[] adds a drive with its default answers, which this test expects
// to be kept.
TEST(EnumerateDrives, KeptHandlesAndTheLibraryAreReleasedWhenTheLayerEnds) {
  DriveRig rig;
  rig.passThrough.drives[1];
  rig.passThrough.drives[6];
  {
    // The Command lives in its own scope so that its destructor runs at the closing brace, after
    // which the handles and the library are released.
    Command command(CommandPorts{rig.passThrough, rig.aspiLibrary, rig.systemInfo, rig.clock},
                    rig.values);
    command.useSpti = true;
    command.EnumerateDrives();
    command.LoadAspi();
    ASSERT_TRUE(rig.passThrough.closed.empty());
    ASSERT_TRUE(rig.aspiLibrary.released.empty());
  }
  // Both kept handles are closed, in slot order, and the library is released once.
  EXPECT_EQ(rig.passThrough.closed, (std::vector<DeviceHandle>{FakePassThrough::HandleOf(1),
                                                               FakePassThrough::HandleOf(6)}));
  EXPECT_EQ(rig.aspiLibrary.released,
            (std::vector<ModuleHandle>{testing::FakeAspiLibrary::kModule}));
}

// --- ASPI library ---

struct VersionRow {
  std::string name;
  SystemVersion version;
  std::string path;  // empty: nothing is loaded
};

class AspiVersionRule : public ::testing::TestWithParam<VersionRow> {};

// Loading always fails here (loadable is false), so LoadAspi returns 0 and only the path it tried
// is checked.
TEST_P(AspiVersionRule, PicksTheLibraryPath) {
  const VersionRow& row = GetParam();
  DriveRig rig;
  rig.systemInfo.version = row.version;
  rig.systemInfo.systemDirectory = "C:\\WINDOWS\\SYSTEM";
  rig.aspiLibrary.loadable = false;

  EXPECT_EQ(rig.command.LoadAspi(), 0);
  if (row.path.empty()) {
    EXPECT_TRUE(rig.aspiLibrary.loadedPaths.empty());
  } else {
    EXPECT_EQ(rig.aspiLibrary.loadedPaths, (std::vector<std::string>{row.path}));
  }
}

// Major version 4 with minor 0, 10 or 90 loads from the system directory; any other 4.x loads
// nothing; every other major version loads ".\wnaspi32.dll".
INSTANTIATE_TEST_SUITE_P(
    Versions, AspiVersionRule,
    ::testing::Values(
        VersionRow{"Windows95", {4, 0}, "C:\\WINDOWS\\SYSTEM\\wnaspi32.dll"},
        VersionRow{"Windows98", {4, 10}, "C:\\WINDOWS\\SYSTEM\\wnaspi32.dll"},
        VersionRow{"WindowsMe", {4, 90}, "C:\\WINDOWS\\SYSTEM\\wnaspi32.dll"},
        VersionRow{"OtherFourX", {4, 3}, ""},
        VersionRow{"FourFiftyOne", {4, 51}, ""},
        VersionRow{"NT351", {3, 51}, ".\\wnaspi32.dll"},
        VersionRow{"Windows2000", {5, 0}, ".\\wnaspi32.dll"},
        VersionRow{"WindowsXP", {5, 1}, ".\\wnaspi32.dll"},
        VersionRow{"Windows10", {10, 0}, ".\\wnaspi32.dll"}),
    [](const ::testing::TestParamInfo<VersionRow>& row) { return row.param.name; });

// The buffer is first filled with 0xFF, so reading it as a C string shows both the directory name
// and that a terminating zero was written after it.
TEST(LoadAspi, SystemDirectoryNamePassesThroughTheDataBuffer) {
  DriveRig rig;
  rig.systemInfo.version = {4, 10};
  rig.systemInfo.systemDirectory = "C:\\WIN98\\SYSTEM";
  rig.command.request.dataBuffer.fill(0xFF);
  rig.command.LoadAspi();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rig.command.request.dataBuffer.data())),
            "C:\\WIN98\\SYSTEM");
}

// A library that cannot be loaded leaves aspiModule at 0.
TEST(LoadAspi, MissingLibraryOrEntryPointGivesZero) {
  DriveRig missing;
  missing.aspiLibrary.loadable = false;
  EXPECT_EQ(missing.command.LoadAspi(), 0);
  EXPECT_EQ(missing.command.aspiModule, 0u);

  // The library loads but lacks its entry points: support info is never asked, no drive is found,
  // yet the module stays held.
  DriveRig noEntry;
  noEntry.aspiLibrary.hasEntryPoints = false;
  noEntry.aspiLibrary.adapters[0] = 8;
  noEntry.aspiLibrary.devices[{0, 0}] = 5;
  EXPECT_EQ(noEntry.command.LoadAspi(), 0);
  EXPECT_EQ(noEntry.aspiLibrary.boundModule, testing::FakeAspiLibrary::kModule);
  EXPECT_EQ(noEntry.aspiLibrary.supportInfoCalls, 0);
  EXPECT_EQ(noEntry.command.driveTable.driveCount, 0);
  // The library stays loaded until the program releases it.
  EXPECT_EQ(noEntry.command.aspiModule, testing::FakeAspiLibrary::kModule);
  // Releasing twice releases the module only once.
  noEntry.command.ReleaseAspi();
  noEntry.command.ReleaseAspi();
  EXPECT_EQ(noEntry.aspiLibrary.released,
            (std::vector<ModuleHandle>{testing::FakeAspiLibrary::kModule}));
}

TEST(LoadAspi, NoAdapterOrBadStatusGivesZeroWithoutAScan) {
  // Bits 8-15 carry the status and the low byte the adapter count, as in the 0x0102 accepted
  // below; each value here has either zero adapters or a status other than 0x01, so no request
  // goes out.
  for (const std::uint32_t support : {0x0100u, 0x0401u, 0x0001u, 0x8101u}) {
    DriveRig rig;
    rig.aspiLibrary.supportInfo = support;
    rig.aspiLibrary.adapters[0] = 8;
    rig.aspiLibrary.devices[{0, 0}] = 5;
    EXPECT_EQ(rig.command.LoadAspi(), 0) << std::hex << support;
    EXPECT_TRUE(rig.aspiLibrary.sent().empty()) << std::hex << support;
    EXPECT_EQ(rig.command.driveTable.driveCount, 0);
  }
}

// Adapters are asked first, then each adapter's targets 0-2; a kept drive's address is adapter <<
// 8 | target, so target 2 on adapter 1 gives 0x0102.
TEST(LoadAspi, ScansAdaptersThenTargetsAndKeepsCdDvdDevices) {
  DriveRig rig;
  rig.aspiLibrary.supportInfo = 0x0102;  // two adapters
  rig.aspiLibrary.adapters = {{0, 3}, {1, 3}};
  rig.aspiLibrary.devices = {{{0, 0}, 0}, {{0, 2}, 5}, {{1, 1}, 1}, {{1, 2}, 5}};

  EXPECT_EQ(rig.command.LoadAspi(), 1);
  EXPECT_EQ(rig.trace, (testing::Trace{"ha 0", "ha 1", "dev 0:0", "dev 0:1", "dev 0:2", "dev 1:0",
                                       "dev 1:1", "dev 1:2"}));
  EXPECT_EQ(rig.command.driveTable.driveCount, 2);
  EXPECT_EQ(rig.command.driveTable.aspiAddress[0], 0x0002u);
  EXPECT_EQ(rig.command.driveTable.aspiAddress[1], 0x0102u);
  EXPECT_EQ(rig.command.aspiModule, testing::FakeAspiLibrary::kModule);
}

// The stored address is split back into adapter 1 and target 3 when a command is sent.
TEST(LoadAspi, DriveOnAdapterOneTargetThreeGetsAddress0x0103) {
  DriveRig rig;
  rig.aspiLibrary.supportInfo = 0x0102;
  rig.aspiLibrary.adapters = {{1, 4}};
  rig.aspiLibrary.devices = {{{1, 3}, 5}};

  EXPECT_EQ(rig.command.LoadAspi(), 1);
  ASSERT_EQ(rig.command.driveTable.driveCount, 1);
  EXPECT_EQ(rig.command.driveTable.aspiAddress[0], 0x0103u);

  rig.command.driveTable.currentDrive = 0;
  EXPECT_TRUE(rig.command.Inquiry(36, 0));
  const auto execs = rig.aspiLibrary.SentOf(aspi::SC_EXEC_SCSI_CMD);
  ASSERT_EQ(execs.size(), 1u);
  EXPECT_EQ(execs[0].exec.SRB_HaId, 1);
  EXPECT_EQ(execs[0].exec.SRB_Target, 3);
}

// An adapter that reports 0 targets is scanned as 8; ScanAspiDevices returns false when no device
// answers.
TEST(ScanAspiAdapters, ZeroMaximumMeansEightTargetsAndTheLastAnswerStands) {
  DriveRig zero;
  zero.aspiLibrary.adapters = {{0, 0}};
  EXPECT_TRUE(zero.command.ScanAspiAdapters(1));
  EXPECT_EQ(zero.command.aspiTargetsPerAdapter, 8);
  zero.trace.clear();
  EXPECT_FALSE(zero.command.ScanAspiDevices(1));  // nobody answers
  EXPECT_EQ(zero.trace, (testing::Trace{"dev 0:0", "dev 0:1", "dev 0:2", "dev 0:3", "dev 0:4",
                                        "dev 0:5", "dev 0:6", "dev 0:7"}));

  // Adapters 0 and 2 answer with 6 and 2 targets; the count kept is 2, from the last answering
  // adapter.
  DriveRig last;
  last.aspiLibrary.adapters = {{0, 6}, {2, 2}};  // adapter 1 does not answer
  EXPECT_TRUE(last.command.ScanAspiAdapters(3));
  EXPECT_EQ(last.command.aspiTargetsPerAdapter, 2);

  // With no adapter answering, the adapter scan returns false.
  DriveRig none;
  EXPECT_FALSE(none.command.ScanAspiAdapters(2));
}

// The support info reports adapter 0 only; since it does not answer, no device is asked.
TEST(LoadAspi, NoAnsweringAdapterMeansNoDeviceScan) {
  DriveRig rig;
  rig.aspiLibrary.devices = {{{0, 0}, 5}};
  EXPECT_EQ(rig.command.LoadAspi(), 0);
  EXPECT_EQ(rig.trace, (testing::Trace{"ha 0"}));
}

// A device of another type still counts as an answer: LoadAspi returns 1 with an empty table.
TEST(LoadAspi, AnsweringDevicesWithoutCdDvdStillCountAsAnAnswer) {
  DriveRig rig;
  rig.aspiLibrary.adapters = {{0, 2}};
  rig.aspiLibrary.devices = {{{0, 1}, 0}};
  EXPECT_EQ(rig.command.LoadAspi(), 1);
  EXPECT_EQ(rig.command.driveTable.driveCount, 0);
}

// Thirty-two CD/DVD devices on two adapters; each kept address equals its index, meaning adapter 0
// and target i, so the table fills from adapter 0 in target order and the rest are dropped.
TEST(LoadAspi, MoreDrivesThanTheTableHoldsAreIgnored) {
  DriveRig rig;
  rig.aspiLibrary.supportInfo = 0x0102;
  rig.aspiLibrary.adapters = {{0, 16}, {1, 16}};
  for (std::uint8_t adapter = 0; adapter < 2; ++adapter) {
    for (std::uint8_t target = 0; target < 16; ++target) {
      rig.aspiLibrary.devices[{adapter, target}] = 5;
    }
  }
  EXPECT_EQ(rig.command.LoadAspi(), 1);
  EXPECT_EQ(rig.command.driveTable.driveCount, kMaxAspiDrives);
  for (std::uint32_t i = 0; i < kMaxAspiDrives; ++i) {
    EXPECT_EQ(rig.command.driveTable.aspiAddress[i], i);
  }
}

// The drive layer's half of the fallback: an ASPI scan after an empty pass-through search
// fills the table, and the commands then go through the library. Whether discovery takes that
// path is the window's decision, tested with the window (TransportChoice in the ui tests).
TEST(StartUp, AnAspiScanAfterAnEmptyPassThroughSearchSendsThroughTheLibrary) {
  // The pass-through search finds only a disk; the ASPI scan then finds one CD/DVD drive at
  // adapter 0, target 0.
  DriveRig rig;
  rig.passThrough.drives[0].deviceType = 0;
  rig.aspiLibrary.adapters = {{0, 1}};
  rig.aspiLibrary.devices = {{{0, 0}, 5}};

  rig.command.useSpti = true;
  rig.command.EnumerateDrives();
  ASSERT_EQ(rig.command.driveTable.driveCount, 0);
  // With useSpti cleared, commands go through the ASPI library.
  rig.command.useSpti = false;
  rig.command.LoadAspi();

  EXPECT_EQ(rig.command.driveTable.driveCount, 1);
  rig.command.driveTable.currentDrive = 0;
  EXPECT_TRUE(rig.command.Inquiry(36, 0));
  EXPECT_EQ(rig.passThrough.executed.size(), 2u);  // only the search's two INQUIRY commands
  EXPECT_EQ(rig.aspiLibrary.SentOf(aspi::SC_EXEC_SCSI_CMD).size(), 1u);
}

}  // namespace
}  // namespace discprog
