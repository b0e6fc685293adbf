#include "package/word_sum.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace discprog {

std::uint16_t WordSum16(std::span<const std::uint8_t> bytes) {
  // The sum modulo 2^16 is (sum of the high bytes << 8) + sum of the low bytes, so the bytes at
  // even and at odd positions are added up apart, eight at a time: four 16-bit lanes each. A
  // lane takes at most 255 per step, so the lanes are emptied before 257 steps can overflow one.
  constexpr std::uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
  constexpr std::size_t kStepsPerFold = 256;
  std::uint64_t high = 0;  // bytes at even positions
  std::uint64_t low = 0;   // bytes at odd positions
  const auto fold = [](std::uint64_t lanes) {
    return (lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48);
  };
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint8_t* const p = bytes.data();
    while (bytes.size() - i >= 8) {
      const std::size_t steps = std::min(kStepsPerFold, (bytes.size() - i) / 8);
      std::uint64_t evenLanes = 0;
      std::uint64_t oddLanes = 0;
      for (std::size_t k = 0; k < steps; ++k, i += 8) {
        std::uint64_t v;
        std::memcpy(&v, p + i, sizeof v);
        evenLanes += v & kLowBytes;  // a little-endian load puts position i in the lowest byte
        oddLanes += (v >> 8) & kLowBytes;
      }
      high += fold(evenLanes);
      low += fold(oddLanes);
    }
  }
  for (; i < bytes.size(); ++i) {
    if (i % 2 == 0) {
      high += bytes[i];
    } else {
      low += bytes[i];
    }
  }
  return static_cast<std::uint16_t>((high << 8) + low);
}

}  // namespace discprog
