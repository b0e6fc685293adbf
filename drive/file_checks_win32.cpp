/*
 * Opens a file for writing only after the handle it got proves to be a plain, single-named disk
 * file, and converts text between the ANSI code page, UTF-16 and UTF-8. OpenRegularFileForWriting
 * checks the very handle it opened with RegularFileProblem, empties the file only after that, and
 * hands the handle to the C runtime as a descriptor and then a stream, which owns it from there.
 * WriteStandardError skips the C runtime and writes to the standard error handle.
 */
#include "drive/file_checks_win32.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace discprog {

// Converts in two passes: without a buffer the call returns the UTF-16 length, then it fills a
// string of exactly that size. The length is passed explicitly, so no terminator is needed or
// produced.
std::wstring WideFromAnsi(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
  return wide;
}

// The same two-pass conversion, to UTF-8.
std::string Utf8FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

// The first failing check names the file: its handle type, then its attributes, then, with
// singleName, its link count. Pipes and character devices are refused before any attribute is
// read.
std::string RegularFileProblem(void* file, bool singleName) {
  HANDLE handle = static_cast<HANDLE>(file);
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_CHAR) return "a character device, not a regular file";
  if (type == FILE_TYPE_PIPE) return "a pipe, not a regular file";
  if (type != FILE_TYPE_DISK) return "not a file on a disk";
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) {
    return "its attributes cannot be read (error " + std::to_string(GetLastError()) + ")";
  }
  const DWORD attributes = information.dwFileAttributes;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a link or other reparse point, not a regular file";
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "a directory, not a regular file";
  if (attributes & FILE_ATTRIBUTE_DEVICE) return "a device, not a regular file";
  if (singleName && information.nNumberOfLinks != 1) {
    return "a file with " + std::to_string(information.nNumberOfLinks) + " names (hard links)";
  }
  return {};
}

std::FILE* OpenRegularFileForWriting(const std::string& path, std::string& why) {
  // OPEN_ALWAYS: nothing is truncated before the checks. The reparse point itself is opened,
  // never what it points to.
  HANDLE file = CreateFileW(WideFromAnsi(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    why = "it cannot be opened (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  // The handle already open is checked, not the path again, so the file tested is the one written;
  // it is emptied only once the check passes.
  why = RegularFileProblem(file, true);
  if (why.empty() && !SetEndOfFile(file)) {
    why = "it cannot be emptied (error " + std::to_string(GetLastError()) + ")";
  }
  if (!why.empty()) {
    CloseHandle(file);
    return nullptr;
  }
  // Until this succeeds the handle is closed directly; once a descriptor exists, the descriptor
  // owns the handle.
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_TEXT);
  if (descriptor < 0) {
    CloseHandle(file);
    why = "it cannot be given a C descriptor";
    return nullptr;
  }
  std::FILE* stream = _fdopen(descriptor, "wt");
  if (!stream) {
    _close(descriptor);  // closes the handle too
    why = "it cannot be given a C stream";
  }
  return stream;
}

void WriteStandardError(std::string_view text) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace discprog
