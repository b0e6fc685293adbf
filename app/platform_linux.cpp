#include <cstdio>

#include "app/host_linux.h"
#include "app/platform.h"
#include "ui/view_console.h"

namespace discprog {

Platform MakePlatform() {
  Platform platform;
  auto view = std::make_unique<ConsoleMainView>(stdout);
  auto app = std::make_unique<ConsoleApplication>(*view, stdin, stdout);
  // The console's prompt and message loop end when a termination signal raises the stop request.
  ConsoleApplication* console = app.get();
  platform.host = std::make_unique<LinuxHost>([console](const StopRequest& stop) { console->WatchStop(stop); });
  platform.app = std::move(app);
  platform.view = std::move(view);
  return platform;
}

}  // namespace discprog
