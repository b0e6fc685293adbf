#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "sim/environment.h"

namespace discprog::sim {

namespace {
std::atomic<bool> parentIsHost{false};
}  // namespace

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A signal to this process is handled before kill returns, so the program has its stop request
// before it sees the command's answer. The server signals before it sends the answer, which the
// program is waiting for.
void RequestHostStop() { ::kill(parentIsHost ? ::getppid() : ::getpid(), SIGTERM); }

void StopRequestsGoToParent() { parentIsHost = true; }

}  // namespace discprog::sim
