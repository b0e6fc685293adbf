// The journal of update cycles on Windows: journal.json in a folder that only administrators can
// change (made with that access list when missing).
#pragma once

#include <string>
#include <string_view>

namespace discprog {

// %ProgramData%\discprog, from the system's known folder (not from the environment).
std::wstring JournalFolder();
bool ReadJournalIn(const std::wstring& folder, std::string& text, std::string& why);
bool WriteJournalIn(const std::wstring& folder, std::string_view text, std::string& why);

}  // namespace discprog
