// The drive-access ports of the platform the program runs on.
#pragma once

#include <memory>

#include "drive/command.h"
#include "drive/ports.h"

namespace discprog {

struct DrivePorts {
  std::unique_ptr<PassThroughPort> passThrough;
  std::unique_ptr<AspiLibraryPort> aspiLibrary;
  std::unique_ptr<SystemInfoPort> systemInfo;
  std::unique_ptr<WaitClock> clock;

  CommandPorts Ports() const { return {*passThrough, *aspiLibrary, *systemInfo, *clock}; }
};

DrivePorts MakeDrivePorts();

}  // namespace discprog
