// What the simulator's tests need of the platform: loading the simulated library by path and
// setting the simulator's environment variable in the running process.
#pragma once

#include <memory>
#include <string>

#include "drive/aspi_srb.h"

namespace discprog::sim {

class LoadedLibrary {
 public:
  // Loads the library at path and takes its two entry points; null with error set on failure.
  static std::unique_ptr<LoadedLibrary> Load(const std::string& path, std::string& error);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  aspi::GetASPI32SupportInfoFn getSupportInfo = nullptr;
  aspi::SendASPI32CommandFn sendCommand = nullptr;

 private:
  LoadedLibrary() = default;
  void* handle_ = nullptr;
};

// Sets (or, with an empty value, removes) a variable of the process environment.
void SetEnvironmentValue(const char* name, const std::string& value);

}  // namespace discprog::sim
