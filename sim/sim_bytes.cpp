/*
 * Formats and parses the hex texts and computes a table-driven CRC-32; the lookup table is built
 * once at compile time and shared by every Crc32 call.
 */
#include "sim/sim_bytes.h"

#include <array>

namespace discprog::sim {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Entry n is byte n put through eight shift-and-xor steps of the reflected polynomial, so Crc32
// then needs only one lookup per byte.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr auto kCrcTable = MakeCrcTable();

}  // namespace

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (const char c : text) {
    if (c == ' ') {
      if (high >= 0) return std::nullopt;  // a lone digit
      continue;
    }
    const int value = DigitValue(c);
    if (value < 0) return std::nullopt;
    // Digits pair from the start of the text, so "3B05" and "3B 05" both give 0x3B, 0x05; a blank
    // inside a pair fails above.
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + value));
      high = -1;
    }
  }
  // A trailing unpaired digit, as in "3B0", fails the whole parse.
  if (high >= 0) return std::nullopt;
  return bytes;
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) c = kCrcTable[(c ^ b) & 0xFFu] ^ (c >> 8);
  // Starting from all ones and inverting at the end belong to the standard CRC-32 definition, so
  // "" gives 0.
  return c ^ 0xFFFFFFFFu;
}

std::string Hex32(std::uint32_t value) {
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kDigits[value & 0x0Fu];
    value >>= 4;
  }
  return text;
}

}  // namespace discprog::sim
