/*
 * Turns arbitrary bytes into text that a terminal shows literally. Printable walks the input one
 * UTF-8 sequence at a time through DecodeUtf8: it escapes bytes that form no sequence and code
 * points of the escaped classes, and copies everything else unchanged. PrintedWidth counts the
 * code points of that result by skipping continuation bytes. That count holds because Printable's
 * output is well-formed UTF-8 whose escapes are ASCII.
 */
#include "tools/fleet/printable.h"

#include <cstdint>
#include <cstdio>

namespace discprog::fleet {
namespace {

// The code point of the UTF-8 sequence at text[at] and its length, or length 0 when the bytes
// there are not a well-formed sequence (overlong forms, surrogates and values above U+10FFFF
// included).
struct Decoded {
  char32_t codePoint = 0;
  std::size_t length = 0;
};
// The lead byte fixes the length and the first payload bits. low and high narrow only the second
// byte, which is how overlong forms (E0 below A0, F0 below 90), surrogates (ED above 9F) and
// values above U+10FFFF (F4 above 8F) are refused. Example: E2 82 AC gives 0x2, then 0x82, then
// (0x82 << 6) | 0x2C = 0x20AC.
Decoded DecodeUtf8(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  // A sequence cut off by the end of the text is refused here, before any byte(at + k) reads past
  // the end.
  if (at + length > text.size()) return {};
  if (byte(at + 1) < low || byte(at + 1) > high) return {};
  for (std::size_t k = 1; k < length; ++k) {
    // The second byte was already held to low..high; later bytes only need to be continuation
    // bytes.
    if (k > 1 && (byte(at + k) < 0x80 || byte(at + k) > 0xBF)) return {};
    value = (value << 6) | (byte(at + k) & 0x3F);
  }
  return {value, length};
}

bool IsBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void AppendHex(std::string& out, const char* format, unsigned value) {
  char text[12];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = DecodeUtf8(text, at);
    // An invalid byte is escaped on its own and decoding resumes at the next byte, so a bad lead
    // never hides the well-formed bytes after it.
    if (d.length == 0) {
      AppendHex(out, "\\x%02X", static_cast<unsigned char>(text[at]));
      ++at;
      continue;
    }
    const char32_t c = d.codePoint;
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      AppendHex(out, "\\x%02X", static_cast<unsigned>(c));
    } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || IsBidiControl(c)) {
      AppendHex(out, "\\u%04X", static_cast<unsigned>(c));
    } else {
      out.append(text.substr(at, d.length));
    }
    at += d.length;
  }
  return out;
}

std::size_t PrintedWidth(std::string_view printable) {
  std::size_t width = 0;
  // Adds one for each byte that is not 10xxxxxx, so one per code point; the escape \x1B counts 4.
  for (char c : printable) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return width;
}

}  // namespace discprog::fleet
