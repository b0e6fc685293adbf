#include "package/lh4/zipunzip.h"

#include <algorithm>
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
    std::uint64_t word = 0;
    for (int k = 0; k < 8; ++k) word = (word << 8) | next_[k];
    bits_ |= word >> bitCount_;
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

void Zipunzip::buildTable(unsigned count, const std::uint8_t* lengths, unsigned lookupBits,
                          std::uint16_t* table) {
  if (!buildCompleteTable(count, lengths, lookupBits, table)) {
    TableBuilder(*this, count, lengths, lookupBits, table).Run();
  }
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

void Zipunzip::readSmallLengths(unsigned count, unsigned countBits, unsigned special) {
  const unsigned n = takeBits(countBits);
  if (n == 0) {
    const auto value = static_cast<std::uint16_t>(takeBits(countBits));
    std::fill_n(smallLengths_.begin(), count, std::uint8_t{0});
    smallTable_.fill(value);
    return;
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
  buildTable(count, smallLengths_.data(), kSmallLookupBits, smallTable_.data());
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
    return;
  }
  unsigned i = 0;
  auto zeros = [&](unsigned run) {
    const unsigned end = std::min(i + run, kMainSymbols);
    if (i < end) std::fill(symbolLengths_.begin() + i, symbolLengths_.begin() + end, std::uint8_t{0});
    i += run;
  };
  while (i < n) {
    const unsigned c = decodeCodeLength();
    if (c == 0) {
      zeros(1);
    } else if (c == 1) {
      zeros(takeBits(kShortZeroRunBits) + kShortZeroRunBase);
    } else if (c == 2) {
      zeros(takeBits(kLongZeroRunBits) + kLongZeroRunBase);
    } else {
      if (i < kMainSymbols) symbolLengths_[i] = static_cast<std::uint8_t>(c - 2);
      ++i;
    }
  }
  if (i < kMainSymbols) std::fill(symbolLengths_.begin() + i, symbolLengths_.end(), std::uint8_t{0});
  buildTable(kMainSymbols, symbolLengths_.data(), kMainLookupBits, symbolTable_.data());
}

void Zipunzip::readBlockHeader() {
  blockCount_ = static_cast<std::uint16_t>(takeBits(kBlockCountBits));
  readSmallLengths(kCodeLengthSymbols, kCodeLengthCountBits, kCodeLengthSpecial);
  readSymbolLengths();
  readSmallLengths(kDistanceSymbols, kDistanceCountBits, 0);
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

// ---- Record -----------------------------------------------------------------------------------

bool Zipunzip::decodeRecord(RecordWalk& walk, std::span<std::uint8_t> unpackBuffer) {
  constexpr unsigned kMask = kWindowSize - 1;
  auto window = allocateWindow_ ? allocateWindow_(kWindowSize) : nullptr;
  if (!window) {
    messages_ << "\nOut of memory.\n";
    return false;
  }
  const std::uint32_t unpackLength = walk.unpackLength;
  if (unpackLength > unpackBuffer.size()) return false;

  std::uint8_t* const win = window.get();
  std::uint8_t* const out = unpackBuffer.data();
  const std::size_t capacity = unpackBuffer.size();
  std::size_t piece = 0;
  auto writePiece = [&](std::size_t length) {
    const std::size_t at = piece * kWindowSize;
    if (at < capacity) std::memcpy(out + at, win, std::min(length, capacity - at));
    ++piece;
    progress_.put('.');
  };

  startBits(walk);
  blockCount_ = 0;
  std::uint64_t produced = 0;
  unsigned pos = 0;
  while (produced < unpackLength) {
    const unsigned j = decodeSymbol();
    if (j < kFirstMatchSymbol) {
      win[pos++] = static_cast<std::uint8_t>(j);
      ++produced;
      if (pos == kWindowSize) {
        writePiece(kWindowSize);
        pos = 0;
      }
      continue;
    }
    const unsigned length = j - (kFirstMatchSymbol - kMinMatch);
    produced += length;
    const unsigned from = (pos - decodeDistance() - 1) & kMask;
    if (pos + length < kWindowSize && from + length <= kWindowSize) {
      if (from >= pos || pos - from >= length) {
        std::memmove(win + pos, win + from, length);
      } else {
        // The source runs into the bytes being written: the pattern of pos - from bytes
        // repeats, so each copy may take twice as many bytes as the one before.
        if (pos - from == 1) {
          std::memset(win + pos, win[from], length);
        } else {
          for (unsigned done = 0; done < length;) {
            const unsigned n = std::min(length - done, pos + done - from);
            std::memcpy(win + pos + done, win + from, n);
            done += n;
          }
        }
      }
      pos += length;
      continue;
    }
    for (unsigned k = 0; k < length; ++k) {
      win[pos] = win[(from + k) & kMask];
      if (++pos == kWindowSize) {
        writePiece(kWindowSize);
        pos = 0;
      }
    }
  }
  if (pos != 0) writePiece(pos);
  finishBits(walk);
  return true;
}

}  // namespace discprog
