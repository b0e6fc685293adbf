#include "package/lh4/zipunzip.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>
#include <ostream>
#include <string>
#include <string_view>

#include "package/package.h"

namespace discprog {

using namespace lh4;

namespace {

constexpr unsigned kTopBits = 64;
// How far the tree walks may look behind the table bits: the rest of the 16-bit bit buffer.
constexpr unsigned kMainWalkBits = 16;
constexpr unsigned kDistanceWalkBits = 16;
constexpr unsigned kCodeLengthWalkBits = 16 - kSmallLookupBits;

// Fast symbol entries. Bits 0-4: the bits the entry consumes; kFastMatch for a match;
// kFastComplex for an entry that the fast loop's straight path does not take. Then
//   literals:  bits 7-11 their number (1 or 2), bits 12-19 the first, 20-27 the second,
//              kFastPair (bit 31) for two;
//   match:     bits 21-28 the length - 3, bits 7-11 the length when the entry is not complex;
//              with kFastDistance also the distance code and its extra bits are inside the
//              consumed bits: bits 12-15 where the extra bits begin, 16-19 their number e,
//              bit 20 set unless the distance symbol is 0 (distance 2^e + extra); without it
//              the distance code follows the consumed bits;
//   tree:      kFastTree | kFastComplex, bits 12-27 the node at the table entry.
// The straight path takes literals and matches of up to 16 bytes with their distance in the
// entry and a distance code of 5 or more (distances of 17 or more); it copies 16 bytes for
// either, from the output or, for literals, from zeros with the literal bytes put over them.
constexpr std::uint32_t kFastLengthMask = 0x1F;
constexpr std::uint32_t kFastMatch = 1u << 5;
constexpr std::uint32_t kFastComplex = 1u << 6;
constexpr unsigned kFastAdvanceShift = 7;
constexpr unsigned kFastSkipShift = 12;
constexpr unsigned kFastExtraShift = 16;
constexpr unsigned kFastBaseShift = 20;
constexpr unsigned kFastLiteralShift = 12;
constexpr std::uint32_t kFastPair = 1u << 31;
constexpr unsigned kFastMatchShift = 21;
constexpr std::uint32_t kFastDistance = 1u << 29;
constexpr std::uint32_t kFastTree = 1u << 30;
constexpr unsigned kFastNodeShift = 12;
constexpr unsigned kFastStraightMatch = 16;     // longest match on the straight path
constexpr unsigned kFastStraightDistance = 5;   // least distance symbol on the straight path
constexpr unsigned kFastStraightBits = 22;      // most bits of a straight entry, two a round
constexpr unsigned kFastMixedStraightBits = 23;  // the same, one a round
// Side entries of straight matches in blocks of mixed literals and matches: bits 0-12 the
// distance without its extra bits, 13-18 the right shift that brings the extra bits (before the
// entry is consumed) to the bottom, 21-31 their mask. 0 for any other entry.
constexpr std::uint32_t kDistanceBaseMask = 0x1FFF;
constexpr unsigned kDistanceShiftShift = 13;
constexpr unsigned kDistanceMaskShift = 21;
// Fast distance entries: bits 0-7 the distance symbol or the tree node (any node number past
// the distance nodes walks to symbol 0, as 255 does), bits 8-12 the symbol's code length.
constexpr unsigned kFastDistanceTree = 0x8000;
// The fast loop copies matches in steps of this many bytes when the distance allows.
constexpr std::size_t kFastCopy = 16;
// Symbols a round of the fast loop may take: two literal entries of two, or a literal entry
// and a match.
constexpr unsigned kFastRoundSymbols = 4;
// Stream bytes a round may load: two refills of up to 7 bytes, the second loading 8.
constexpr std::ptrdiff_t kFastRoundInput = 15;
// The fast loop keeps this far from the record's end: a round's bytes (a straight entry writes
// 16, a match up to 256 and up to 15 past itself) stay inside the record, where later symbols
// write them again.
constexpr std::size_t kFastMargin = kFastCopy + kMaxMatch + kFastCopy;

inline std::uint64_t LoadBe64(const std::uint8_t* p) {
  std::uint64_t word = 0;
  for (int k = 0; k < 8; ++k) word = (word << 8) | p[k];
  return word;
}

std::unique_ptr<std::uint8_t[]> NewWindow(std::size_t size) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]());
}

constexpr std::string_view kBadTableTexts[5] = {"\nBad table (1)\n", "\nBad table (2)\n",
                                                "\nBad table (3)\n", "\nBad table (4)\n",
                                                "\nBad table (5)\n"};

void BadTable(std::ostream& messages, int number) {
  const std::string_view text = kBadTableTexts[number - 1];
  messages.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

// The canonical code of one alphabet as a depth-first recursion over code positions: a code
// of length L <= lookupBits fills 2^(lookupBits - L) table entries, a longer one goes through
// tree nodes hung from the table. Node numbers start at the alphabet's size.
class Zipunzip::TableBuilder {
 public:
  TableBuilder(Zipunzip& z, unsigned count, const std::uint8_t* lengths, unsigned lookupBits,
               std::uint16_t* table)
      : z_(z),
        count_(count),
        nodeEnd_(2 * count - 1),
        lengths_(lengths),
        table_(table),
        tableSize_(1u << lookupBits),
        maxDepth_(lookupBits + 1),
        nextNode_(count),
        step_(tableSize_ / 2) {}

  void Run() {
    Step();
    Step();
    if (tableIndex_ != tableSize_) BadTable(z_.messages_, 5);
  }

 private:
  // Returns the symbol or node that takes this code position. A branch that ends in no code
  // (the code is incomplete) yields 0: the decoder then reads symbol 0 there.
  unsigned Step() {
    if (length_ > kMaxCodeLength && nextNode_ >= nodeEnd_ && depth_ + 1 >= maxDepth_ &&
        tableIndex_ < tableSize_) {
      return Exhausted();
    }
    unsigned p = 0;
    if (length_ == depth_) {
      for (++symbol_; symbol_ < static_cast<int>(count_); ++symbol_) {
        if (lengths_[symbol_] == length_) break;
      }
      if (symbol_ < static_cast<int>(count_)) {
        const unsigned s = tableIndex_;
        tableIndex_ += step_;
        if (tableIndex_ > tableSize_) BadTable(z_.messages_, 1);
        const unsigned end = std::min(tableIndex_, tableSize_);
        for (unsigned k = s; k < end; ++k) table_[k] = static_cast<std::uint16_t>(symbol_);
        return static_cast<unsigned>(symbol_);
      }
      symbol_ = -1;
      ++length_;
      step_ /= 2;
    }
    ++depth_;
    if (depth_ < maxDepth_) {
      Step();
      Step();
    } else if (depth_ > kMaxCodeLength) {
      BadTable(z_.messages_, 2);
    } else {
      p = nextNode_++;
      const bool stored = p < nodeEnd_;
      if (!stored) BadTable(z_.messages_, 3);
      const unsigned left = Step();
      if (stored) z_.treeLeft_[p] = static_cast<std::uint16_t>(left);
      const unsigned right = Step();
      if (stored) z_.treeRight_[p] = static_cast<std::uint16_t>(right);
      if (tableIndex_ >= tableSize_) BadTable(z_.messages_, 4);
      if (depth_ == maxDepth_) {
        if (tableIndex_ < tableSize_) table_[tableIndex_] = static_cast<std::uint16_t>(p);
        ++tableIndex_;
      }
    }
    --depth_;
    return p;
  }

  // A step once every symbol is placed and every further node lies past the node arrays, at or
  // below the table's depth: it only reports, numbers nodes and marks its table entry, always
  // the same way for the same depth. Replays that from a record made once per depth.
  unsigned Exhausted() {
    const unsigned entry = depth_;
    const Replay& replay = ReplayAt(entry);
    z_.messages_.write(replay.text.data(), static_cast<std::streamsize>(replay.text.size()));
    const unsigned p = entry + 1 <= kMaxCodeLength ? nextNode_ : 0;
    nextNode_ += replay.nodes;
    if (entry + 1 == maxDepth_) table_[tableIndex_++] = static_cast<std::uint16_t>(p);
    return p;
  }

  struct Replay {
    bool made = false;
    std::string text;
    unsigned nodes = 0;
  };

  const Replay& ReplayAt(unsigned entry) {
    Replay& replay = replays_[entry];
    if (replay.made) return replay;
    if (entry + 1 > kMaxCodeLength) {
      replay.text = kBadTableTexts[1];
    } else {
      const Replay& child = ReplayAt(entry + 1);
      replay.text = kBadTableTexts[2];
      replay.text += child.text;
      replay.text += child.text;
      replay.nodes = 1 + 2 * child.nodes;
    }
    replay.made = true;
    return replay;
  }

  std::array<Replay, kMaxCodeLength + 1> replays_{};
  Zipunzip& z_;
  const unsigned count_;
  const unsigned nodeEnd_;
  const std::uint8_t* const lengths_;
  std::uint16_t* const table_;
  const unsigned tableSize_;
  const unsigned maxDepth_;
  unsigned nextNode_;
  unsigned step_;
  int symbol_ = -1;
  unsigned length_ = 1;
  unsigned depth_ = 1;
  unsigned tableIndex_ = 0;
};

Zipunzip::Zipunzip() : Zipunzip(std::cout, std::cerr) {}

Zipunzip::Zipunzip(std::ostream& messages, std::ostream& progress)
    : messages_(messages), progress_(progress), allocateWindow_(NewWindow) {}

bool Zipunzip::UnpackRecord(Package& package) {
  return UnpackRecord(package.walk, package.unpackBuffer);
}

bool Zipunzip::UnpackRecord(RecordWalk& walk, std::span<std::uint8_t> unpackBuffer) {
  if (!walk.recordStored) return decodeRecord(walk, unpackBuffer);
  const auto store = walk.store();
  const std::uint64_t end = std::uint64_t{walk.dataPos} + walk.unpackLength;
  if (walk.unpackLength > unpackBuffer.size() || end > store.size()) return false;
  const auto record = store.subspan(walk.dataPos, walk.unpackLength);
  std::copy(record.begin(), record.end(), unpackBuffer.begin());
  return true;
}

// ---- Bit reader -------------------------------------------------------------------------------
// A 64-bit reservoir stands for the 16-bit bit buffer and the byte buffer: its top 16 bits are
// the bit buffer. finishBits() settles dataPos and packedLeft as a byte-at-a-time reader that
// keeps 16 bits ahead would have left them.

void Zipunzip::startBits(RecordWalk& walk) {
  const auto store = walk.store();
  startPos_ = walk.dataPos;
  startLeft_ = walk.packedLeft;
  const std::size_t begin = std::min<std::size_t>(walk.dataPos, store.size());
  const std::size_t length = std::min<std::size_t>(walk.packedLeft, store.size() - begin);
  next_ = store.data() + begin;
  end_ = next_ + length;
  bits_ = 0;
  bitCount_ = 0;
  consumed_ = 0;
  refill();
}

inline void Zipunzip::refill() {
  if (end_ - next_ >= 8) {
    bits_ |= LoadBe64(next_) >> bitCount_;
    next_ += (63 - bitCount_) >> 3;
    bitCount_ |= 56;
    return;
  }
  refillTail();
}

// The last bytes of the data, then zero bits.
void Zipunzip::refillTail() {
  while (bitCount_ <= 56) {
    const std::uint64_t byte = next_ < end_ ? *next_++ : 0;
    bits_ |= byte << (56 - bitCount_);
    bitCount_ += 8;
  }
}

void Zipunzip::fillBits(unsigned n) {
  if (bitCount_ < n) refill();
  bits_ <<= n;
  bitCount_ -= n;
  consumed_ += n;
}

std::uint32_t Zipunzip::peekBits(unsigned n) const {
  return n == 0 ? 0 : static_cast<std::uint32_t>(bits_ >> (kTopBits - n));
}

std::uint32_t Zipunzip::takeBits(unsigned n) {
  if (bitCount_ < 32) refill();
  const std::uint32_t value = peekBits(n);
  fillBits(n);
  return value;
}

void Zipunzip::finishBits(RecordWalk& walk) const {
  const std::uint64_t fetched = (consumed_ + 16 + 7) / 8;
  const auto taken = static_cast<std::uint32_t>(std::min<std::uint64_t>(fetched, startLeft_));
  walk.packedLeft = startLeft_ - taken;
  walk.dataPos = startPos_ + taken;
}

// ---- Block header -----------------------------------------------------------------------------

// Returns true when the code was complete (laid down code by code).
bool Zipunzip::buildTable(unsigned count, const std::uint8_t* lengths, unsigned lookupBits,
                          std::uint16_t* table) {
  if (buildCompleteTable(count, lengths, lookupBits, table)) return true;
  TableBuilder(*this, count, lengths, lookupBits, table).Run();
  return false;
}

// A complete code (every bit string leads to a symbol, no length above 16) makes no report, so
// its table and nodes can be laid down code by code. Codes in canonical order are also in the
// order of their bit strings, so the nodes get the numbers that the recursion gives them: each
// new prefix, depth first, left before right.
bool Zipunzip::buildCompleteTable(unsigned count, const std::uint8_t* lengths, unsigned lookupBits,
                                  std::uint16_t* table) {
  std::array<std::uint32_t, kMaxCodeLength + 1> perLength{};
  std::uint32_t kraft = 0;
  for (unsigned s = 0; s < count; ++s) {
    const unsigned length = lengths[s];
    if (length > kMaxCodeLength) return false;
    if (length == 0) continue;
    ++perLength[length];
    kraft += 1u << (kMaxCodeLength - length);
  }
  if (kraft != 1u << kMaxCodeLength) return false;

  std::array<std::uint32_t, kMaxCodeLength + 1> nextCode{};
  for (unsigned length = 1, code = 0; length <= kMaxCodeLength; ++length) {
    code = (code + perLength[length - 1]) << 1;
    nextCode[length] = code;
  }
  // The node and prefix of the previous long code at each depth.
  std::array<std::int32_t, kMaxCodeLength + 1> lastPrefix;
  std::array<std::uint16_t, kMaxCodeLength + 1> lastNode{};
  lastPrefix.fill(-1);
  // Symbols by length, then by number.
  std::array<std::uint32_t, kMaxCodeLength + 1> start{};
  for (unsigned length = 2; length <= kMaxCodeLength; ++length) start[length] = start[length - 1] + perLength[length - 1];
  std::array<std::uint16_t, kMainSymbols> order;
  for (unsigned s = 0; s < count; ++s) {
    if (lengths[s] != 0) order[start[lengths[s]]++] = static_cast<std::uint16_t>(s);
  }
  const std::uint32_t used = start[kMaxCodeLength];
  unsigned nextNode = count;
  {
    for (std::uint32_t k = 0; k < used; ++k) {
      const unsigned s = order[k];
      const unsigned length = lengths[s];
      const std::uint32_t code = nextCode[length]++;
      if (length <= lookupBits) {
        const unsigned shift = lookupBits - length;
        std::fill_n(table + (code << shift), std::size_t{1} << shift, static_cast<std::uint16_t>(s));
        continue;
      }
      // The table entry, then one node per further prefix; the last bit picks the symbol.
      std::uint16_t node = 0;
      for (unsigned depth = lookupBits; depth < length; ++depth) {
        const auto prefix = static_cast<std::int32_t>(code >> (length - depth));
        if (prefix != lastPrefix[depth]) {
          lastPrefix[depth] = prefix;
          lastNode[depth] = static_cast<std::uint16_t>(nextNode++);
          const std::uint16_t made = lastNode[depth];
          if (depth == lookupBits) {
            table[prefix] = made;
          } else if ((prefix & 1) != 0) {
            treeRight_[node] = made;
          } else {
            treeLeft_[node] = made;
          }
        }
        node = lastNode[depth];
      }
      if ((code & 1) != 0) {
        treeRight_[node] = static_cast<std::uint16_t>(s);
      } else {
        treeLeft_[node] = static_cast<std::uint16_t>(s);
      }
    }
  }
  return true;
}

// Returns true when every code in the table fills an aligned run of 2^(8 - length) entries:
// the code was complete, or one value fills the table.
bool Zipunzip::readSmallLengths(unsigned count, unsigned countBits, unsigned special) {
  const unsigned n = takeBits(countBits);
  if (n == 0) {
    const auto value = static_cast<std::uint16_t>(takeBits(countBits));
    std::fill_n(smallLengths_.begin(), count, std::uint8_t{0});
    smallTable_.fill(value);
    return true;
  }
  // Lengths beyond the 19 places are read and dropped (a distance code may come with 14).
  unsigned i = 0;
  while (i < n) {
    if (bitCount_ < 32) refill();
    const std::uint32_t top = peekBits(16);
    unsigned c = top >> 13;
    if (c == 7) {
      for (std::uint32_t mask = 1u << 12; (top & mask) != 0; mask >>= 1) ++c;
    }
    fillBits(c < 7 ? 3 : c - 3);
    if (i < smallLengths_.size()) smallLengths_[i] = static_cast<std::uint8_t>(c);
    ++i;
    if (i == special) {
      const unsigned zeros = takeBits(2);
      for (unsigned k = 0; k < zeros; ++k, ++i) {
        if (i < smallLengths_.size()) smallLengths_[i] = 0;
      }
    }
  }
  for (; i < count; ++i) smallLengths_[i] = 0;
  return buildTable(count, smallLengths_.data(), kSmallLookupBits, smallTable_.data());
}

unsigned Zipunzip::walkTree(unsigned node, unsigned count, std::uint32_t bits,
                            unsigned available) const {
  const unsigned nodeEnd = 2 * count - 1;
  unsigned j = node;
  for (unsigned k = 0; j >= count; ++k) {
    if (j >= nodeEnd || k == available) return 0;
    j = (bits & 0x80000000u) != 0 ? treeRight_[j] : treeLeft_[j];
    bits <<= 1;
  }
  return j;
}

unsigned Zipunzip::decodeCodeLength() {
  if (bitCount_ < 32) refill();
  unsigned c = smallTable_[peekBits(kSmallLookupBits)];
  if (c >= kCodeLengthSymbols) {
    const auto rest = static_cast<std::uint32_t>(bits_ >> (32 - kSmallLookupBits));
    c = walkTree(c, kCodeLengthSymbols, rest, kCodeLengthWalkBits);
  }
  fillBits(smallLengths_[c]);
  return c;
}

void Zipunzip::readSymbolLengths() {
  const unsigned n = takeBits(kMainCountBits);
  if (n == 0) {
    const auto value = static_cast<std::uint16_t>(takeBits(kMainCountBits));
    symbolLengths_.fill(0);
    symbolTable_.fill(value);
    mainComplete_ = false;
    return;
  }
  // The reader's state in locals for the loop (the length stores would otherwise make the
  // compiler reload it): the same bits and counts as takeBits and decodeCodeLength.
  std::uint64_t bits = bits_;
  unsigned count = bitCount_;
  const std::uint8_t* next = next_;
  std::uint64_t consumed = consumed_;
  auto take = [&](unsigned k) {
    if (count < 32) {
      if (end_ - next >= 8) {
        bits |= LoadBe64(next) >> count;
        next += (63 - count) >> 3;
        count |= 56;
      } else {
        for (; count <= 56; count += 8) bits |= std::uint64_t{next < end_ ? *next++ : std::uint8_t{0}} << (56 - count);
      }
    }
    const auto value = static_cast<unsigned>(k == 0 ? 0 : bits >> (kTopBits - k));
    bits <<= k;
    count -= k;
    consumed += k;
    return value;
  };
  unsigned i = 0;
  auto zeros = [&](unsigned run) {
    const unsigned end = std::min(i + run, kMainSymbols);
    if (i < end) std::fill(symbolLengths_.begin() + i, symbolLengths_.begin() + end, std::uint8_t{0});
    i += run;
  };
  while (i < n) {
    take(0);  // loads 32 bits or more, as decodeCodeLength does
    unsigned c = smallTable_[static_cast<std::size_t>(bits >> (kTopBits - kSmallLookupBits))];
    if (c >= kCodeLengthSymbols) {
      c = walkTree(c, kCodeLengthSymbols, static_cast<std::uint32_t>(bits >> (32 - kSmallLookupBits)),
                   kCodeLengthWalkBits);
    }
    take(smallLengths_[c]);
    if (c == 0) {
      zeros(1);
    } else if (c == 1) {
      zeros(take(kShortZeroRunBits) + kShortZeroRunBase);
    } else if (c == 2) {
      zeros(take(kLongZeroRunBits) + kLongZeroRunBase);
    } else {
      if (i < kMainSymbols) symbolLengths_[i] = static_cast<std::uint8_t>(c - 2);
      ++i;
    }
  }
  bits_ = bits;
  bitCount_ = count;
  next_ = next;
  consumed_ = consumed;
  if (i < kMainSymbols) std::fill(symbolLengths_.begin() + i, symbolLengths_.end(), std::uint8_t{0});
  mainComplete_ = buildTable(kMainSymbols, symbolLengths_.data(), kMainLookupBits, symbolTable_.data());
}

void Zipunzip::readBlockHeader() {
  blockCount_ = static_cast<std::uint16_t>(takeBits(kBlockCountBits));
  readSmallLengths(kCodeLengthSymbols, kCodeLengthCountBits, kCodeLengthSpecial);
  readSymbolLengths();
  const bool distancesAligned = readSmallLengths(kDistanceSymbols, kDistanceCountBits, 0);
  buildFastTables(distancesAligned);
}

// One entry per 12-bit table index: the bits to consume and what they decode to, so that the
// fast loop reads a symbol with one load. A literal whose code leaves room in the 12 bits for
// the whole code of a second literal makes an entry of two literals; that holds only for a
// complete code, where each code of length L fills an aligned run of 2^(12 - L) entries. A
// match whose code leaves room for its distance code takes the distance symbol into the entry
// when the bits it has decide the distance entry: all 8 bits of the distance index, or fewer
// in a table of aligned runs. Entries that lead into a tree keep their node; the walk is done
// as decodeSymbol does it.
void Zipunzip::buildFastTables(bool distancesAligned) {
  constexpr std::uint32_t kIndexMask = (1u << kMainLookupBits) - 1;
  for (unsigned i = 0; i < smallTable_.size(); ++i) {
    const unsigned j = smallTable_[i];
    fastDistances_[i] = static_cast<std::uint16_t>(
        j < kDistanceSymbols ? j | (unsigned{smallLengths_[j]} << 8) : kFastDistanceTree | std::min(j, 0xFFu));
  }
  // Each symbol's entry alone: a literal, or a match whose distance follows.
  std::array<std::uint32_t, kMainSymbols> alone;
  for (unsigned s = 0; s < kMainSymbols; ++s) {
    alone[s] = s < kFirstMatchSymbol
                   ? symbolLengths_[s] | (1u << kFastAdvanceShift) | (s << kFastLiteralShift)
                   : kFastMatch | kFastComplex | symbolLengths_[s] | ((s - kFirstMatchSymbol) << kFastMatchShift);
  }
  auto single = [&](std::uint32_t i) {
    const unsigned s = symbolTable_[i];
    return s < kMainSymbols ? alone[s] : kFastTree | kFastComplex | (std::uint32_t{s} << kFastNodeShift);
  };
  // The share of the table's entries that are matches: above about one in eight the branch
  // between literals and matches mispredicts often enough that the fast loop goes without it,
  // and then takes one entry per round, which may consume up to 23 bits.
  unsigned matches = 0;
  for (const unsigned s : symbolTable_) {
    matches += s >= kFirstMatchSymbol && s < kMainSymbols ? 1u : 0u;
  }
  mixedBlock_ = matches * 8 > fastSymbols_.size();
  const unsigned straightBits = mixedBlock_ ? kFastMixedStraightBits : kFastStraightBits;
  if (mixedBlock_) fastDistanceBits_.fill(0);
  // A match entry at index i with its distance code folded in, when the index decides it.
  auto foldMatch = [&](std::uint32_t i, std::uint32_t entry) {
    const unsigned length = entry & kFastLengthMask;
    if (length >= kMainLookupBits) return entry;
    const unsigned known = kMainLookupBits - length;  // index bits after the code
    const unsigned d = fastDistances_[((i << length) & kIndexMask) >> (kMainLookupBits - kSmallLookupBits)];
    const unsigned j = d & 0xFF;
    const unsigned skip = length + ((d >> 8) & kFastLengthMask);
    if ((d & kFastDistanceTree) != 0 || skip > kMainLookupBits || (known < kSmallLookupBits && !distancesAligned)) {
      return entry;
    }
    const unsigned matchLength = ((entry >> kFastMatchShift) & 0xFF) + kMinMatch;
    const unsigned extra = j == 0 ? 0 : j - 1;
    std::uint32_t folded = kFastMatch | kFastDistance | (skip + extra) | (skip << kFastSkipShift) |
                           (extra << kFastExtraShift) | (j == 0 ? 0u : 1u << kFastBaseShift) |
                           ((matchLength - kMinMatch) << kFastMatchShift);
    if (matchLength <= kFastStraightMatch && j >= kFastStraightDistance && skip + extra <= straightBits) {
      folded |= matchLength << kFastAdvanceShift;
      // The same distance in the form the fast loop's mixed path takes it.
      fastDistanceBits_[i] = (1u + (1u << extra)) | (((1u << extra) - 1) << kDistanceMaskShift) |
                             ((kTopBits - skip - extra) << kDistanceShiftShift);
    } else {
      folded |= kFastComplex;
    }
    return folded;
  };

  if (!mainComplete_) {
    // Any table: entry by entry, no pairs.
    for (std::uint32_t i = 0; i <= kIndexMask; ++i) {
      std::uint32_t entry = single(i);
      if ((entry & kFastMatch) != 0) entry = foldMatch(i, entry);
      fastSymbols_[i] = entry;
    }
  } else {
    // A complete code: run by run, each code of length L filling 2^(12 - L) entries from its
    // start, a longer code one entry (a tree node). First each code's entry alone.
    std::uint32_t lengthsUsed = 0;  // bit L: a literal code of length L
    for (std::uint32_t i = 0; i <= kIndexMask;) {
      const std::uint32_t entry = single(i);
      const std::uint32_t run = (entry & kFastTree) != 0 ? 1u : 1u << (kMainLookupBits - (entry & kFastLengthMask));
      std::fill_n(fastSymbols_.begin() + i, run, entry);
      if ((entry & kFastComplex) == 0) lengthsUsed |= 1u << (entry & kFastLengthMask);
      i += run;
    }
    // For a first literal of length L, entry j of its run pairs with the literal whose code
    // starts at index j << L when that code fits in the 12 - L bits left: second[L][j] holds
    // the second literal's length and byte, or 0 when no literal fits there.
    std::array<std::uint32_t, std::size_t{1} << kMainLookupBits> seconds;
    auto secondsOf = [&](unsigned length) {
      return seconds.data() + (seconds.size() - (seconds.size() >> (length - 1)));
    };
    for (unsigned length = 1; length < kMainLookupBits; ++length) {
      if ((lengthsUsed & (1u << length)) == 0) continue;
      std::uint32_t* const second = secondsOf(length);
      for (std::uint32_t j = 0; j < (1u << (kMainLookupBits - length)); ++j) {
        const std::uint32_t x = fastSymbols_[j << length];
        const bool fits = (x & (kFastMatch | kFastComplex)) == 0 && (x & kFastLengthMask) <= kMainLookupBits - length;
        second[j] = fits ? (x & kFastLengthMask) | ((x & (0xFFu << kFastLiteralShift)) << 8) : 0;
      }
    }
    for (std::uint32_t i = 0; i <= kIndexMask;) {
      const std::uint32_t entry = fastSymbols_[i];
      if ((entry & kFastTree) != 0) {
        ++i;
        continue;
      }
      const unsigned length = entry & kFastLengthMask;
      const std::uint32_t run = 1u << (kMainLookupBits - length);
      std::uint32_t* const at = fastSymbols_.data() + i;
      if ((entry & kFastMatch) != 0) {
        for (std::uint32_t j = 0; j < run; ++j) at[j] = foldMatch(i + j, entry);
      } else if (length < kMainLookupBits) {
        const std::uint32_t* const second = secondsOf(length);
        const std::uint32_t pair = (entry & ~(0x1Fu << kFastAdvanceShift)) | (2u << kFastAdvanceShift) | kFastPair;
        for (std::uint32_t j = 0; j < run; ++j) at[j] = second[j] != 0 ? pair + second[j] : entry;
      }
      i += run;
    }
  }
}

// ---- Symbols ----------------------------------------------------------------------------------

inline unsigned Zipunzip::decodeSymbol() {
  if (blockCount_ == 0) readBlockHeader();
  --blockCount_;
  if (bitCount_ < 32) refill();
  unsigned j = symbolTable_[static_cast<std::size_t>(bits_ >> (kTopBits - kMainLookupBits))];
  if (j < kMainSymbols) {
    fillBits(symbolLengths_[j]);
    return j;
  }
  fillBits(kMainLookupBits);
  j = walkTree(j, kMainSymbols, static_cast<std::uint32_t>(bits_ >> 32), kMainWalkBits);
  const unsigned length = symbolLengths_[j];
  fillBits(length > kMainLookupBits ? length - kMainLookupBits : 0);
  return j;
}

inline unsigned Zipunzip::decodeDistance() {
  if (bitCount_ < 32) refill();
  unsigned j = smallTable_[static_cast<std::size_t>(bits_ >> (kTopBits - kSmallLookupBits))];
  if (j < kDistanceSymbols) {
    fillBits(smallLengths_[j]);
  } else {
    fillBits(kSmallLookupBits);
    j = walkTree(j, kDistanceSymbols, static_cast<std::uint32_t>(bits_ >> 32), kDistanceWalkBits);
    const unsigned length = smallLengths_[j];
    fillBits(length > kSmallLookupBits ? length - kSmallLookupBits : 0);
  }
  if (j == 0) return 0;
  return (1u << (j - 1)) + takeBits(j - 1);
}

// ---- Record ---------------------------------------------------------------------------------
// The record is decoded straight into the unpack buffer: byte k of the record at offset k is
// what the 4096-byte window held at k mod 4096, and the pieces it wrote out are the record's
// bytes in order. A match that reaches before byte 0 reads the window as it was handed over.
// The final match may run past the buffer's end; what passes it goes to spill and is dropped.
// One dot per piece, as the window would have written it: the dots of the pieces done are out
// before a block header is read (its table reports follow them), the rest at the end.

struct Zipunzip::Output {
  std::uint8_t* const out;
  const std::size_t capacity;
  const std::uint8_t* const window;
  std::size_t pos = 0;
  std::size_t dots = 0;
  std::array<std::uint8_t, kMaxMatch> spill{};

  std::uint8_t At(std::size_t from) const {
    // from wraps below 0 when the match reaches before the record's first byte.
    if (from >= pos) return window[(from + kWindowSize) & (kWindowSize - 1)];
    return from < capacity ? out[from] : spill[from - capacity];
  }
  void Put(std::uint8_t byte) {
    if (pos < capacity) {
      out[pos] = byte;
    } else {
      spill[pos - capacity] = byte;
    }
    ++pos;
  }
};

// One symbol with the general reader: literal or match, byte by byte.
void Zipunzip::decodeStep(Output& o) {
  if (blockCount_ == 0) {
    for (const std::size_t done = o.pos / kWindowSize; o.dots < done; ++o.dots) progress_.put('.');
  }
  const unsigned j = decodeSymbol();
  if (j < kFirstMatchSymbol) {
    o.Put(static_cast<std::uint8_t>(j));
    return;
  }
  const unsigned length = j - (kFirstMatchSymbol - kMinMatch);
  const std::size_t distance = std::size_t{decodeDistance()} + 1;
  for (unsigned k = 0; k < length; ++k) o.Put(o.At(o.pos - distance));
}

// Symbols of the current block while enough remain for one round, the stream has the bytes of
// a round's refills left and the output stays below fastEnd. After a refill the reservoir holds
// 56 bits or more, enough for a main code of up to 16 bits, a distance code of up to 20 and up
// to 11 extra bits. kMixed: the block's codes give matches a large share (see buildFastTables).
template <bool kMixed>
void Zipunzip::decodeFast(Output& o, std::size_t fastEnd) {
  static constexpr std::uint8_t kZeros[kFastCopy] = {};
  std::uint64_t bits = bits_;
  unsigned count = bitCount_;
  const std::uint8_t* next = next_;
  const std::uint8_t* const end = end_;
  const std::uint8_t* const nextAtStart = next;
  const unsigned countAtStart = count;
  unsigned left = blockCount_;
  std::uint8_t* const out = o.out;
  std::size_t pos = o.pos;

  auto refill = [&] {
    bits |= LoadBe64(next) >> count;
    next += (63 - count) >> 3;
    count |= 56;
  };
  auto take = [&](unsigned n) {
    bits <<= n;
    count -= n;
  };
  // The distance of a match whose distance code and extra bits are in its entry.
  auto entryDistance = [&](std::uint32_t entry) {
    const unsigned extra = (entry >> kFastExtraShift) & 0xF;
    const std::uint64_t after = bits << ((entry >> kFastSkipShift) & 0xF);
    return 1 + (std::size_t{(entry >> kFastBaseShift) & 1} << extra) +
           static_cast<std::size_t>((after >> 1) >> (kTopBits - 1 - extra));
  };

  // Decodes an entry that the straight path takes and returns true, or returns false and
  // leaves everything as it was.
  auto straight = [&](std::uint32_t entry, std::size_t index) {
    if ((entry & kFastComplex) != 0) return false;
    std::uint8_t* const dst = out + pos;
    if constexpr (!kMixed) {
      if ((entry & kFastMatch) == 0) {
        // A block of mostly literals: the branch predicts well.
        const unsigned n = (entry >> kFastAdvanceShift) & 3;
        dst[0] = static_cast<std::uint8_t>(entry >> kFastLiteralShift);
        dst[1] = static_cast<std::uint8_t>(entry >> (kFastLiteralShift + 8));
        pos += n;
        left -= n;
        take(entry & kFastLengthMask);
        return true;
      }
    }
    // Literals or a short match from 17 bytes back or more, without a branch between them:
    // masks choose the source and the literal bytes. In a mixed block the distance comes from
    // the side table, which holds 0 for literals.
    const std::uint64_t match = 0 - std::uint64_t{(entry & kFastMatch) != 0};
    std::size_t distance = 0;
    if constexpr (kMixed) {
      // Base, mask and shift of the extra bits from the side table: 0 for literals.
      const std::uint32_t side = fastDistanceBits_[index];
      const unsigned shift = (side >> kDistanceShiftShift) & 63;
      distance = (side & kDistanceBaseMask) + static_cast<std::size_t>((bits >> shift) & (side >> kDistanceMaskShift));
    } else {
      distance = entryDistance(entry) & static_cast<std::size_t>(match);
    }
    if (distance > pos) return false;
    const auto from = reinterpret_cast<std::uintptr_t>(dst - distance);
    const auto zeros = reinterpret_cast<std::uintptr_t>(kZeros);
    const auto* src = reinterpret_cast<const std::uint8_t*>((from & static_cast<std::uintptr_t>(match)) |
                                                            (zeros & ~static_cast<std::uintptr_t>(match)));
    std::uint64_t literals = (entry >> kFastLiteralShift) & 0xFFFF & ~match;
    if constexpr (std::endian::native == std::endian::big) literals <<= 48;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, src, 8);
    std::memcpy(&high, src + 8, 8);
    low |= literals;
    std::memcpy(dst, &low, 8);
    std::memcpy(dst + 8, &high, 8);
    const unsigned advance = (entry >> kFastAdvanceShift) & 0x1F;
    pos += advance;
    left -= 1 + (entry >> 31);  // kFastPair
    take(entry & kFastLengthMask);
    return true;
  };

  // A round: an entry, looked up before the refill (which only adds bits below the top 12) so
  // that the load of the stream and the load of the entry do not wait for each other; when the
  // straight path takes it, a second entry from the same load. Straight entries consume at
  // most 22 bits, so two leave the 12 bits for the next round's lookup.
  if (count < kMainLookupBits && end - next >= 8) refill();
  while (pos < fastEnd && left >= kFastRoundSymbols && end - next >= kFastRoundInput) {
    auto index = static_cast<std::size_t>(bits >> (kTopBits - kMainLookupBits));
    std::uint32_t entry = fastSymbols_[index];
    refill();
    if (straight(entry, index)) {
      // In a block of mixed literals and matches a second entry per round does not pay.
      if constexpr (kMixed) continue;
      index = static_cast<std::size_t>(bits >> (kTopBits - kMainLookupBits));
      entry = fastSymbols_[index];
      if (straight(entry, index)) continue;
      refill();
    }

    --left;
    unsigned length = 0;
    std::size_t distance = 1;
    if ((entry & kFastDistance) != 0) {
      distance = entryDistance(entry);
      length = ((entry >> kFastMatchShift) & 0xFF) + kMinMatch;
      take(entry & kFastLengthMask);
    } else {
      if ((entry & kFastTree) != 0) {
        take(kMainLookupBits);
        const unsigned j = walkTree((entry >> kFastNodeShift) & 0xFFFF, kMainSymbols,
                                    static_cast<std::uint32_t>(bits >> 32), kMainWalkBits);
        const unsigned codeLength = symbolLengths_[j];
        if (codeLength > kMainLookupBits) take(codeLength - kMainLookupBits);
        if (j < kFirstMatchSymbol) {
          out[pos++] = static_cast<std::uint8_t>(j);
          continue;  // 56 bits less at most 16
        }
        length = j - (kFirstMatchSymbol - kMinMatch);
      } else {
        take(entry & kFastLengthMask);
        length = ((entry >> kFastMatchShift) & 0xFF) + kMinMatch;
      }
      const unsigned d = fastDistances_[static_cast<std::size_t>(bits >> (kTopBits - kSmallLookupBits))];
      unsigned j = d & 0xFF;
      if ((d & kFastDistanceTree) != 0) {
        take(kSmallLookupBits);
        j = walkTree(j, kDistanceSymbols, static_cast<std::uint32_t>(bits >> 32), kDistanceWalkBits);
        const unsigned codeLength = smallLengths_[j];
        if (codeLength > kSmallLookupBits) take(codeLength - kSmallLookupBits);
      } else {
        take(d >> 8);
      }
      if (j != 0) {
        // (bits >> 1) >> (64 - j) is the top j - 1 bits, and 0 for j = 1.
        distance += (std::size_t{1} << (j - 1)) + static_cast<std::size_t>((bits >> 1) >> (kTopBits - j));
        take(j - 1);
      }
    }

    std::uint8_t* dst = out + pos;
    const std::uint8_t* src = dst - std::min(distance, pos);
    if (distance > pos) {
      for (unsigned k = 0; k < length; ++k) {
        const std::size_t from = pos + k - distance;
        dst[k] = from >= pos + k ? o.window[(from + kWindowSize) & (kWindowSize - 1)] : out[from];
      }
    } else if (distance >= kFastCopy) {
      // Whole 16-byte steps; a step may write up to 15 bytes past the match.
      std::uint8_t* const stop = dst + length;
      do {
        std::memcpy(dst, src, kFastCopy);
        dst += kFastCopy;
        src += kFastCopy;
      } while (dst < stop);
    } else if (distance == 1) {
      std::memset(dst, dst[-1], length);
    } else if (distance >= 8) {
      std::uint8_t* const stop = dst + length;
      do {
        std::memcpy(dst, src, 8);
        dst += 8;
        src += 8;
      } while (dst < stop);
    } else {
      for (unsigned k = 0; k < length; ++k) dst[k] = src[k];
    }
    pos += length;
    if (count < kMainLookupBits) {
      if (end - next < 8) break;
      refill();
    }
  }

  consumed_ += static_cast<std::uint64_t>(next - nextAtStart) * 8 + countAtStart - count;
  bits_ = bits;
  bitCount_ = count;
  next_ = next;
  blockCount_ = static_cast<std::uint16_t>(left);
  o.pos = pos;
}

bool Zipunzip::decodeRecord(RecordWalk& walk, std::span<std::uint8_t> unpackBuffer) {
  auto window = allocateWindow_ ? allocateWindow_(kWindowSize) : nullptr;
  if (!window) {
    messages_ << "\nOut of memory.\n";
    return false;
  }
  const std::uint32_t unpackLength = walk.unpackLength;
  if (unpackLength > unpackBuffer.size()) return false;

  Output o{unpackBuffer.data(), unpackBuffer.size(), window.get()};
  const std::size_t fastEnd = unpackLength > kFastMargin ? unpackLength - kFastMargin : 0;
  startBits(walk);
  blockCount_ = 0;
  while (o.pos < unpackLength) {
    if (o.pos < fastEnd && blockCount_ >= kFastRoundSymbols && end_ - next_ >= kFastRoundInput) {
      if (mixedBlock_) {
        decodeFast<true>(o, fastEnd);
      } else {
        decodeFast<false>(o, fastEnd);
      }
    } else {
      decodeStep(o);
    }
  }
  for (const std::size_t done = (o.pos + kWindowSize - 1) / kWindowSize; o.dots < done; ++o.dots) {
    progress_.put('.');
  }
  finishBits(walk);
  return true;
}

}  // namespace discprog
