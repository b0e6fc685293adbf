/*
 * Decides whether the ASPI library file may be loaded on Windows, and loads it. Load resolves the
 * full path and opens the file shared for reading only. It asks RegularFileProblem about the open
 * handle, reads the owner and access list through the FileSecurityPort into a FileSecurity, and
 * lets LibraryRefusal judge that picture. Any refusal is written to standard error. Classifier
 * turns security identifiers into Principal values, and Release clears the entry points that
 * TakeEntryPoints set.
 */
#include "drive/aspi_library_win32.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "drive/file_checks_win32.h"

namespace discprog {
namespace {

// Entry points come back as FARPROC; the cast goes through the generic function type.
template <class Fn>
Fn EntryPoint(HMODULE module, const char* name) {
  const FARPROC proc = GetProcAddress(module, name);
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

std::string Hex(std::uint32_t value) {
  char text[16];
  // Always eight upper-case hex digits, e.g. rights 65537 print as 0x00010001.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

const char* PrincipalName(Principal who) {
  switch (who) {
    case Principal::Administrators: return "Administrators";
    case Principal::System: return "SYSTEM";
    case Principal::TrustedInstaller: return "TrustedInstaller";
    case Principal::Other: break;
  }
  return nullptr;
}

std::string Named(Principal who, const std::string& name) {
  const char* known = PrincipalName(who);
  // Examples: Other with an empty name gives "an unknown account"; Administrators named "X" gives
  // "X (Administrators)".
  if (known == nullptr) return name.empty() ? "an unknown account" : name;
  return name.empty() ? known : name + " (" + known + ")";
}

// A few identifiers that a message reader recognises by name.
std::string SidText(PSID sid) {
  LPSTR text = nullptr;
  // The converted text is allocated by the system, copied and freed. An identifier that cannot be
  // converted yields an empty name, which Named replaces with a label.
  if (!ConvertSidToStringSidA(sid, &text)) return {};
  std::string result(text);
  LocalFree(text);
  static constexpr std::pair<const char*, const char*> kKnown[] = {
      {"S-1-1-0", "Everyone"},          {"S-1-5-32-545", "Users"},
      {"S-1-5-11", "Authenticated Users"}, {"S-1-3-0", "CREATOR OWNER"},
      {"S-1-5-4", "INTERACTIVE"},        {"S-1-3-4", "OWNER RIGHTS"},
      {"S-1-5-7", "ANONYMOUS LOGON"},    {"S-1-5-32-547", "Power Users"}};
  // Only exact matches get a label, e.g. "S-1-1-0 (Everyone)"; any other identifier stays bare
  // text.
  for (const auto& [sidText, name] : kKnown) {
    if (result == sidText) return result + " (" + name + ")";
  }
  return result;
}

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  // Wine's ntdll exports wine_get_version while Windows' does not, so finding it identifies a wine
  // process.
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The user of this process's token; empty when it cannot be read.
std::vector<unsigned char> TokenUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // This first call only reports the needed size; it fails by design, so its result is ignored.
  GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  // On any failure the buffer is emptied, which Classifier reads as "no wine account".
  if (size == 0 || !GetTokenInformation(token, ::TokenUser, buffer.data(), size, &size)) buffer.clear();
  CloseHandle(token);
  return buffer;
}

class Classifier {
 public:
  // Built once per Read. If the TrustedInstaller identifier cannot be converted, that comparison
  // is skipped.
  Classifier() {
    PSID installer = nullptr;
    // NT SERVICE\TrustedInstaller.
    if (ConvertStringSidToSidA("S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                               &installer)) {
      trustedInstaller_.assign(static_cast<unsigned char*>(installer),
                               static_cast<unsigned char*>(installer) + GetLengthSid(installer));
      LocalFree(installer);
    }
    if (RunningUnderWine()) wineAccount_ = TokenUser();
  }

  // Checks run in order: null or invalid identifiers are Other, then the two well-known groups,
  // then TrustedInstaller, then the wine token user.
  Principal operator()(PSID sid) const {
    if (sid == nullptr || !IsValidSid(sid)) return Principal::Other;
    if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return Principal::Administrators;
    if (IsWellKnownSid(sid, WinLocalSystemSid)) return Principal::System;
    if (!trustedInstaller_.empty() && EqualSid(sid, const_cast<unsigned char*>(trustedInstaller_.data()))) {
      return Principal::TrustedInstaller;
    }
    if (!wineAccount_.empty()) {
      auto* user = reinterpret_cast<const TOKEN_USER*>(wineAccount_.data());
      if (EqualSid(sid, user->User.Sid)) return Principal::Administrators;
    }
    return Principal::Other;
  }

 private:
  // Binary identifier bytes; empty disables the TrustedInstaller match.
  std::vector<unsigned char> trustedInstaller_;
  // A TOKEN_USER buffer, non-empty only under wine.
  std::vector<unsigned char> wineAccount_;
};

}  // namespace

// The owner must be a known principal, and a null access list is refused. Then each entry that
// applies to the file itself and grants access is checked. Allow entries for known principals pass
// with any rights. Example: an Allow for Everyone with rights 0x00000001 passes, while 0x00010001
// (DELETE) is refused with "S-1-1-0 (Everyone) may change it (rights 0x00010001)".
std::string LibraryRefusal(const FileSecurity& security) {
  if (security.owner == Principal::Other) {
    return "its owner " + Named(security.owner, security.ownerName) +
           " is not Administrators, SYSTEM or TrustedInstaller";
  }
  if (!security.hasAccessList) return "it has no access list, which lets everyone write to it";
  for (const AccessEntry& entry : security.entries) {
    if (entry.inheritOnly || entry.kind == AccessEntry::Kind::Deny) continue;
    // Refused whatever its grantee, because its grantee and rights are never read.
    if (entry.kind == AccessEntry::Kind::OtherAllow) {
      return "its access list has an allowing entry of a kind this check does not read (" +
             Named(entry.who, entry.name) + ")";
    }
    if (entry.who == Principal::Other && (entry.rights & kFileChangingRights) != 0) {
      return Named(entry.who, entry.name) + " may change it (rights " + Hex(entry.rights) + ")";
    }
  }
  // Empty means loadable; Load refuses on any non-empty reason.
  return {};
}

std::optional<FileSecurity> Win32FileSecurity::Read(void* file, std::string& why) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(static_cast<HANDLE>(file), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                      nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    why = "its owner and access list cannot be read (error " + std::to_string(error) + ")";
    return std::nullopt;
  }
  // Owner and access list point into this one descriptor, so it is freed only on return, after
  // every identifier has become text.
  std::unique_ptr<void, decltype(&LocalFree)> hold(descriptor, &LocalFree);
  const Classifier classify;
  FileSecurity security;
  security.owner = classify(owner);
  security.ownerName = owner ? SidText(owner) : std::string();
  security.hasAccessList = dacl != nullptr;
  // A null access list comes back as hasAccessList false with no entries.
  if (dacl == nullptr) return security;
  // One entry per ACE, in list order, including those the rule later skips.
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* ace = nullptr;
    // The whole picture is rejected rather than returned with an entry missing.
    if (!GetAce(dacl, index, &ace)) {
      why = "its access list cannot be read";
      return std::nullopt;
    }
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    AccessEntry entry;
    entry.inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
    switch (header->AceType) {
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_DENIED_ACE_TYPE: {
        // Both kinds keep the mask and the identifier at the same places.
        const auto* plain = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        // SidStart is the first DWORD of the embedded identifier, so its address is the
        // identifier.
        PSID sid = const_cast<DWORD*>(&plain->SidStart);
        entry.kind = header->AceType == ACCESS_ALLOWED_ACE_TYPE ? AccessEntry::Kind::Allow
                                                                 : AccessEntry::Kind::Deny;
        entry.who = classify(sid);
        entry.name = SidText(sid);
        entry.rights = plain->Mask;
        break;
      }
      case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
      case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
        entry.kind = AccessEntry::Kind::OtherAllow;
        // Only the type number is kept, e.g. "type 5" for an object entry; who stays Other.
        entry.name = "type " + std::to_string(header->AceType);
        break;
      default:
        // Denying, auditing and label entries grant nothing.
        entry.kind = AccessEntry::Kind::Deny;
        break;
    }
    security.entries.push_back(std::move(entry));
  }
  return security;
}

ModuleHandle Win32AspiLibrary::Load(const std::string& path) {
  const std::wstring given = WideFromAnsi(path);
  // A zero-length buffer makes the call return the length needed including the terminator. The
  // second call returns the length without it, e.g. 18 then 17 for C:\x\wnaspi32.dll. A result not
  // below size is refused.
  const DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (size == 0) return 0;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return 0;
  full.resize(length);
  const std::string shown = Utf8FromWide(full);
  // Every refusal writes one line naming the full path and the reason, and returns 0.
  auto refuse = [&](const std::string& why) {
    WriteStandardError("The ASPI library " + shown + " is not loaded: " + why + ".\r\n");
    return ModuleHandle{0};
  };

  // Shared for reading only: while this handle is open nobody can write, rename or delete the
  // file, so the file that is checked is the file that is loaded.
  // (Backup semantics: a directory of that name opens too, and is then refused as one.)
  HANDLE file = CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // No library there is the usual case, not worth a word.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 0;
    return refuse("it cannot be opened (error " + std::to_string(error) + ")");
  }
  // Closes the handle on every return, including after LoadLibraryExW, so the file stays locked
  // until the module is mapped.
  std::unique_ptr<void, decltype(&CloseHandle)> hold(file, &CloseHandle);
  // The handle was opened with FILE_FLAG_OPEN_REPARSE_POINT, so a link is judged itself, not its
  // target. The returned text completes "it is ...".
  std::string why = RegularFileProblem(file, false);
  if (!why.empty()) return refuse("it is " + why);
  // security_ is ownSecurity_ unless a port was passed to the constructor.
  const std::optional<FileSecurity> security = security_.Read(file, why);
  if (!security) return refuse(why);
  why = LibraryRefusal(*security);
  if (!why.empty()) return refuse(why);

  // The library's own imports come from the system directory only: its folder may be the
  // current directory, where anyone who can write there could plant a dependency.
  HMODULE module = LoadLibraryExW(full.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return refuse("loading it failed (error " + std::to_string(GetLastError()) + ")");
  return reinterpret_cast<ModuleHandle>(module);
}

bool Win32AspiLibrary::TakeEntryPoints(ModuleHandle module) {
  const HMODULE handle = reinterpret_cast<HMODULE>(module);
  getSupportInfo_ = EntryPoint<aspi::GetASPI32SupportInfoFn>(handle, "GetASPI32SupportInfo");
  sendCommand_ = EntryPoint<aspi::SendASPI32CommandFn>(handle, "SendASPI32Command");
  // Both entry points are required; with either missing the module is of no use.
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
  // Cleared before FreeLibrary so later calls return 0 rather than call into an unloaded module.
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
  // A result of 256 or more is the size needed, not a path, so an empty string is returned instead
  // of a truncated directory.
  if (length == 0 || length >= sizeof directory) return {};
  return std::string(directory, length);
}

}  // namespace discprog
