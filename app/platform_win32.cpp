#include "app/host_win32.h"
#include "app/platform.h"
#include "ui/view_win32.h"

namespace discprog {

Platform MakePlatform() {
  Platform platform;
  auto view = std::make_unique<Win32MainView>();
  auto app = std::make_unique<Win32Application>(*view);
  // The host's stop requests end the application's message loop.
  platform.host = std::make_unique<Win32Host>(app.get());
  platform.app = std::move(app);
  platform.view = std::move(view);
  return platform;
}

}  // namespace discprog
