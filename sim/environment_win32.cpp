#include <windows.h>

#include "sim/environment.h"

namespace discprog::sim {

// Through the process environment itself, so that a value set with SetEnvironmentVariable by
// the program that loaded the library is seen whatever C runtime that program uses.
std::optional<std::string> EnvironmentValue(const char* name) {
  const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::string value(size, '\0');
  const DWORD length = GetEnvironmentVariableA(name, value.data(), size);
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return value;
}

}  // namespace discprog::sim
