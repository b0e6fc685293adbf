#include <windows.h>

#include <iostream>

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

// A console control event reaches every program of the console, on a thread of its own and at
// a time of its own: no stop that lands at a chosen command.
void RequestHostStop() {
  std::cerr << "simdrive: stopAtWriteBuffer: no stop request on Windows\n";
}

void StopRequestsGoToParent() {}

}  // namespace discprog::sim
