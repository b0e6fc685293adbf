// Numbers and byte texts on the package tool's command line and in its reports.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace discprog::tool {

// A number in decimal, or in hexadecimal after 0x; nothing when it is malformed or above max.
std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t max);

// Three bytes from exactly six hex digits, or nothing.
std::optional<std::array<std::uint8_t, 3>> ParseKey(std::string_view text);

// "0x00F8" with the given number of hex digits (upper case).
std::string Hex(std::uint32_t value, int digits);

// "0x000F8000 (1015808)".
std::string HexDec(std::uint32_t value, int digits);

// "5A A5 3C" (upper case, blank between bytes).
std::string HexBytes(std::span<const std::uint8_t> bytes);

// "5A3C96": the key as six hex digits.
std::string KeyText(const std::array<std::uint8_t, 3>& key);

// Text in double quotes with bytes outside printable ASCII as \xNN.
std::string Quoted(std::string_view text);

}  // namespace discprog::tool
