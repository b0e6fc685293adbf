// The -lh4- encoder: LZ77 over a 4096-byte window with match lengths 3 to 256, parsed by cost
// against each block's own codes, and static canonical Huffman codes sent at the head of each
// block. Its streams decode with Zipunzip and with other LHA tools.
//
// Use: std::vector<std::uint8_t> packed = lh4::Encode(bytes);
// The stream carries no length: the decoder is told the unpacked size (a record header's
// unpackedSize, or an archive header's original size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace discprog::lh4 {

struct EncoderOptions {
  // Candidates tried per position in the match search (a quarter of them at positions well
  // inside a match found before).
  unsigned maxChain = 32;
  // A match at least this long ends the search and is taken without looking at the positions
  // it covers.
  unsigned niceLength = 24;
  // Cost-driven parses of each block: the first with the codes of the block's quick parse,
  // each further one with the codes of the parse before it. Blocks do not depend on each
  // other, so several are parsed at once on machines with more than one processor.
  unsigned blockPasses = 1;
  // Longest block, in symbols (at most 65535).
  unsigned maxBlockSymbols = 65535;
  // Threads for the match search and the block parses; 0: one per processor. The stream is the
  // same for every count.
  unsigned threads = 0;
};

std::vector<std::uint8_t> Encode(std::span<const std::uint8_t> data, const EncoderOptions& options = {});

// Code lengths of at most maxLength bits for the given symbol frequencies (0 for an unused
// symbol). With fewer than two used symbols every length is 0: such an alphabet is sent in the
// single-value form.
std::vector<std::uint8_t> HuffmanLengths(std::span<const std::uint32_t> frequencies, unsigned maxLength);

}  // namespace discprog::lh4
