// The drive layer's real Linux pass-through against the optical drives of the machine it runs
// on: run-sg-check.sh boots a kernel under QEMU with two SCSI CD drives (the first empty, the
// second with a medium) and a SCSI disk, and runs this as its only program.
#include <cstdio>

#include "drive/aspi_library_linux.h"
#include "drive/command.h"
#include "drive/passthrough_linux.h"

namespace {

using namespace discprog;

// Counters for every Check; main's exit code is 1 as soon as one check has failed, 0 otherwise.
int passed = 0;
int failed = 0;

// Prints one "ok" or "FAIL" line and bumps the matching counter through the conditional, whose
// result is a reference to passed or failed.
void Check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what);
  ++(ok ? passed : failed);
}

void PrintSense(const Command& command) {
  std::printf("   sense:");
  for (const std::uint8_t byte : command.request.senseData) std::printf(" %02x", byte);
  std::printf("\n");
}

// Fixed-format sense keeps the sense key in the low four bits of byte 2, e.g. 2 for NOT READY and
// 5 for ILLEGAL REQUEST.
std::uint8_t SenseKey(const Command& command) { return command.request.senseData[2] & 0x0F; }

}  // namespace

int main() {
  LinuxPassThrough passThrough;
  LinuxAspiLibrary library;
  LinuxSystemInfo system;
  SteadyWaitClock clock;
  RunTimeValues values;
  values.commandTimeout = 60;
  Command command(CommandPorts{passThrough, library, system, clock}, values);

  command.useSpti = true;
  Check(command.EnumerateDrives() == 1, "EnumerateDrives finds drives");
  // The machine has two CD drives and a disk, so a count of 2 means the disk was left out.
  Check(command.driveTable.driveCount == 2, "both CD drives are kept");
  for (std::uint8_t drive = 0; drive < command.driveTable.driveCount; ++drive) {
    command.driveTable.currentDrive = drive;
    const bool answered = command.Inquiry(36, 0);
    // The peripheral device type is the low five bits of byte 0, and 5 means a CD/DVD device;
    // vendor and product start at byte 8.
    std::printf("   drive %d: type %02x \"%.28s\"\n", drive, command.request.dataBuffer[0],
                reinterpret_cast<const char*>(&command.request.dataBuffer[8]));
    Check(answered && (command.request.dataBuffer[0] & 0x1F) == 5, "INQUIRY(36, 0): type 5");
  }

  command.driveTable.currentDrive = 0;
  bool ready = command.TestUnitReady();
  PrintSense(command);
  // Drive 0 is the empty one; byte 12 holds the additional sense code, and 0x3A means medium not
  // present.
  Check(!ready && SenseKey(command) == 2 && command.request.senseData[12] == 0x3A,
        "TEST UNIT READY without a medium: NOT READY, medium not present");

  command.driveTable.currentDrive = 1;
  ready = command.TestUnitReady();
  // Retries up to three more times while byte 2 reads 6 (UNIT ATTENTION), which a drive may report
  // once before answering normally.
  for (int i = 0; i < 3 && !ready && command.request.senseData[2] == 6; ++i) {
    ready = command.TestUnitReady();
  }
  PrintSense(command);
  Check(ready && command.request.senseData[2] == 0, "TEST UNIT READY with a medium: GOOD");

  // Fills 32 KiB with a counting pattern that wraps every 256 bytes (0, 1, …, 255, 0, …), so
  // dataBuffer must hold at least 0x8000 bytes.
  for (std::size_t i = 0; i < 0x8000; ++i) {
    command.request.dataBuffer[i] = static_cast<std::uint8_t>(i);
  }
  const bool written = command.WriteBuffer(5, 0, 0, 0x8000, 0x40);
  PrintSense(command);
  Check(!written && SenseKey(command) == 5,
        "WRITE BUFFER of 32 KiB out, which this drive does not know: ILLEGAL REQUEST");
  const bool vendor = command.VendorRead0F00(80);
  PrintSense(command);
  Check(!vendor && SenseKey(command) == 5, "vendor command 0xF3: ILLEGAL REQUEST");
  // Byte 4 is the additional length, so the full answer is byte 4 + 5 bytes long; it must reach
  // the 36 standard bytes.
  Check(command.Inquiry(96, 0) && command.request.dataBuffer[4] + 5 >= 36, "INQUIRY(96, 0)");
  Check(command.StartStopUnit(2, 0), "START STOP UNIT (eject): GOOD");
  // Runs after the eject, so drive 1 no longer holds a medium and must answer NOT READY.
  ready = command.TestUnitReady();
  PrintSense(command);
  Check(!ready && SenseKey(command) == 2, "TEST UNIT READY after the eject: NOT READY");

  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
