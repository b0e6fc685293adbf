// The ASPI library is loaded only when only administrators can change it: the rule on the
// file's owner and access list, the loader that applies it (over a fake of the security port
// and over the file's real security), and the regular-file check it shares with the logs.
#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drive/aspi_library_win32.h"
#include "drive/file_checks_win32.h"
#include "tests/win32_test_support.h"

namespace discprog {
namespace {

namespace fs = std::filesystem;
using testing::StandardErrorCapture;
using testing::TempDirectory;
using Kind = AccessEntry::Kind;

// The rights the system directory gives Administrators, SYSTEM and Users in SystemFileEntries;
// none of them allows a change to the file.
constexpr std::uint32_t kReadExecute = 0x001200A9;  // read, execute, synchronize, read control
// All file rights: accepted for Administrators, SYSTEM or TrustedInstaller, refused for any other
// principal, as the CREATOR OWNER case shows.
constexpr std::uint32_t kFullControl = 0x001F01FF;
// A modify grant, which includes write data and delete; used for the Authenticated Users case.
constexpr std::uint32_t kModify = 0x001301BF;

// The last field is false: the entry applies to the file itself. The CREATOR OWNER case sets it to
// mark an entry only for objects created below, which the rule ignores.
AccessEntry Allow(Principal who, const char* name, std::uint32_t rights) {
  return {Kind::Allow, who, name, rights, false};
}
AccessEntry Deny(Principal who, const char* name, std::uint32_t rights) {
  return {Kind::Deny, who, name, rights, false};
}
// Every entry for a principal other than the accepted ones is built here, so its rights alone
// decide.
AccessEntry Other(const char* name, std::uint32_t rights) { return Allow(Principal::Other, name, rights); }

// The access list that an installer leaves on a library in the system directory.
std::vector<AccessEntry> SystemFileEntries() {
  // Only the TrustedInstaller entry carries more than read and execute, so with an accepted owner
  // this list is accepted.
  return {Allow(Principal::TrustedInstaller, "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", kFullControl),
          Allow(Principal::Administrators, "S-1-5-32-544", kReadExecute),
          Allow(Principal::System, "S-1-5-18", kReadExecute), Other("S-1-5-32-545", kReadExecute)};
}

struct TrustCase {
  const char* name;
  Principal owner;
  // False is a file without an access list, which counts as open to everyone and is refused; true
  // with no entries is an empty list, which is accepted.
  bool hasAccessList;
  std::vector<AccessEntry> entries;
  bool trusted;
  // A substring the refusal must contain, usually the offending SID; empty for accepted rows.
  const char* reasonMentions;  // for a refusal
};

// TrustedInstaller, Administrators and SYSTEM are accepted as owners, and any other owner is
// refused with a reason mentioning the owner. An allow entry on the file refuses it when it gives
// another principal write data, append, write DAC, write owner, delete, generic write or generic
// all; write attributes alone passes. Deny entries neither grant nor cancel an allow, and an allow
// entry of an unread kind is refused.
std::vector<TrustCase> TrustCases() {
  const AccessEntry admins = Allow(Principal::Administrators, "S-1-5-32-544", kFullControl);
  const AccessEntry system = Allow(Principal::System, "S-1-5-18", kFullControl);
  const AccessEntry usersRead = Other("S-1-5-32-545", kReadExecute);
  return {
      {"installed by TrustedInstaller", Principal::TrustedInstaller, true, SystemFileEntries(), true, ""},
      {"owned by Administrators, users read", Principal::Administrators, true, {system, admins, usersRead}, true, ""},
      {"owned by SYSTEM", Principal::System, true, {system, admins}, true, ""},
      {"owned by a user (a download)", Principal::Other, true, {system, admins, usersRead}, false, "owner"},
      {"Users may write data", Principal::Administrators, true, {admins, Other("S-1-5-32-545", 0x2)}, false, "S-1-5-32-545"},
      {"Users may append", Principal::Administrators, true, {admins, Other("S-1-5-32-545", 0x4)}, false, "S-1-5-32-545"},
      {"Users may change the access list", Principal::Administrators, true, {admins, Other("S-1-5-32-545", 0x00040000)}, false, "S-1-5-32-545"},
      {"Users may take ownership", Principal::Administrators, true, {admins, Other("S-1-5-32-545", 0x00080000)}, false, "S-1-5-32-545"},
      {"Users may delete (and replace) it", Principal::Administrators, true, {admins, Other("S-1-5-32-545", 0x00010000)}, false, "S-1-5-32-545"},
      {"Everyone generic write", Principal::Administrators, true, {admins, Other("S-1-1-0", 0x40000000)}, false, "S-1-1-0"},
      {"Everyone generic all", Principal::Administrators, true, {admins, Other("S-1-1-0", 0x10000000)}, false, "S-1-1-0"},
      {"Authenticated Users modify", Principal::Administrators, true, {admins, Other("S-1-5-11", kModify)}, false, "S-1-5-11"},
      {"CREATOR OWNER full control on the file", Principal::Administrators, true, {admins, Other("S-1-3-0", kFullControl)}, false, "S-1-3-0"},
      {"CREATOR OWNER only for objects created below", Principal::Administrators, true,
       {admins, {Kind::Allow, Principal::Other, "S-1-3-0", 0x10000000, true}}, true, ""},
      {"Users may only write attributes", Principal::Administrators, true, {admins, Other("S-1-5-32-545", 0x100)}, true, ""},
      {"a deny entry grants nothing", Principal::Administrators, true, {admins, Deny(Principal::Other, "S-1-1-0", kFullControl)}, true, ""},
      {"a deny entry does not cancel an allow", Principal::Administrators, true,
       {Deny(Principal::Other, "S-1-5-32-545", 0x6), admins, Other("S-1-5-32-545", 0x6)}, false, "S-1-5-32-545"},
      {"an allowing entry of an unread kind", Principal::Administrators, true,
       {admins, {Kind::OtherAllow, Principal::Other, "type 5", 0, false}}, false, "kind"},
      {"no access list: everyone may write", Principal::Administrators, false, {}, false, "no access list"},
      {"an empty access list: only the owner", Principal::Administrators, true, {}, true, ""},
  };
}

TEST(LibraryTrust, OwnerAndAccessListDecide) {
  for (const TrustCase& c : TrustCases()) {
    SCOPED_TRACE(c.name);
    FileSecurity security;
    security.owner = c.owner;
    // The same user SID is the ownerName in every case; whether the owner is accepted is decided
    // by owner alone.
    security.ownerName = "S-1-5-21-1-2-3-1001";
    security.hasAccessList = c.hasAccessList;
    security.entries = c.entries;
    // An empty string accepts and any text refuses, so refusal.empty() is compared with trusted
    // directly.
    const std::string refusal = LibraryRefusal(security);
    EXPECT_EQ(refusal.empty(), c.trusted) << refusal;
    if (!c.trusted) {
      // A substring match, so a reason may say more than the SID or word given.
      EXPECT_NE(refusal.find(c.reasonMentions), std::string::npos) << refusal;
    }
  }
}

// ---- the loader ------------------------------------------------------------------------------

fs::path ProgramDirectory() {
  // The folder of the running test program, which holds the stub library and the planted folder.
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(std::wstring(path, length)).parent_path();
}

// Answers Read with the row's security, counts calls, and fills why when there is no answer, so a
// refusal for unreadable security can be checked by its text.
class FakeFileSecurity final : public FileSecurityPort {
 public:
  std::optional<FileSecurity> Read(void* file, std::string& why) override {
    ++reads;
    // The loader must pass the file it opened, so security is read from that open file rather than
    // looked up by name.
    EXPECT_NE(file, nullptr);
    if (!answer) why = "the fake cannot read it";
    return answer;
  }
  std::optional<FileSecurity> answer;
  int reads = 0;
};

// An owner and access list the rule accepts: owned by Administrators, with the system-directory
// entries.
FileSecurity TrustedSecurity() {
  FileSecurity security;
  security.owner = Principal::Administrators;
  security.entries = SystemFileEntries();
  return security;
}

// Full path of a loaded module, compared with the copy's absolute path to show which file was
// actually loaded.
std::wstring ModulePath(ModuleHandle module) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(module), path, MAX_PATH);
  return std::wstring(path, length);
}

// The test library copied under a name of its own, so that it is not loaded already.
fs::path CopyOfStub(const fs::path& directory, const char* name) {
  // DRIVE_TEST_ASPI_FILE names the stub library built beside the test program.
  const fs::path stub = ProgramDirectory() / DRIVE_TEST_ASPI_FILE;
  const fs::path copy = directory / name;
  // Overwrites, so a file already at the destination does not make the copy fail.
  fs::copy_file(stub, copy, fs::copy_options::overwrite_existing);
  return copy;
}

TEST(Win32AspiLibraryTrust, LoadsATrustedFileByItsFullPathAndRefusesAnUntrustedOne) {
  TempDirectory dir;
  const fs::path library = CopyOfStub(dir.path(), "wnaspi32.dll");
  const fs::path previous = fs::current_path();
  // The loader is given .\wnaspi32.dll, which resolves against this directory; the previous
  // directory is restored at the end.
  fs::current_path(dir.path());

  struct Row {
    const char* name;
    std::optional<FileSecurity> security;
    bool loads;
    const char* message;
  };
  // Two variants of the trusted security, each breaking one rule: a user as owner, and Users
  // allowed to write data.
  FileSecurity userOwned = TrustedSecurity();
  userOwned.owner = Principal::Other;
  userOwned.ownerName = "S-1-5-21-1-2-3-1001";
  FileSecurity usersWrite = TrustedSecurity();
  usersWrite.entries.push_back(Other("S-1-5-32-545", 0x2));
  const std::vector<Row> rows = {
      {"trusted", TrustedSecurity(), true, ""},
      {"owned by a user", userOwned, false, "S-1-5-21-1-2-3-1001"},
      {"Users may write", usersWrite, false, "S-1-5-32-545"},
      {"security unreadable", std::nullopt, false, "the fake cannot read it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeFileSecurity security;
    security.answer = row.security;
    // A new loader for each row over that row's answer, so reads counts only this row's Load.
    Win32AspiLibrary aspi(security);
    StandardErrorCapture error;
    const ModuleHandle module = aspi.Load(".\\wnaspi32.dll");
    const std::string said = error.Text();
    // Security is read exactly once per Load, whether the file then loads or is refused.
    EXPECT_EQ(security.reads, 1);
    EXPECT_EQ(module != 0, row.loads);
    if (row.loads) {
      EXPECT_TRUE(said.empty()) << said;
      // The module came from the copy's absolute path and not from some other file of the same
      // name.
      EXPECT_EQ(fs::path(ModulePath(module)), fs::absolute(library));
      // A loaded stub must also yield its entry points before it is released.
      EXPECT_TRUE(aspi.TakeEntryPoints(module));
      aspi.Release(module);
    } else {
      // A refusal is written to standard error with this phrase, the reason and the file's name,
      // and the module is not in the process afterwards.
      EXPECT_NE(said.find("is not loaded"), std::string::npos) << said;
      EXPECT_NE(said.find(row.message), std::string::npos) << said;
      EXPECT_NE(said.find(library.filename().string()), std::string::npos) << said;
      EXPECT_EQ(GetModuleHandleW(library.c_str()), nullptr);
    }
  }
  // Restored last; the checks in the loop are non-fatal, so this line is reached even after
  // failures.
  fs::current_path(previous);
}

TEST(Win32AspiLibraryTrust, ALibrarysImportsNeverComeFromItsOwnFolder) {
  // A trusted library in the current directory that imports a DLL; the DLL is planted beside it.
  // Its imports come from the system directory only: it does not load, and the planted DLL
  // never runs.
  TempDirectory dir;
  // The importing library and the DLL it imports are built into the planted folder beside the test
  // program.
  const fs::path built = ProgramDirectory() / "planted";
  fs::copy_file(built / DRIVE_TEST_IMPORTING_FILE, dir.path() / "wnaspi32.dll");
  fs::copy_file(built / DRIVE_TEST_PLANTED_FILE, dir.path() / DRIVE_TEST_PLANTED_FILE);
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  FakeFileSecurity security;
  security.answer = TrustedSecurity();
  Win32AspiLibrary aspi(security);
  StandardErrorCapture error;
  const ModuleHandle module = aspi.Load(".\\wnaspi32.dll");
  const std::string said = error.Text();
  // Restored before any check, so the working directory is back whatever the checks find.
  fs::current_path(previous);
  // Loading fails because the import is sought only in the system directory.
  EXPECT_EQ(module, 0u);
  EXPECT_NE(said.find("loading it failed"), std::string::npos) << said;
  // GetModuleHandleA finding nothing shows that the planted copy never entered the process.
  EXPECT_EQ(GetModuleHandleA(DRIVE_TEST_PLANTED_FILE), nullptr) << "the planted DLL was loaded";
  // Releases the module only if one loaded despite the expectation above.
  if (module != 0) aspi.Release(module);
}

TEST(Win32AspiLibraryTrust, ADirectoryOrNoFileIsNeverLoadedAndOnlyTheDirectorySaysWhy) {
  TempDirectory dir;
  fs::create_directory(dir.path() / "wnaspi32.dll");
  FakeFileSecurity security;
  security.answer = TrustedSecurity();
  Win32AspiLibrary aspi(security);
  {
    StandardErrorCapture error;
    // A directory under the library's name is refused with a message that says so.
    EXPECT_EQ(aspi.Load((dir.path() / "wnaspi32.dll").string()), 0u);
    const std::string said = error.Text();
    EXPECT_NE(said.find("directory"), std::string::npos) << said;
  }
  {
    StandardErrorCapture error;
    EXPECT_EQ(aspi.Load((dir.path() / "absent.dll").string()), 0u);
    // A missing file is refused without any message.
    EXPECT_EQ(error.Text(), "");
  }
  // Neither path reaches the security read, so the regular-file check comes first.
  EXPECT_EQ(security.reads, 0);
}

// The file's real security: a library that Everyone may write is refused whoever owns it.
TEST(Win32AspiLibraryTrust, TheRealSecurityOfAFileThatEveryoneMayWriteRefusesIt) {
  TempDirectory dir;
  const fs::path library = CopyOfStub(dir.path(), "wnaspi32.dll");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // SDDL that grants full file access to SYSTEM, built-in Administrators and Everyone.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  // Only the access list is replaced; the owner stays whoever created the copy.
  ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(library.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  // The descriptor from the conversion is freed with LocalFree; dacl points into it and is not
  // used afterwards.
  LocalFree(descriptor);

  // Default construction reads the file's real security.
  Win32AspiLibrary aspi;
  StandardErrorCapture error;
  EXPECT_EQ(aspi.Load(library.string()), 0u);
  const std::string said = error.Text();
  // The reason names Everyone by its SID and by name.
  EXPECT_NE(said.find("S-1-1-0 (Everyone) may change it"), std::string::npos) << said;
}

// ---- files opened for writing ------------------------------------------------------------------

std::string Contents(const fs::path& file) {
  // Reads the file as raw bytes, so a CR LF written in text mode shows as two bytes.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RegularFileForWriting, CreatesOrEmptiesAPlainFileAndWritesCrLf) {
  TempDirectory dir;
  const fs::path fresh = dir.path() / "outfile";
  const fs::path old = dir.path() / "old";
  // Longer existing content shows whether the open truncates the file.
  std::ofstream(old, std::ios::binary) << "an older and longer content";
  for (const fs::path& file : {fresh, old}) {
    SCOPED_TRACE(file.string());
    std::string why;
    // Returns a stream, or nullptr with why filled.
    std::FILE* stream = OpenRegularFileForWriting(file.string(), why);
    ASSERT_NE(stream, nullptr) << why;
    std::fprintf(stream, "%d \n", 3010);
    std::fclose(stream);
    // The stream is in text mode, so the newline comes out as CR LF, and nothing of the older
    // content remains.
    EXPECT_EQ(Contents(file), "3010 \r\n");
  }
}

TEST(RegularFileForWriting, RefusesWhatIsNotOneRegularFileAndLeavesItAlone) {
  TempDirectory dir;
  const fs::path directory = dir.path() / "outfile-dir";
  fs::create_directory(directory);
  // A second name of a file elsewhere: writing through it would empty that file.
  const fs::path target = dir.path() / "target";
  std::ofstream(target, std::ios::binary) << "keep me";
  const fs::path link = dir.path() / "outfile-link";
  // A second name for target; opening it for writing would empty target.
  ASSERT_TRUE(CreateHardLinkW(link.c_str(), target.c_str(), nullptr));

  struct Row {
    std::string path;
    const char* reasonMentions;  // empty: any reason
  };
  // A directory, a second hard-link name, the NUL device in two spellings, and the console output;
  // an empty reasonMentions matches any text.
  const std::vector<Row> rows = {
      {directory.string(), ""},
      {link.string(), "2 names"},
      {"\\\\.\\NUL", "character device"},
      {"NUL", "character device"},
      {"CONOUT$", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::string why;
    std::FILE* stream = OpenRegularFileForWriting(row.path, why);
    EXPECT_EQ(stream, nullptr);
    // Closes a stream that should not exist, so a failed expectation does not leave the file open.
    if (stream) std::fclose(stream);
    EXPECT_FALSE(why.empty());
    EXPECT_NE(why.find(row.reasonMentions), std::string::npos) << why;
  }
  // The refused paths are left as they were: target keeps its text and the directory still exists.
  EXPECT_EQ(Contents(target), "keep me");
  EXPECT_TRUE(fs::is_directory(directory));
}

// A symbolic link is opened as itself and refused. Where links cannot be made (no privilege) or
// are not reported as links (wine makes a Unix link and shows it as the file it points to),
// this is skipped.
TEST(RegularFileForWriting, RefusesASymbolicLink) {
  TempDirectory dir;
  const fs::path target = dir.path() / "target";
  std::ofstream(target, std::ios::binary) << "keep me";
  const fs::path link = dir.path() / "outfile";
  // The flag allows creation without privilege where the system permits it; if creation fails, the
  // test is skipped.
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "no symbolic link can be made here (error " << GetLastError() << ")";
  }
  const DWORD attributes = GetFileAttributesW(link.c_str());
  // Only a link that is reported as a reparse point is tested.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "this system makes symbolic links that it does not report as links (wine)";
  }
  std::string why;
  std::FILE* stream = OpenRegularFileForWriting(link.string(), why);
  EXPECT_EQ(stream, nullptr);
  if (stream) std::fclose(stream);
  // The refusal names the reparse point, and the target it points to keeps its text.
  EXPECT_NE(why.find("reparse point"), std::string::npos) << why;
  EXPECT_EQ(Contents(target), "keep me");
}

}  // namespace
}  // namespace discprog
