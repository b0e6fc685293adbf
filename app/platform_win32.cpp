#include "app/host_win32.h"
#include "app/platform.h"
#include "ui/view_win32.h"

namespace discprog {

Platform MakePlatform() {
  Platform platform;
  auto view = std::make_unique<Win32MainView>();
  platform.app = std::make_unique<Win32Application>(*view);
  platform.view = std::move(view);
  platform.host = std::make_unique<Win32Host>();
  return platform;
}

}  // namespace discprog
