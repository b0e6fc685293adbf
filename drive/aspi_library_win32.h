// The ASPI library and the system facts on Windows. The program runs elevated and takes the
// library from the current directory (which may be a user's Downloads), so a library file is
// loaded only when only administrators can change it: its owner is Administrators, SYSTEM or
// TrustedInstaller, and its access list lets nobody else write to it. The rule reads an
// abstract picture of the file's security, which a port takes from the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drive/aspi_srb.h"
#include "drive/ports.h"

namespace discprog {

// Who a security identifier names, as far as the library check is concerned.
enum class Principal { Administrators, System, TrustedInstaller, Other };

struct AccessEntry {
  // Allow: an access-allowed entry; Deny: an access-denied one (it never grants anything);
  // OtherAllow: an allowing entry of a kind the check does not read (object, callback or
  // compound entries), whose grantee and rights are unknown.
  enum class Kind { Allow, Deny, OtherAllow };
  Kind kind = Kind::Allow;
  Principal who = Principal::Other;
  std::string name;  // the security identifier as text, for the message
  std::uint32_t rights = 0;
  bool inheritOnly = false;  // applies to objects created below, not to the file itself
};

struct FileSecurity {
  Principal owner = Principal::Other;
  std::string ownerName;
  // false: the file has no access list at all (a null DACL), which lets everyone do anything.
  bool hasAccessList = true;
  std::vector<AccessEntry> entries;
};

// The rights that let a principal change the file or what it is: write or append data, its
// extended attributes, delete (and so replace) it, change its access list or owner, and the
// generic rights that include any of these.
inline constexpr std::uint32_t kFileChangingRights =
    0x00000002u     // FILE_WRITE_DATA
    | 0x00000004u   // FILE_APPEND_DATA
    | 0x00000010u   // FILE_WRITE_EA
    | 0x00010000u   // DELETE
    | 0x00040000u   // WRITE_DAC
    | 0x00080000u   // WRITE_OWNER
    | 0x10000000u   // GENERIC_ALL
    | 0x40000000u;  // GENERIC_WRITE

// Empty when a library file with this security may be loaded; otherwise why not.
std::string LibraryRefusal(const FileSecurity& security);

// Reads the owner and the access list of an open file (a Windows HANDLE).
class FileSecurityPort {
 public:
  virtual ~FileSecurityPort() = default;
  // nullopt when they cannot be read; why then says so.
  virtual std::optional<FileSecurity> Read(void* file, std::string& why) = 0;
};

// The file's own security descriptor. Administrators, SYSTEM and TrustedInstaller are known by
// their identifiers. Under wine, which gives every program an administrator's token and reports
// every file of the Unix user running it as owned by that one account (any other file as owned
// by Anonymous Logon), that account counts as Administrators: it is the only administrator wine
// has.
class Win32FileSecurity final : public FileSecurityPort {
 public:
  std::optional<FileSecurity> Read(void* file, std::string& why) override;
};

class Win32AspiLibrary final : public AspiLibraryPort {
 public:
  Win32AspiLibrary() : security_(ownSecurity_) {}
  explicit Win32AspiLibrary(FileSecurityPort& security) : security_(security) {}

  // Resolves path to a full path and loads it only when it is a regular file that passes the
  // check above. The file is held open, shared for reading only, from the check until the
  // library is loaded, so it cannot be changed, renamed or deleted in between; the library's own
  // dependencies come from its directory and the system directory, never the current one. A
  // library that is there and not loaded is reported on standard error with the reason.
  ModuleHandle Load(const std::string& path) override;
  bool TakeEntryPoints(ModuleHandle module) override;
  std::uint32_t GetASPI32SupportInfo() override;
  std::uint32_t SendASPI32Command(void* srb) override;
  void Release(ModuleHandle module) override;

 private:
  Win32FileSecurity ownSecurity_;
  FileSecurityPort& security_;
  aspi::GetASPI32SupportInfoFn getSupportInfo_ = nullptr;
  aspi::SendASPI32CommandFn sendCommand_ = nullptr;
};

class Win32SystemInfo final : public SystemInfoPort {
 public:
  SystemVersion Version() override;
  std::string SystemDirectory() override;
  std::string CurrentDirectoryLibrary() override { return ".\\wnaspi32.dll"; }
};

}  // namespace discprog
