// Writes a bit stream most significant bit first, as the -lh4- decoder reads it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace discprog::lh4 {

class BitWriter {
 public:
  // Appends the low n bits of value (n <= 32), the highest of them first.
  void Put(unsigned n, std::uint32_t value) {
    if (n == 0) return;
    if (n < 32) value &= (std::uint32_t{1} << n) - 1;
    acc_ = (acc_ << n) | value;
    count_ += n;
    if (count_ >= 32) {
      count_ -= 32;
      const auto word = static_cast<std::uint32_t>(acc_ >> count_);
      const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                                     static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
      bytes_.insert(bytes_.end(), bytes, bytes + 4);
    }
  }

  // Room for this many bytes without growing the buffer again.
  void Reserve(std::size_t bytes) { bytes_.reserve(bytes); }

  std::uint64_t BitCount() const { return bytes_.size() * std::uint64_t{8} + count_; }

  // Pads the last byte with zero bits and hands the bytes over.
  std::vector<std::uint8_t> Finish() {
    while (count_ >= 8) {
      count_ -= 8;
      bytes_.push_back(static_cast<std::uint8_t>(acc_ >> count_));
    }
    if (count_ > 0) bytes_.push_back(static_cast<std::uint8_t>(acc_ << (8 - count_)));
    count_ = 0;
    return std::move(bytes_);
  }

 private:
  std::uint64_t acc_ = 0;
  unsigned count_ = 0;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace discprog::lh4
