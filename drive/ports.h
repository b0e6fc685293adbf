// The platform ports of the drive-access layer: the pass-through device, the ASPI library, the
// system facts that decide where the library comes from, and the clock of the ASPI poll. Each
// has a Windows and a Linux implementation; tests put recording fakes in their place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "drive/scsi_request.h"

namespace discprog {

// A device opened by the pass-through port: a Windows handle or a Linux descriptor.
using DeviceHandle = std::intptr_t;
inline constexpr DeviceHandle kNoDevice = -1;

// Drive slots of the pass-through search: 0 .. 22 stand for the letters "c" .. "y".
inline constexpr std::uint8_t kDriveSlots = 23;

class PassThroughPort {
 public:
  virtual ~PassThroughPort() = default;
  // Opens drive slot 0 .. 22 for reading and writing; kNoDevice when that fails.
  virtual DeviceHandle Open(std::uint8_t slot) = 0;
  // Runs the block's CDB with its direction, buffer, transfer length and time-out and waits for
  // the end. Writes the SCSI status into ScsiStatus and up to SenseInfoLength sense bytes into
  // SenseInfo. True when the call itself succeeded (the SCSI status then says the rest).
  virtual bool Execute(DeviceHandle device, SptiBlock& block) = 0;
  virtual void Close(DeviceHandle device) = 0;
  // Opens drive slot 0 .. 22 a second time, held exclusively for a write cycle: no other program
  // may use it, and a drive whose medium is mounted or that another program holds cannot be held
  // (kNoDevice). Linux: O_EXCL; Windows: the volume locked and the drive's exclusive access. A
  // port with no exclusive access of its own (a simulated drive) opens it as Open does.
  virtual DeviceHandle OpenExclusive(std::uint8_t slot) { return Open(slot); }
  // Gives up the hold and closes the device.
  virtual void CloseExclusive(DeviceHandle device) { Close(device); }
  // The name of the device behind a slot, for reports ("/dev/sr0", "\\.\D:").
  virtual std::string DeviceName(std::uint8_t slot) const { return "slot " + std::to_string(slot); }
};

// A loaded library: a Windows module or a Linux dlopen handle; 0 when none.
using ModuleHandle = std::uintptr_t;

class AspiLibraryPort {
 public:
  virtual ~AspiLibraryPort() = default;
  // Loads the library at path; 0 when it cannot be loaded.
  virtual ModuleHandle Load(const std::string& path) = 0;
  // Takes "GetASPI32SupportInfo" and "SendASPI32Command" from the module by name; false when
  // either is missing. The two calls below go to the entry points taken last.
  virtual bool TakeEntryPoints(ModuleHandle module) = 0;
  virtual std::uint32_t GetASPI32SupportInfo() = 0;
  virtual std::uint32_t SendASPI32Command(void* srb) = 0;
  virtual void Release(ModuleHandle module) = 0;
};

struct SystemVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
};

// Where the ASPI library is looked for.
class SystemInfoPort {
 public:
  virtual ~SystemInfoPort() = default;
  // The Windows version; Linux counts as version 5.
  virtual SystemVersion Version() = 0;
  virtual std::string SystemDirectory() = 0;
  // The library in the current directory: ".\wnaspi32.dll" on Windows, "./wnaspi32.so" on Linux.
  virtual std::string CurrentDirectoryLibrary() = 0;
};

// The clock of the ASPI completion poll.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual std::uint64_t NowMilliseconds() = 0;
  // Gives the processor away once between two reads of the request status.
  virtual void Pause() = 0;
};

// The steady clock of the standard library.
class SteadyWaitClock final : public WaitClock {
 public:
  std::uint64_t NowMilliseconds() override;
  void Pause() override;
};

// What the drive layer needs from the main window.
class DriveWindow {
 public:
  virtual ~DriveWindow() = default;
  // Lets the window handle the messages that are waiting now.
  virtual void ProcessPendingMessages() = 0;
  // Shows text as the status line's simple text.
  virtual void SetStatusText(std::string_view text) = 0;
};

}  // namespace discprog
