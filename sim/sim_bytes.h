// Small byte helpers of the simulated drive: hex texts for the trace and the description, and
// the CRC-32 that the trace uses as the digest of the data a command sent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace discprog::sim {

// "3B 05 00": upper-case pairs separated by single blanks; "" for no bytes.
std::string HexBytes(std::span<const std::uint8_t> bytes);

// Reads "3b 05 00" or "3B0500" (pairs, blanks optional between pairs). Empty on a malformed
// text: an odd digit count or a character that is neither a hex digit nor a blank.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text);

// CRC-32 (the polynomial 0x04C11DB7, reflected, as zip and zlib compute it).
std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

// "1A2B3C4D".
std::string Hex32(std::uint32_t value);

}  // namespace discprog::sim
