// Files that an elevated run opens by a path that others may have prepared: the checks that
// make sure the path names a plain file on a disk, and the text stream of a file opened that
// way. Shared by the ASPI library loader and the exit-code logs.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace discprog {

// The text in the system's ANSI code page as UTF-16.
std::wstring WideFromAnsi(std::string_view text);
// UTF-16 as UTF-8, for messages.
std::string Utf8FromWide(std::wstring_view text);

// Empty when the open file (a Windows HANDLE) is a regular file on a disk: not a directory, a
// device, a pipe or a reparse point (symbolic link, junction, mount point). With
// singleName, a file that has other names (hard links) is refused too. Otherwise says what it
// is.
std::string RegularFileProblem(void* file, bool singleName);

// Creates the file, or opens the one there without following a reparse point, and truncates it
// once it has been found to be a regular file with one name; then returns it as a text-mode C
// stream (line ends written as CR LF). nullptr when it cannot be opened or is not such a file;
// why then says so.
std::FILE* OpenRegularFileForWriting(const std::string& path, std::string& why);

// Writes the text to the process's standard error, when it has one (a GUI program started by a
// deployment tool that redirects it). Nothing happens without one.
void WriteStandardError(std::string_view text);

}  // namespace discprog
