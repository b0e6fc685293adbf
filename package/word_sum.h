// The package's image check: the 16-bit word sum that a firmware image (raw, or a record's
// unpacked and packed data) must bring to zero.
#pragma once

#include <cstdint>
#include <span>

namespace discprog {

// Sum of the big-endian 16-bit words of bytes (an odd last byte counts as the high half).
std::uint16_t WordSum16(std::span<const std::uint8_t> bytes);

}  // namespace discprog
