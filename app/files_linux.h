// Files that a root run writes on Linux: directories opened name by name without following a
// link, and files replaced whole through a new file and a rename.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace discprog {

// Opens the directory path (absolute or relative), each name in the one before it, as a
// directory and without following a symbolic link. -1, with the reason, when that fails.
int OpenDirectoryNoFollow(const std::string& path, std::string& why);

// Writes text into a new file of dir (a name nobody can guess, created exclusively with mode,
// never through a link), flushes it, renames it over name and flushes dir: a reader finds the
// old content or the new one. dir stays open.
bool ReplaceFileAt(int dir, const std::string& name, std::string_view text, mode_t mode, std::string& why);

// The journal of update cycles in directory (made 0700 when missing): journal.json, a regular
// file of mode 0600. A directory or file of another user, a link, a directory that others may
// enter or a file that others may read or write is not trusted.
inline constexpr char kJournalDirectory[] = "/var/lib/discprog";
bool ReadJournalFile(const std::string& directory, std::string& text, std::string& why);
bool WriteJournalFile(const std::string& directory, std::string_view text, std::string& why);

}  // namespace discprog
