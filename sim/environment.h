// The simulator's own environment variable, read through the operating system.
#pragma once

#include <optional>
#include <string>

namespace discprog::sim {

std::optional<std::string> EnvironmentValue(const char* name);

}  // namespace discprog::sim
