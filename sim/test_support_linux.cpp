/*
 * Loads the simulated ASPI library with dlopen, binding every symbol at load time, and takes its
 * two entry points with dlsym; the destructor closes the handle, and SetEnvironmentValue turns an
 * empty value into unsetenv.
 */
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "sim/test_support.h"

namespace discprog::sim {

std::unique_ptr<LoadedLibrary> LoadedLibrary::Load(const std::string& path, std::string& error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = dlerror();
    return nullptr;
  }
  // The handle is stored before the lookups, so returning on a missing entry point still closes it
  // through the destructor.
  std::unique_ptr<LoadedLibrary> library(new LoadedLibrary());
  library->handle_ = handle;
  void* info = dlsym(handle, "GetASPI32SupportInfo");
  void* send = dlsym(handle, "SendASPI32Command");
  if (info == nullptr || send == nullptr) {
    error = "entry point missing in " + path;
    return nullptr;
  }
  // dlsym yields an object pointer, so its bytes are copied into the typed function pointer
  // fields.
  std::memcpy(&library->getSupportInfo, &info, sizeof info);
  std::memcpy(&library->sendCommand, &send, sizeof send);
  return library;
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void SetEnvironmentValue(const char* name, const std::string& value) {
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
}

}  // namespace discprog::sim
