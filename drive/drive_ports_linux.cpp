/*
 * Builds the Linux drive-access ports: SG_IO pass-through, the ASPI library port, system
 * information and a steady clock, each owned by the returned struct.
 */
#include "drive/aspi_library_linux.h"
#include "drive/drive_ports.h"
#include "drive/passthrough_linux.h"

namespace discprog {

DrivePorts MakeDrivePorts() {
  DrivePorts ports;
  ports.passThrough = std::make_unique<LinuxPassThrough>();
  ports.aspiLibrary = std::make_unique<LinuxAspiLibrary>();
  ports.systemInfo = std::make_unique<LinuxSystemInfo>();
  ports.clock = std::make_unique<SteadyWaitClock>();
  return ports;
}

}  // namespace discprog
