#include "drive/aspi_library_win32.h"

#include <windows.h>

namespace discprog {
namespace {

// Entry points come back as FARPROC; the cast goes through the generic function type.
template <class Fn>
Fn EntryPoint(HMODULE module, const char* name) {
  const FARPROC proc = GetProcAddress(module, name);
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace

ModuleHandle Win32AspiLibrary::Load(const std::string& path) {
  return reinterpret_cast<ModuleHandle>(LoadLibraryA(path.c_str()));
}

bool Win32AspiLibrary::TakeEntryPoints(ModuleHandle module) {
  const HMODULE handle = reinterpret_cast<HMODULE>(module);
  getSupportInfo_ = EntryPoint<aspi::GetASPI32SupportInfoFn>(handle, "GetASPI32SupportInfo");
  sendCommand_ = EntryPoint<aspi::SendASPI32CommandFn>(handle, "SendASPI32Command");
  return getSupportInfo_ != nullptr && sendCommand_ != nullptr;
}

std::uint32_t Win32AspiLibrary::GetASPI32SupportInfo() {
  return getSupportInfo_ != nullptr ? getSupportInfo_() : 0;
}

std::uint32_t Win32AspiLibrary::SendASPI32Command(void* srb) {
  return sendCommand_ != nullptr ? sendCommand_(srb) : 0;
}

void Win32AspiLibrary::Release(ModuleHandle module) {
  if (module == 0) return;
  getSupportInfo_ = nullptr;
  sendCommand_ = nullptr;
  FreeLibrary(reinterpret_cast<HMODULE>(module));
}

SystemVersion Win32SystemInfo::Version() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return {};
  return {info.dwMajorVersion, info.dwMinorVersion};
}

std::string Win32SystemInfo::SystemDirectory() {
  char directory[256] = {};
  const UINT length = GetSystemDirectoryA(directory, sizeof directory);
  if (length == 0 || length >= sizeof directory) return {};
  return std::string(directory, length);
}

}  // namespace discprog
