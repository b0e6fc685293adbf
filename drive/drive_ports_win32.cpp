/*
 * Builds the Windows drive-access ports: device-path pass-through, the ASPI library port, system
 * information and a steady clock, each owned by the returned struct.
 */
#include "drive/aspi_library_win32.h"
#include "drive/drive_ports.h"
#include "drive/passthrough_win32.h"

namespace discprog {

DrivePorts MakeDrivePorts() {
  DrivePorts ports;
  ports.passThrough = std::make_unique<Win32PassThrough>();
  ports.aspiLibrary = std::make_unique<Win32AspiLibrary>();
  ports.systemInfo = std::make_unique<Win32SystemInfo>();
  ports.clock = std::make_unique<SteadyWaitClock>();
  return ports;
}

}  // namespace discprog
