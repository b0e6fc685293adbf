// The one way a text of a report or a file's name reaches the terminal: what a terminal would act
// on, or what turns the text around it, shows as a visible escape.
#include <gtest/gtest.h>

#include <string>

#include "tools/fleet/printable.h"

namespace discprog::fleet {
namespace {

TEST(Printable, ShowsControlsAsEscapesAndKeepsEveryOtherCharacter) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"pc-17 Error 973!!! (1.00 -> 1.01)", "pc-17 Error 973!!! (1.00 -> 1.01)"},
      {"\x1b[31mred\x1b[0m", "\\x1B[31mred\\x1B[0m"},
      {"\x1b]0;title\x07", "\\x1B]0;title\\x07"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\there\nline\rback", "tab\\there\\nline\\rback"},
      {"del\x7f", "del\\x7F"},
      // C1 controls as UTF-8 (U+0080..U+009F) and as lone bytes, which are no UTF-8.
      {"\xc2\x9b" "31m", "\\u009B31m"},
      {"\xc2\x80 \xc2\x9f", "\\u0080 \\u009F"},
      {"\x9b" "31m", "\\x9B31m"},
      {"\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},  // U+00A0, U+00A9: printable
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", "a\\u2028b\\u2029c"},
      // The bidirectional controls: marks, embeddings, overrides, isolates.
      {"\xd8\x9c \xe2\x80\x8e \xe2\x80\x8f", "\\u061C \\u200E \\u200F"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae", "\\u202A\\u202B\\u202C\\u202D\\u202E"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
      // Letters of other scripts stay as they are.
      {"Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x92\xbf", "Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x92\xbf"},
      // Bytes that are no UTF-8: overlong forms, surrogates, above U+10FFFF, cut sequences.
      {"\xc0\xaf", "\\xC0\\xAF"},
      {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"end\xe2\x80", "end\\xE2\\x80"},
      {"\xe2\x80" "a", "\\xE2\\x80a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Printable(c.text), c.shown) << c.shown;
}

TEST(Printable, WidthCountsCharacters) {
  EXPECT_EQ(PrintedWidth("pc-17"), 5u);
  EXPECT_EQ(PrintedWidth("Gr\xc3\xbc\xc3\x9f"), 4u);
  EXPECT_EQ(PrintedWidth(Printable("\x1b")), 4u);
}

}  // namespace
}  // namespace discprog::fleet
