// Hand-built -lh4- streams for the decoder tests: block headers with chosen code lengths, written
// field by field, and symbols coded with the canonical codes of those lengths.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "package/lh4/bit_writer.h"
#include "package/lh4/format.h"

namespace discprog::lh4::testing {

// Canonical codes: shorter codes first, within one length by symbol number.
inline std::vector<std::uint32_t> CanonicalCodes(const std::vector<std::uint8_t>& lengths) {
  std::vector<std::uint32_t> codes(lengths.size());
  std::uint32_t code = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] == length) codes[s] = code++;
    }
    code <<= 1;
  }
  return codes;
}

// A complete code-length code: symbols 0-12 of 4 bits, 13-18 of 5 bits.
inline std::vector<std::uint8_t> DefaultCodeLengthCode() {
  std::vector<std::uint8_t> lengths(kCodeLengthSymbols, 4);
  for (unsigned s = 13; s < kCodeLengthSymbols; ++s) lengths[s] = 5;
  return lengths;
}

// One block: lengths per alphabet, or a single value when the lengths are empty.
struct BlockCodes {
  std::vector<std::uint8_t> codeLength = DefaultCodeLengthCode();
  unsigned codeLengthSingle = 0;
  std::vector<std::uint8_t> main;  // index = main symbol; sent up to the last non-zero length
  unsigned mainSingle = 0;
  std::vector<std::uint8_t> distance;  // index = distance symbol
  unsigned distanceSingle = 0;
};

class StreamBuilder {
 public:
  void Bits(unsigned n, std::uint32_t value) { out_.Put(n, value); }

  // A small-alphabet length: 0-6 in three bits, L >= 7 as L - 4 one bits and a zero bit.
  void SmallLength(unsigned length) {
    if (length < 7) {
      Bits(3, length);
    } else {
      for (unsigned k = 0; k < length - 4; ++k) Bits(1, 1);
      Bits(1, 0);
    }
  }

  // Count and lengths of a small alphabet. With a special index, the zero lengths right behind
  // it (up to three) go into the 2-bit field.
  void SmallLengths(const std::vector<std::uint8_t>& lengths, unsigned countBits, unsigned special) {
    Bits(countBits, static_cast<std::uint32_t>(lengths.size()));
    for (std::size_t i = 0; i < lengths.size();) {
      SmallLength(lengths[i++]);
      if (i == special) {
        unsigned zeros = 0;
        while (zeros < 3 && i < lengths.size() && lengths[i] == 0) {
          ++zeros;
          ++i;
        }
        Bits(2, zeros);
      }
    }
  }

  void Single(unsigned countBits, unsigned value) {
    Bits(countBits, 0);
    Bits(countBits, value);
  }

  // One code-length symbol under the block's code-length code.
  void CodeLengthSymbol(unsigned c) { Code(codes_.codeLength, codeLengthCodes_, c); }

  // Block header with count symbols (0 stands for 65,536). Main lengths go out one code-length
  // symbol each (0 for a zero length); use HeaderStart/Main.../HeaderEnd for other layouts.
  void Header(std::uint16_t count, const BlockCodes& codes) {
    HeaderStart(count, codes);
    if (codes.main.empty()) {
      Single(kMainCountBits, codes.mainSingle);
    } else {
      std::size_t n = codes.main.size();
      while (n > 0 && codes.main[n - 1] == 0) --n;
      Bits(kMainCountBits, static_cast<std::uint32_t>(n));
      for (std::size_t s = 0; s < n; ++s) CodeLengthSymbol(codes.main[s] == 0 ? 0 : codes.main[s] + 2u);
    }
    HeaderEnd();
  }

  void HeaderStart(std::uint16_t count, const BlockCodes& codes) {
    codes_ = codes;
    // Lengths sent beyond an alphabet's size take no part in its code.
    codeLengthCodes_ = CanonicalCodes(Within(codes.codeLength, kCodeLengthSymbols));
    mainCodes_ = CanonicalCodes(Within(codes.main, kMainSymbols));
    distanceCodes_ = CanonicalCodes(Within(codes.distance, kDistanceSymbols));
    Bits(kBlockCountBits, count);
    if (codes.codeLength.empty()) {
      Single(kCodeLengthCountBits, codes.codeLengthSingle);
    } else {
      SmallLengths(codes.codeLength, kCodeLengthCountBits, kCodeLengthSpecial);
    }
  }

  void HeaderEnd() {
    if (codes_.distance.empty()) {
      Single(kDistanceCountBits, codes_.distanceSingle);
    } else {
      SmallLengths(codes_.distance, kDistanceCountBits, 0);
    }
  }

  void Literal(std::uint8_t byte) { Code(codes_.main, mainCodes_, byte); }

  void Literals(const std::string& text) {
    for (const char c : text) Literal(static_cast<std::uint8_t>(c));
  }

  // A match of length 3-256 whose source lies value + 1 bytes back.
  void Match(unsigned length, unsigned value) {
    Code(codes_.main, mainCodes_, length + kFirstMatchSymbol - kMinMatch);
    const auto j = static_cast<unsigned>(std::bit_width(value));
    Code(codes_.distance, distanceCodes_, j);
    if (j > 1) Bits(j - 1, value - (1u << (j - 1)));
  }

  std::uint64_t BitCount() const { return out_.BitCount(); }
  std::vector<std::uint8_t> Finish() { return out_.Finish(); }

 private:
  // Writes the code of symbol; nothing for a single-value alphabet.
  void Code(const std::vector<std::uint8_t>& lengths, const std::vector<std::uint32_t>& codes,
            unsigned symbol) {
    if (lengths.empty()) return;
    if (lengths.at(symbol) == 0) throw std::invalid_argument("symbol without a code");
    Bits(lengths[symbol], codes[symbol]);
  }

  static std::vector<std::uint8_t> Within(const std::vector<std::uint8_t>& lengths, std::size_t size) {
    return std::vector<std::uint8_t>(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(std::min(size, lengths.size())));
  }

  BitWriter out_;
  BlockCodes codes_;
  std::vector<std::uint32_t> codeLengthCodes_, mainCodes_, distanceCodes_;
};

}  // namespace discprog::lh4::testing
