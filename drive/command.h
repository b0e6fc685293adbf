// The drive-access layer: the SCSI request and its two transports (pass-through and ASPI), the
// table of the drives found, and the drive commands built on them. One object, created once by
// the program and handed down by reference; nothing is allocated per request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "drive/ports.h"
#include "drive/scsi_request.h"
#include "package/package_info.h"

namespace discprog {

inline constexpr std::uint8_t kMaxSptiDrives = 4;
inline constexpr std::uint8_t kMaxAspiDrives = 8;
inline constexpr std::uint8_t kCdDvdDeviceType = 5;

// Shown on the status line when ASPI refuses a time-out.
inline constexpr char kSetTimeoutFailText[] = "Set command time out fail";

// ASPI time-out of the first request of a run, in seconds.
inline constexpr std::uint32_t kFirstAspiTimeoutSeconds = 7;
// A polled ASPI request that is still pending this long after its time-out has failed.
inline constexpr std::uint32_t kAspiPollMarginSeconds = 10;

struct DriveTable {
  std::uint8_t driveCount = 0;
  // The drive that requests go to; during EnumerateDrives the next free slot.
  std::uint8_t currentDrive = 0;
  std::array<DeviceHandle, kMaxSptiDrives> handle{kNoDevice, kNoDevice, kNoDevice, kNoDevice};
  // The pass-through slot that each drive was found in.
  std::array<std::uint8_t, kMaxSptiDrives> slot{};
  // Host adapter in bits 8 to 15, target in bits 0 to 7.
  std::array<std::uint32_t, kMaxAspiDrives> aspiAddress{};
};

// The WRITE BUFFER commands since the last reset: how many, their data bytes, the first and the
// last CDB.
struct WriteTally {
  std::uint32_t commands = 0;
  std::uint64_t bytes = 0;
  std::array<std::uint8_t, 12> first{};
  std::array<std::uint8_t, 12> last{};
};

struct CommandPorts {
  PassThroughPort& passThrough;
  AspiLibraryPort& aspiLibrary;
  SystemInfoPort& systemInfo;
  WaitClock& clock;
};

class Command {
 public:
  // values: the run-time values of the package; requests take commandTimeout from it as it
  // stands when they are prepared.
  Command(const CommandPorts& ports, const RunTimeValues& values);
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // The window that processes its messages after every ASPI request and shows the status
  // line; none until the window attaches itself.
  void AttachWindow(DriveWindow* window) { window_ = window; }

  // The request.
  void PrepareRequest();
  bool ExecuteRequest();
  bool SetAspiTimeout(std::uint32_t seconds);

  // Discovery. EnumerateDrives probes slots "c" .. "y" through the pass-through port (useSpti
  // must be true); LoadAspi loads the library by the system's version rule, LoadAspiFrom from
  // the given path. Both return 1 when they found what they look for, else 0.
  int EnumerateDrives();
  int LoadAspi();
  int LoadAspiFrom(const std::string& path);
  bool ScanAspiAdapters(std::uint8_t adapterCount);
  bool ScanAspiDevices(std::uint8_t adapterCount);
  // Releases the ASPI library when it is loaded.
  void ReleaseAspi();

  // A drive's write cycle holds it exclusively (see PassThroughPort::OpenExclusive): its
  // commands go through the held device until ReleaseDrive. NotHeldByTransport: an ASPI drive,
  // for which no exclusive access exists; its commands go on as before.
  enum class DriveHold { Held, InUse, NotHeldByTransport };
  DriveHold HoldDrive(std::uint8_t drive);
  void ReleaseDrive();

  // The command set.
  bool Inquiry(std::uint8_t allocationLength, std::uint8_t control);
  bool TestUnitReady();
  bool StartStopUnit(std::uint8_t startLoEj, std::uint8_t immediate);
  bool VendorQuery0E();
  bool VendorRead0F00(std::uint32_t length);
  bool VendorRead0F02(std::uint32_t ignored, std::uint16_t index);
  bool VendorWrite0F85(std::uint32_t length, std::uint8_t count);
  bool WriteBuffer(std::uint8_t mode, std::uint8_t bufferId, std::uint32_t offset,
                   std::uint32_t length, std::uint8_t control);
  bool WriteBufferBytes(std::uint8_t mode, std::uint8_t bufferId, std::uint8_t offset2,
                        std::uint8_t offset1, std::uint8_t offset0, std::uint32_t length,
                        std::uint8_t control);

  // Where a drive of the table is: the pass-through device ("/dev/sr0", "\\.\D:") or the ASPI
  // address ("aspi 0:1:0").
  std::string DriveAddress(std::uint8_t drive) const;

  ScsiRequest request;
  DriveTable driveTable;
  // A dry run: from now on only commands that read (data-in commands and TEST UNIT READY) reach
  // the drive. Every other command, WRITE BUFFER, the vendor write and START STOP UNIT among
  // them, is counted as planned and reported done without being sent.
  bool planOnly = false;
  WriteTally writes;
  bool useSpti = false;
  ModuleHandle aspiModule = 0;
  // The library was loaded in this run from the current directory (the file that an accepted
  // restart deletes).
  bool aspiFromCurrentDirectory = false;
  bool firstAspiCommand = true;
  // The target count of the last adapter that answered; the scan probes each adapter with its
  // own count (aspiTargets), 8 for an adapter that did not answer or named none.
  std::uint8_t aspiTargetsPerAdapter = 0;
  std::array<std::uint8_t, 256> aspiTargets{};

 private:
  enum class Direction { In, Out, None };
  using Cdb = std::array<std::uint8_t, kCdbLength>;

  bool Run(Direction direction, std::uint32_t length, const Cdb& cdb);
  bool ExecuteSpti();
  bool ExecuteAspi();
  // Waits until ASPI has finished the request; false when it stays pending too long.
  bool PollAspiCompletion();

  PassThroughPort& passThrough_;
  AspiLibraryPort& aspiLibrary_;
  SystemInfoPort& systemInfo_;
  WaitClock& clock_;
  const RunTimeValues& values_;
  DriveWindow* window_ = nullptr;
  // The drive held by HoldDrive and the shared device it had before.
  std::optional<std::uint8_t> heldDrive_;
  DeviceHandle sharedDevice_ = kNoDevice;
};

}  // namespace discprog
