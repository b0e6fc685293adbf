// The journal of update cycles on Windows: %ProgramData%\discprog\journal.json, in a folder whose
// access list gives Administrators and SYSTEM alone any right.
#include "app/journal_win32.h"

#include <windows.h>

#include <sddl.h>
#include <shlobj.h>

#include <memory>
#include <random>
#include <string>

#include "drive/aspi_library_win32.h"
#include "drive/file_checks_win32.h"

namespace discprog {
namespace {

constexpr wchar_t kJournalName[] = L"journal.json";
// The cap is 1,048,576 bytes. The read compares the file size against it before allocating, so a
// larger file is refused without reading any of it.
constexpr DWORD kMaxJournalBytes = 1 << 20;
// A protected list: full control for built-in Administrators and Local System, handed down to
// what the folder holds.
constexpr wchar_t kJournalAccess[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

using Handle = std::unique_ptr<void, decltype(&CloseHandle)>;

// For example, ErrorText("it cannot be opened", 5) gives "it cannot be opened (error 5)".
std::string ErrorText(const char* what, DWORD error) { return std::string(what) + " (error " + std::to_string(error) + ")"; }

// Empty when only administrators can change what the open handle names.
std::string Untrusted(HANDLE handle) {
  // Both callers open their handles with READ_CONTROL so that the security can be read. A failed
  // read returns its reason, which callers treat as a refusal.
  Win32FileSecurity security;
  std::string why;
  const auto read = security.Read(handle, why);
  if (!read) return why;
  return LibraryRefusal(*read);
}

// The journal's folder, made with its access list when missing; nullptr (with why) when it is
// not a plain folder that only administrators can change.
Handle OpenFolder(const std::wstring& folder, bool create, std::string& why) {
  // Returned on every failure; once a handle is opened, held closes it when this returns early.
  Handle none(nullptr, &CloseHandle);
  if (create) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The descriptor is built only when creating, and LocalFree releases it whether or not the
    // folder gets made.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kJournalAccess, SDDL_REVISION_1, &descriptor, nullptr)) {
      why = ErrorText("its access list cannot be made", GetLastError());
      return none;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // A folder that already exists keeps its own access list. Only the checks after the open guard
    // that case.
    const BOOL made = CreateDirectoryW(folder.c_str(), &attributes);
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    if (!made && error != ERROR_ALREADY_EXISTS) {
      why = ErrorText("its folder cannot be made", error);
      return none;
    }
  }
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory at all. FILE_FLAG_OPEN_REPARSE_POINT
  // opens a junction or link itself instead of its target, so the attribute check below sees it
  // and refuses it.
  HANDLE handle = CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A missing folder returns with why left empty; the reader takes that as no journal, and the
    // writer fills in its own message.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) why = ErrorText("its folder cannot be opened", error);
    return none;
  }
  Handle held(handle, &CloseHandle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    why = "its folder is not a plain folder";
    return none;
  }
  // The security check is made on the same handle whose attributes were just checked, so both
  // checks apply to one object.
  if (const std::string refusal = Untrusted(handle); !refusal.empty()) {
    why = "its folder " + Utf8FromWide(folder) + " is not the administrators' alone: " + refusal;
    return none;
  }
  return held;
}

}  // namespace

std::wstring JournalFolder() {
  PWSTR data = nullptr;
  std::wstring folder;
  // On failure the folder stays empty, and the empty result is refused by the read and write
  // calls. data is freed either way.
  if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &data) == S_OK) folder = std::wstring(data) + L"\\discprog";
  CoTaskMemFree(data);
  return folder;
}

bool ReadJournalIn(const std::wstring& folder, std::string& text, std::string& why) {
  text.clear();
  why.clear();
  if (folder.empty()) {
    why = "the system names no ProgramData folder";
    return false;
  }
  const Handle dir = OpenFolder(folder, false, why);
  if (!dir) return why.empty();  // no folder: no journal yet
  const std::wstring path = folder + L"\\" + kJournalName;
  // Sharing only reads keeps writers out while the journal is read.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder that exists but holds no journal counts as success with empty text.
    if (error == ERROR_FILE_NOT_FOUND) return true;
    why = ErrorText("it cannot be opened", error);
    return false;
  }
  Handle held(file, &CloseHandle);
  if (std::string problem = RegularFileProblem(file, true); !problem.empty()) {
    why = "it is " + problem;
    return false;
  }
  if (std::string refusal = Untrusted(file); !refusal.empty()) {
    why = "it is not the administrators' alone: " + refusal;
    return false;
  }
  LARGE_INTEGER size{};
  // A size that cannot be read is reported with the same too-large message.
  if (!GetFileSizeEx(file, &size) || size.QuadPart > kMaxJournalBytes) {
    why = "it is larger than a journal can be";
    return false;
  }
  text.resize(static_cast<std::size_t>(size.QuadPart));
  DWORD read = 0;
  // An empty file skips ReadFile entirely. A read that returns fewer bytes than the size counts as
  // a failure and clears the text.
  if (!text.empty() && (!ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr) || read != text.size())) {
    why = ErrorText("it cannot be read", GetLastError());
    text.clear();
    return false;
  }
  return true;
}

bool WriteJournalIn(const std::wstring& folder, std::string_view text, std::string& why) {
  why.clear();
  if (folder.empty()) {
    why = "the system names no ProgramData folder";
    return false;
  }
  const Handle dir = OpenFolder(folder, true, why);
  if (!dir) {
    if (why.empty()) why = "its folder cannot be made";
    return false;
  }
  // A new file of a name nobody can guess, never one that is there already; then moved over the
  // journal, which replaces a file or a link there without following it.
  std::random_device random;
  // The name is built from two random_device draws written in decimal, as in
  // journal.<first><second>.tmp.
  const std::wstring temporary = folder + L"\\journal." + std::to_wstring(random()) + std::to_wstring(random()) + L".tmp";
  // CREATE_NEW fails when the name already exists, so a file put there beforehand is never written
  // through. Share mode 0 keeps every other opener out while writing.
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    why = ErrorText("no new file can be made beside it", GetLastError());
    return false;
  }
  DWORD written = 0;
  // The flush finishes before the move, so the file that takes the journal's name already holds
  // the whole text.
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size() && FlushFileBuffers(file);
  // The error is saved before CloseHandle, which could change the last error.
  const DWORD error = GetLastError();
  CloseHandle(file);
  const std::wstring path = folder + L"\\" + kJournalName;
  if (!ok || !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // A write failure reports the error saved before the close, and a move failure reports the
    // move's own error. The temporary is then deleted so it does not stay in the folder.
    why = ErrorText(ok ? "it cannot be replaced" : "it cannot be written", ok ? GetLastError() : error);
    DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace discprog
