// The platform objects of one run: host services, the application object and the main view.
#pragma once

#include <memory>

#include "ui/application.h"
#include "ui/host.h"
#include "ui/main_view.h"

namespace discprog {

struct Platform {
  std::unique_ptr<Host> host;
  std::unique_ptr<Application> app;
  std::unique_ptr<MainView> view;
};

Platform MakePlatform();

}  // namespace discprog
