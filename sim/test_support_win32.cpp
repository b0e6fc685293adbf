/*
 * Loads the simulated ASPI library with LoadLibraryA, looks up its two entry points with
 * GetProcAddress, and frees the module in the destructor; SetEnvironmentValue passes a null value
 * to SetEnvironmentVariableA for an empty string, which removes the variable.
 */
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "sim/test_support.h"

namespace discprog::sim {
namespace {

HMODULE LoadByPath(std::string path) {
  // Forward slashes become backslashes first: "/work/x.dll" is tried as "\work\x.dll" and, since
  // it starts with a backslash, again as "Z:\work\x.dll".
  std::replace(path.begin(), path.end(), '/', '\\');
  HMODULE module = LoadLibraryA(path.c_str());
  // A path of the build host ("/work/...") names the same file on wine's drive Z:.
  if (module == nullptr && path.starts_with("\\")) module = LoadLibraryA(("Z:" + path).c_str());
  return module;
}

}  // namespace

std::unique_ptr<LoadedLibrary> LoadedLibrary::Load(const std::string& path, std::string& error) {
  HMODULE module = LoadByPath(path);
  if (module == nullptr) {
    // GetLastError is read right after the failed load, before any other call can replace it.
    error = "LoadLibrary failed for " + path + " (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  // Stored before the lookups, so a missing entry point still frees the module through the
  // destructor.
  std::unique_ptr<LoadedLibrary> library(new LoadedLibrary());
  library->handle_ = module;
  FARPROC info = GetProcAddress(module, "GetASPI32SupportInfo");
  FARPROC send = GetProcAddress(module, "SendASPI32Command");
  if (info == nullptr || send == nullptr) {
    error = "entry point missing in " + path;
    return nullptr;
  }
  // The byte copy from FARPROC into the typed fields relies on equal sizes, which this checks at
  // compile time.
  static_assert(sizeof info == sizeof library->getSupportInfo);
  std::memcpy(&library->getSupportInfo, &info, sizeof info);
  std::memcpy(&library->sendCommand, &send, sizeof send);
  return library;
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

void SetEnvironmentValue(const char* name, const std::string& value) {
  SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
}

}  // namespace discprog::sim
