// The updater's entry point.
#include <exception>
#include <string>
#include <vector>

#include "app/platform.h"
#include "app/shell.h"
#include "drive/command.h"
#include "drive/drive_ports.h"
#include "package/embedded_block.h"
#include "package/package.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  using namespace discprog;
  // The objects are built in order of dependence. Command needs package.values, and Shell and the
  // form take references to platform, package and command. All of these live in main's frame for
  // the whole of Run.
  Platform platform = MakePlatform();
  Package package(TheEmbeddedBlock());
  DrivePorts drivePorts = MakeDrivePorts();
  Command command(drivePorts.Ports(), package.values);
  Shell shell(*platform.host, *platform.app, package.info);
  shell.SetPackage(package);
  const std::vector<std::string> args(argv, argv + argc);
  // Shell builds the main form through this factory and passes in its state. The lambda captures
  // the locals above by reference.
  return shell.Run(args, [&](ShellState& state) -> std::unique_ptr<MainForm> {
    return std::make_unique<TForm1>(*platform.app, *platform.view, *platform.host, package, command,
                                    state);
  });
}
