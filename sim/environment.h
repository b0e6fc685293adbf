// The simulator's own environment variable, read through the operating system.
#pragma once

#include <optional>
#include <string>

namespace discprog::sim {

std::optional<std::string> EnvironmentValue(const char* name);

// Asks the program that the simulated drives serve to stop, as a termination request from
// outside does. Linux: SIGTERM to this process (the library runs inside the program), or to the
// parent once StopRequestsGoToParent was called (simdrive-server, which the program started).
// Windows: not available; said on standard error.
void RequestHostStop();
void StopRequestsGoToParent();

}  // namespace discprog::sim
