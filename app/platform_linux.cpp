#include <cstdio>

#include "app/host_linux.h"
#include "app/platform.h"
#include "ui/view_console.h"

namespace discprog {

Platform MakePlatform() {
  Platform platform;
  auto view = std::make_unique<ConsoleMainView>(stdout);
  platform.app = std::make_unique<ConsoleApplication>(*view, stdin, stdout);
  platform.view = std::move(view);
  platform.host = std::make_unique<LinuxHost>();
  return platform;
}

}  // namespace discprog
