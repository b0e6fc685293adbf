// Constants of the -lh4- stream: LZ77 over a 4096-byte window whose literals, match lengths and
// match distances are coded with static canonical Huffman codes sent at the head of each block.
#pragma once

#include <cstddef>

namespace discprog::lh4 {

inline constexpr std::size_t kWindowSize = 4096;
inline constexpr unsigned kMinMatch = 3;
inline constexpr unsigned kMaxMatch = 256;

// Main alphabet: 0-255 literal bytes, 256-509 matches of length symbol - 253.
inline constexpr unsigned kMainSymbols = 510;
inline constexpr unsigned kFirstMatchSymbol = 256;
inline constexpr unsigned kMainCountBits = 9;
inline constexpr unsigned kMainLookupBits = 12;

// Code-length alphabet: describes the main code's lengths.
inline constexpr unsigned kCodeLengthSymbols = 19;
inline constexpr unsigned kCodeLengthCountBits = 5;
// After this many code-length lengths a 2-bit field gives a run of zero lengths.
inline constexpr unsigned kCodeLengthSpecial = 3;

// Distance alphabet: symbol j is the bit length of the distance value (0 for value 0).
inline constexpr unsigned kDistanceSymbols = 13;
inline constexpr unsigned kDistanceCountBits = 4;

inline constexpr unsigned kSmallLookupBits = 8;
inline constexpr unsigned kSmallLengthsSize = kCodeLengthSymbols;
inline constexpr unsigned kMaxCodeLength = 16;

// Code-length symbols for the main code's lengths: 0 one zero length, 1 a run of 3 to 18 zero
// lengths (4 more bits), 2 a run of 20 to 531 (9 more bits), c >= 3 one length c - 2.
inline constexpr unsigned kShortZeroRunBits = 4;
inline constexpr unsigned kShortZeroRunBase = 3;
inline constexpr unsigned kLongZeroRunBits = 9;
inline constexpr unsigned kLongZeroRunBase = 20;

inline constexpr unsigned kTreeNodes = 2 * kMainSymbols - 1;  // node numbers up to 1018

inline constexpr unsigned kBlockCountBits = 16;
// A block's symbol count is 16 bits; 0 stands for 65,536 symbols.
inline constexpr unsigned kMaxBlockSymbols = 65536;

}  // namespace discprog::lh4
