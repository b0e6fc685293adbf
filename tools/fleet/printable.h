// Texts that come from reports and file names reach a terminal only through Printable: every
// character that a terminal would act on, or that changes how the text around it reads, is shown
// as a visible escape instead.
#pragma once

#include <string>
#include <string_view>

namespace discprog::fleet {

// The text with these shown as escapes:
//   C0 controls and DEL           \t \n \r, else \xNN (\x1B for ESC)
//   bytes that are not UTF-8      \xNN
//   C1 controls U+0080..U+009F    \u009B
//   line and paragraph separator  \u2028 \u2029
//   bidirectional controls        \u061C \u200E \u200F \u202A..\u202E \u2066..\u2069
// Everything else is kept as it is (UTF-8).
std::string Printable(std::string_view text);

// The number of characters (code points) of a text that Printable returned: its width in a
// table, for the scripts whose characters take one column.
std::size_t PrintedWidth(std::string_view printable);

}  // namespace discprog::fleet
