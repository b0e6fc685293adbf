/*
 * Parses and formats the numbers, keys and byte strings of the tool's command line and reports.
 * ParseNumber and ParseKey return nothing for malformed input instead of a partial value. The
 * formatting helpers build on one another: KeyText uses HexBytes, and HexDec uses Hex.
 */
#include "tools/text.h"

#include <charconv>
#include <cstdio>

namespace discprog::tool {
namespace {

// The value of one hex digit in either case, or -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t max) {
  int base = 10;
  // The prefix counts only with digits after it, so "0x" alone stays decimal and fails at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return std::nullopt;
  // Parsing into 64 bits lets values up to 2^64-1 reach the max test; anything larger fails inside
  // from_chars.
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Trailing characters fail: "12a" is rejected rather than read as 12.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value > max) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<std::array<std::uint8_t, 3>> ParseKey(std::string_view text) {
  // For example, "5a3C96" gives the bytes 5A, 3C and 96; letters in either case are accepted.
  if (text.size() != 6) return std::nullopt;
  std::array<std::uint8_t, 3> key{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return key;
}

std::string Hex(std::uint32_t value, int digits) {
  char buffer[16];
  // %0*X pads with zeros to the given width; longer values print in full, so Hex(0x12345, 4) gives
  // "0x12345".
  std::snprintf(buffer, sizeof buffer, "0x%0*X", digits, static_cast<unsigned>(value));
  return buffer;
}

std::string HexDec(std::uint32_t value, int digits) {
  return Hex(value, digits) + " (" + std::to_string(value) + ")";
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  char buffer[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, "%02X", static_cast<unsigned>(bytes[i]));
    if (i != 0) text += ' ';
    text += buffer;
  }
  return text;
}

std::string KeyText(const std::array<std::uint8_t, 3>& key) {
  std::string text = HexBytes(key);
  // The blanks of HexBytes are removed, so {5A, 3C, 96} gives "5A3C96".
  std::erase(text, ' ');
  return text;
}

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  char buffer[8];
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The quote and the backslash are escaped as well, so each \x in the output stands for exactly
    // one byte; a tab becomes \x09.
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
      quoted += c;
    } else {
      std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(byte));
      quoted += buffer;
    }
  }
  return quoted + "\"";
}

}  // namespace discprog::tool
