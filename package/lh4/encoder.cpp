#include "package/lh4/encoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "package/lh4/bit_writer.h"
#include "package/lh4/format.h"

namespace discprog::lh4 {
namespace {

constexpr unsigned kHashBits = 15;
constexpr unsigned kMatchSymbolBase = kFirstMatchSymbol - kMinMatch;  // symbol = length + 253
constexpr std::uint32_t kNoCost = std::numeric_limits<std::uint32_t>::max();
// A block boundary is searched every this many symbols of the first parse.
constexpr std::size_t kSplitChunk = 4096;
// A position more than this many bytes before the end of a match found before searches less.
constexpr std::size_t kCoveredMargin = 8;
// Inputs from this size on are searched for matches in kSearchParts parts at once.
constexpr std::size_t kParallelSearchMinimum = 256 * 1024;
constexpr std::size_t kSearchParts = 4;

struct Match {
  std::uint16_t length;
  std::uint16_t offset;  // 1 to 4096 bytes back; the distance value is offset - 1
};

struct Symbol {
  std::uint16_t symbol;  // main symbol: a literal byte or length + 253
  std::uint16_t value;   // distance value of a match
};

unsigned DistanceClass(unsigned value) { return static_cast<unsigned>(std::bit_width(value)); }

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

unsigned MatchLength(const std::uint8_t* a, const std::uint8_t* b, unsigned limit) {
  unsigned length = 0;
  while (length + 8 <= limit) {
    const std::uint64_t diff = Load64(a + length) ^ Load64(b + length);
    if (diff != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return length + static_cast<unsigned>(std::countr_zero(diff)) / 8;
      } else {
        return length + static_cast<unsigned>(std::countl_zero(diff)) / 8;
      }
    }
    length += 8;
  }
  while (length < limit && a[length] == b[length]) ++length;
  return length;
}

// For each position the matches of increasing length, each at the nearest offset that reaches
// it. Positions covered by a match of at least niceLength are not searched; positions well inside
// a shorter match found before try a quarter of the candidates, as a match starting there rarely
// pays off. The positions are searched in parts (see FindMatches); each part keeps its own list.
struct MatchTable {
  std::vector<std::size_t> starts;         // first position of each part, then the input's size
  std::vector<std::vector<Match>> lists;   // the matches of each part
  // For position i of part k at i + k: where its matches start in lists[k]; they end where the
  // next entry says (each part has one entry more than positions).
  std::vector<std::uint32_t> first;

  std::span<const Match> At(std::size_t i) const {
    std::size_t k = 0;
    while (i >= starts[k + 1]) ++k;
    const std::uint32_t* const entry = first.data() + i + k;
    return std::span<const Match>(lists[k]).subspan(entry[0], entry[1] - entry[0]);
  }
};

// How many threads the encoder uses for work in `parts` independent pieces.
std::size_t ThreadsFor(std::size_t parts, const EncoderOptions& options) {
  const unsigned wanted = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  return std::min<std::size_t>(parts, wanted);
}

// Runs work(k, t) for k = 0 .. count - 1, each once, on `threads` threads (the caller's among
// them); t (0 .. threads - 1) names the thread that runs it.
// The first exception a piece throws (e.g. std::bad_alloc) stops the rest and is thrown again
// in the caller's thread once all threads have ended.
template <typename Work>
void RunShared(std::size_t count, std::size_t threads, Work&& work) {
  std::atomic<std::size_t> next{0};
  std::mutex failureLock;
  std::exception_ptr failure;
  const auto worker = [&](std::size_t thread) {
    try {
      for (std::size_t k = next++; k < count; k = next++) work(k, thread);
    } catch (...) {
      next = count;
      const std::lock_guard lock(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads);
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(worker, t);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones there are share the work
    }
  }
  worker(0);
  for (auto& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

// The matches of positions [from, to) of data, and in first[0, to - from] where each
// position's matches start and the end of the last; the positions of the window before `from`
// are entered into the chains first, so that matches reach back across the start as usual.
std::vector<Match> FindMatchesIn(std::span<const std::uint8_t> data, std::size_t from, std::size_t to,
                                 const EncoderOptions& options, std::span<std::uint32_t> first) {
  const std::size_t n = data.size();
  std::vector<Match> matches;
  matches.reserve(to - from);
  // An empty chain points so far back that its offset is out of the window: one test ends a walk.
  constexpr std::int32_t kNone = -static_cast<std::int32_t>(kWindowSize) - 1;
  std::vector<std::int32_t> head(std::size_t{1} << kHashBits, kNone);
  std::vector<std::int32_t> previous(kWindowSize, kNone);
  const std::uint8_t* const bytes = data.data();
  const auto hashAt = [bytes](std::size_t i) {
    const std::uint32_t key = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    return (key * 2654435761u) >> (32 - kHashBits);
  };
  for (std::size_t i = from - std::min<std::size_t>(from, kWindowSize); i < from; ++i) {
    const std::uint32_t hash = hashAt(i);
    previous[i % kWindowSize] = head[hash];
    head[hash] = static_cast<std::int32_t>(i);
  }
  std::size_t searchFrom = from;
  std::size_t covered = from;  // end of the longest match found so far
  for (std::size_t i = from; i < to; ++i) {
    first[i - from] = static_cast<std::uint32_t>(matches.size());
    if (i + kMinMatch > n) continue;
    const std::uint32_t hash = hashAt(i);
    if (i >= searchFrom) {
      const auto limit = static_cast<unsigned>(std::min<std::size_t>(kMaxMatch, n - i));
      unsigned best = kMinMatch - 1;
      std::int32_t candidate = head[hash];
      const unsigned chainHere = i + kCoveredMargin < covered ? std::max(options.maxChain / 4, 1u) : options.maxChain;
      for (unsigned chain = chainHere; chain > 0; --chain) {
        const auto offset = static_cast<std::size_t>(static_cast<std::int64_t>(i) - candidate);
        if (offset > kWindowSize) break;
        const auto c = static_cast<std::size_t>(candidate);
        if (bytes[c + best] == bytes[i + best]) {
          const unsigned length = MatchLength(bytes + c, bytes + i, limit);
          if (length > best) {
            best = length;
            matches.push_back({static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(offset)});
            if (length == limit || length >= options.niceLength) break;
          }
        }
        candidate = previous[c % kWindowSize];
      }
      if (best >= options.niceLength) searchFrom = i + best;
      covered = std::max(covered, i + best);
    }
    previous[i % kWindowSize] = head[hash];
    head[hash] = static_cast<std::int32_t>(i);
  }
  first[to - from] = static_cast<std::uint32_t>(matches.size());
  return matches;
}

// The search runs in parts of a fixed count that depends only on the input's size, so the
// stream is the same on every machine; the parts are searched side by side on as many threads
// as the machine offers (at most one per part). A part starts afresh: a long match that runs
// into the next part does not spare that part's first positions their search.
MatchTable FindMatches(std::span<const std::uint8_t> data, const EncoderOptions& options) {
  const std::size_t n = data.size();
  const std::size_t parts = n >= kParallelSearchMinimum ? kSearchParts : 1;
  MatchTable table;
  for (std::size_t part = 0; part < parts; ++part) table.starts.push_back(n / parts * part);
  table.starts.push_back(n);
  table.lists.resize(parts);
  table.first.resize(n + parts);
  const auto search = [&](std::size_t part) {
    const std::size_t from = table.starts[part];
    const std::size_t to = table.starts[part + 1];
    // Each part's list is handed over when it is complete: the lists lie side by side, and
    // growing them in place from two threads would bounce one cache line between them.
    table.lists[part] = FindMatchesIn(data, from, to, options,
                                      std::span<std::uint32_t>(table.first).subspan(from + part, to - from + 1));
  };
  RunShared(parts, ThreadsFor(parts, options), [&](std::size_t part, std::size_t) { search(part); });
  return table;
}

// ---- Codes ------------------------------------------------------------------------------------

std::vector<std::uint16_t> CanonicalCodes(std::span<const std::uint8_t> lengths) {
  std::array<std::uint32_t, kMaxCodeLength + 2> count{};
  for (const auto length : lengths) ++count[length];
  count[0] = 0;
  std::array<std::uint32_t, kMaxCodeLength + 2> next{};
  std::uint32_t code = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    code = (code + count[length - 1]) << 1;
    next[length] = code;
  }
  std::vector<std::uint16_t> codes(lengths.size());
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) codes[s] = static_cast<std::uint16_t>(next[lengths[s]]++);
  }
  return codes;
}

// Writes the lengths of a small alphabet: 0-6 in 3 bits, L >= 7 as L - 4 one bits and a zero.
void PutLength(BitWriter& out, unsigned length) {
  if (length < 7) {
    out.Put(3, length);
  } else {
    out.Put(length - 3, ((std::uint32_t{1} << (length - 4)) - 1) << 1);
  }
}

unsigned LengthBits(unsigned length) { return length < 7 ? 3 : length - 3; }

std::size_t UsedCount(std::span<const std::uint8_t> lengths) {
  std::size_t n = lengths.size();
  while (n > 0 && lengths[n - 1] == 0) --n;
  return n;
}

// One code-length symbol of the main code's lengths, with its extra bits.
struct LengthCode {
  std::uint8_t code;
  std::uint8_t extraBits;
  std::uint16_t extra;
};

std::vector<LengthCode> MainLengthCodes(std::span<const std::uint8_t> lengths) {
  std::vector<LengthCode> codes;
  const std::size_t n = UsedCount(lengths);
  for (std::size_t i = 0; i < n;) {
    if (lengths[i] != 0) {
      codes.push_back({static_cast<std::uint8_t>(lengths[i] + 2), 0, 0});
      ++i;
      continue;
    }
    std::size_t run = 0;
    while (i + run < n && lengths[i + run] == 0) ++run;
    i += run;
    if (run <= 2) {
      for (std::size_t k = 0; k < run; ++k) codes.push_back({0, 0, 0});
    } else if (run <= 18) {
      codes.push_back({1, kShortZeroRunBits, static_cast<std::uint16_t>(run - kShortZeroRunBase)});
    } else if (run == 19) {
      codes.push_back({0, 0, 0});
      codes.push_back({1, kShortZeroRunBits, 18 - kShortZeroRunBase});
    } else {
      codes.push_back({2, kLongZeroRunBits, static_cast<std::uint16_t>(run - kLongZeroRunBase)});
    }
  }
  return codes;
}

// Bits of each main symbol and of each distance class (code and extra bits) under a block's
// codes. Symbols without a code get a guess, so that a parse may still try them.
struct Prices {
  std::array<std::uint32_t, kMainSymbols> main{};
  std::array<std::uint32_t, kDistanceSymbols> distance{};
};

void FillPrices(std::span<const std::uint8_t> lengths, int single, std::span<std::uint32_t> price) {
  unsigned longest = 0;
  for (const auto length : lengths) longest = std::max<unsigned>(longest, length);
  const std::uint32_t missing = std::max(longest, 8u) + 2;
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) {
      price[s] = lengths[s];
    } else {
      price[s] = static_cast<int>(s) == single ? 0 : missing;  // the single symbol costs nothing
    }
  }
}

// The codes of one block, ready to be measured or written.
class BlockCoder {
 public:
  explicit BlockCoder(std::vector<Symbol> symbols) : symbols_(std::move(symbols)) {
    std::vector<std::uint32_t> mainFrequency(kMainSymbols), distanceFrequency(kDistanceSymbols);
    for (const auto& s : symbols_) {
      ++mainFrequency[s.symbol];
      if (s.symbol >= kFirstMatchSymbol) ++distanceFrequency[DistanceClass(s.value)];
    }
    mainLengths_ = HuffmanLengths(mainFrequency, kMaxCodeLength);
    distanceLengths_ = HuffmanLengths(distanceFrequency, kMaxCodeLength);
    singleMain_ = Single(mainFrequency);
    singleDistance_ = Single(distanceFrequency);
    if (singleMain_ < 0) {
      lengthCodes_ = MainLengthCodes(mainLengths_);
      std::vector<std::uint32_t> codeFrequency(kCodeLengthSymbols);
      for (const auto& c : lengthCodes_) ++codeFrequency[c.code];
      codeLengths_ = HuffmanLengths(codeFrequency, kMaxCodeLength);
      singleCode_ = Single(codeFrequency);
    } else {
      codeLengths_.assign(kCodeLengthSymbols, 0);
    }
  }

  std::uint64_t Bits() const {
    std::uint64_t bits = kBlockCountBits;
    bits += SmallLengthsBits(codeLengths_, kCodeLengthCountBits, kCodeLengthSpecial);
    bits += kMainCountBits;
    if (singleMain_ >= 0) {
      bits += kMainCountBits;
    } else {
      for (const auto& c : lengthCodes_) bits += unsigned{codeLengths_[c.code]} + c.extraBits;
    }
    bits += SmallLengthsBits(distanceLengths_, kDistanceCountBits, 0);
    for (const auto& s : symbols_) {
      bits += mainLengths_[s.symbol];
      if (s.symbol >= kFirstMatchSymbol) {
        const unsigned j = DistanceClass(s.value);
        bits += distanceLengths_[j] + (j > 0 ? j - 1 : 0);
      }
    }
    return bits;
  }

  Prices PricesOf() const {
    Prices prices;
    FillPrices(mainLengths_, singleMain_, prices.main);
    FillPrices(distanceLengths_, singleDistance_, prices.distance);
    for (unsigned j = 2; j < kDistanceSymbols; ++j) prices.distance[j] += j - 1;
    return prices;
  }

  const std::vector<Symbol>& symbols() const { return symbols_; }

  void Write(BitWriter& out) const {
    out.Put(kBlockCountBits, static_cast<std::uint32_t>(symbols_.size()));
    PutSmallLengths(out, codeLengths_, kCodeLengthCountBits, kCodeLengthSpecial,
                    singleMain_ >= 0 ? 0 : singleCode_);
    if (singleMain_ >= 0) {
      out.Put(kMainCountBits, 0);
      out.Put(kMainCountBits, static_cast<std::uint32_t>(singleMain_));
    } else {
      const auto codes = CanonicalCodes(codeLengths_);
      out.Put(kMainCountBits, static_cast<std::uint32_t>(UsedCount(mainLengths_)));
      for (const auto& c : lengthCodes_) {
        out.Put(codeLengths_[c.code], codes[c.code]);
        out.Put(c.extraBits, c.extra);
      }
    }
    PutSmallLengths(out, distanceLengths_, kDistanceCountBits, 0, singleDistance_);
    const auto mainCodes = CanonicalCodes(mainLengths_);
    const auto distanceCodes = CanonicalCodes(distanceLengths_);
    for (const auto& s : symbols_) {
      out.Put(mainLengths_[s.symbol], mainCodes[s.symbol]);
      if (s.symbol < kFirstMatchSymbol) continue;
      const unsigned j = DistanceClass(s.value);
      out.Put(distanceLengths_[j], distanceCodes[j]);
      if (j > 1) out.Put(j - 1, s.value - (1u << (j - 1)));
    }
  }

 private:
  // The one used symbol of an alphabet, or -1 when none or several are used.
  static int Single(std::span<const std::uint32_t> frequency) {
    int single = -1;
    for (std::size_t s = 0; s < frequency.size(); ++s) {
      if (frequency[s] == 0) continue;
      if (single >= 0) return -1;
      single = static_cast<int>(s);
    }
    return single;
  }

  static std::uint64_t SmallLengthsBits(std::span<const std::uint8_t> lengths, unsigned countBits,
                                        unsigned special) {
    const std::size_t n = UsedCount(lengths);
    if (n == 0) return 2 * countBits;
    std::uint64_t bits = countBits;
    for (std::size_t i = 0; i < n;) {
      bits += LengthBits(lengths[i++]);
      if (i == special) {
        bits += 2;
        for (unsigned k = 0; k < 3 && i < n && lengths[i] == 0; ++k) ++i;
      }
    }
    return bits;
  }

  // An alphabet without lengths goes out in the single-value form with value single (or 0).
  static void PutSmallLengths(BitWriter& out, std::span<const std::uint8_t> lengths, unsigned countBits,
                              unsigned special, int single) {
    const std::size_t n = UsedCount(lengths);
    out.Put(countBits, static_cast<std::uint32_t>(n));
    if (n == 0) {
      out.Put(countBits, static_cast<std::uint32_t>(std::max(single, 0)));
      return;
    }
    for (std::size_t i = 0; i < n;) {
      PutLength(out, lengths[i++]);
      if (i == special) {
        unsigned zeros = 0;
        while (zeros < 3 && i < n && lengths[i] == 0) {
          ++zeros;
          ++i;
        }
        out.Put(2, zeros);
      }
    }
  }

  std::vector<Symbol> symbols_;
  std::vector<std::uint8_t> mainLengths_;
  std::vector<std::uint8_t> distanceLengths_;
  std::vector<std::uint8_t> codeLengths_;
  std::vector<LengthCode> lengthCodes_;
  int singleMain_ = -1;
  int singleDistance_ = -1;
  int singleCode_ = -1;
};

// ---- Parsing ----------------------------------------------------------------------------------

// The cheapest parse of data[begin, end) under the prices, matches cut at end.
class Parser {
 public:
  Parser(std::span<const std::uint8_t> data, const MatchTable& matches, unsigned niceLength)
      : data_(data), matches_(matches), niceLength_(niceLength) {}

  void Parse(std::size_t begin, std::size_t end, const Prices& prices, std::vector<Symbol>& out) {
    const std::size_t m = end - begin;
    cost_.assign(m + 1, kNoCost);
    step_.resize(m + 1);
    cost_[0] = 0;
    for (std::size_t r = 0; r < m; ++r) {
      const std::uint32_t base = cost_[r];
      if (base == kNoCost) continue;
      const std::size_t i = begin + r;
      Relax(r + 1, base + prices.main[data_[i]], {1, 0});
      const auto list = matches_.At(i);
      if (list.empty()) continue;
      const auto remain = static_cast<unsigned>(std::min<std::size_t>(m - r, kMaxMatch));
      unsigned length = kMinMatch;
      for (const auto& match : list) {
        const unsigned last = std::min<unsigned>(match.length, remain);
        const std::uint32_t distance = base + prices.distance[DistanceClass(match.offset - 1u)];
        for (; length <= last; ++length) {
          Relax(r + length, distance + prices.main[length + kMatchSymbolBase], {static_cast<std::uint16_t>(length), match.offset});
        }
        if (last == remain) break;
      }
      // A long match is taken without trying the positions it covers; one cut to fewer than
      // kMinMatch bytes by the block's end reaches nothing, and the parse goes on byte by byte.
      if (list.back().length >= niceLength_ && remain >= kMinMatch) r += std::min<unsigned>(list.back().length, remain) - 1;
    }
    const std::size_t first = out.size();
    for (std::size_t r = m; r > 0;) {
      const Match s = step_[r];
      if (s.length == 1) {
        out.push_back({data_[begin + r - 1], 0});
      } else {
        out.push_back({static_cast<std::uint16_t>(s.length + kMatchSymbolBase), static_cast<std::uint16_t>(s.offset - 1u)});
      }
      r -= s.length;
    }
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
  }

 private:
  void Relax(std::size_t at, std::uint32_t cost, Match step) {
    if (cost < cost_[at]) {
      cost_[at] = cost;
      step_[at] = step;
    }
  }

  std::span<const std::uint8_t> data_;
  const MatchTable& matches_;
  unsigned niceLength_;
  std::vector<std::uint32_t> cost_;
  std::vector<Match> step_;
};

std::vector<Symbol> GreedyParse(std::span<const std::uint8_t> data, const MatchTable& matches) {
  std::vector<Symbol> out;
  out.reserve(data.size() / 2);
  for (std::size_t i = 0; i < data.size();) {
    const auto list = matches.At(i);
    if (list.empty()) {
      out.push_back({data[i], 0});
      ++i;
      continue;
    }
    const Match m = list.back();
    out.push_back({static_cast<std::uint16_t>(m.length + kMatchSymbolBase), static_cast<std::uint16_t>(m.offset - 1u)});
    i += m.length;
  }
  return out;
}

std::size_t SymbolBytes(const Symbol& s) {
  return s.symbol < kFirstMatchSymbol ? 1 : s.symbol - kMatchSymbolBase;
}

// Splits a parse into blocks at multiples of kSplitChunk symbols, minimising the estimated
// size: the entropy of each block's symbols plus a guess of its header. Returns the symbol
// index where each block ends.
std::vector<std::size_t> SplitBlocks(std::span<const Symbol> symbols, std::size_t maxBlockSymbols) {
  const std::size_t n = symbols.size();
  const std::size_t chunks = (n + kSplitChunk - 1) / kSplitChunk;
  const std::size_t maxSpan = std::max<std::size_t>(1, maxBlockSymbols / kSplitChunk);
  constexpr std::size_t kAlphabet = kMainSymbols + kDistanceSymbols;
  std::vector<std::uint32_t> prefix((chunks + 1) * kAlphabet);
  for (std::size_t c = 0; c < chunks; ++c) {
    std::copy_n(prefix.begin() + static_cast<std::ptrdiff_t>(c * kAlphabet), kAlphabet,
                prefix.begin() + static_cast<std::ptrdiff_t>((c + 1) * kAlphabet));
    std::uint32_t* row = prefix.data() + (c + 1) * kAlphabet;
    const std::size_t end = std::min(n, (c + 1) * kSplitChunk);
    for (std::size_t k = c * kSplitChunk; k < end; ++k) {
      ++row[symbols[k].symbol];
      if (symbols[k].symbol >= kFirstMatchSymbol) ++row[kMainSymbols + DistanceClass(symbols[k].value)];
    }
  }
  std::vector<float> xlogx(std::min(maxSpan * kSplitChunk, n) + 1);
  for (std::size_t f = 1; f < xlogx.size(); ++f) {
    xlogx[f] = static_cast<float>(static_cast<double>(f) * std::log2(static_cast<double>(f)));
  }
  auto estimate = [&](std::size_t from, std::size_t to) {
    const std::uint32_t* a = prefix.data() + from * kAlphabet;
    const std::uint32_t* b = prefix.data() + to * kAlphabet;
    float sum = 0;
    std::uint32_t total = 0, matches = 0, usedMain = 0;
    for (std::size_t s = 0; s < kMainSymbols; ++s) {
      const std::uint32_t f = b[s] - a[s];
      if (f == 0) continue;
      sum += xlogx[f];
      total += f;
      ++usedMain;
      if (s >= kFirstMatchSymbol) matches += f;
    }
    float bits = xlogx[total] - sum;
    sum = 0;
    for (std::size_t s = kMainSymbols; s < kAlphabet; ++s) sum += xlogx[b[s] - a[s]];
    bits += xlogx[matches] - sum;
    return bits + 110.0f + 4.0f * static_cast<float>(usedMain);
  };
  std::vector<float> best(chunks + 1, std::numeric_limits<float>::max());
  std::vector<std::size_t> from(chunks + 1, 0);
  best[0] = 0;
  for (std::size_t c = 1; c <= chunks; ++c) {
    for (std::size_t k = c > maxSpan ? c - maxSpan : 0; k < c; ++k) {
      const float total = best[k] + estimate(k, c);
      if (total < best[c]) {
        best[c] = total;
        from[c] = k;
      }
    }
  }
  std::vector<std::size_t> ends;
  for (std::size_t c = chunks; c > 0; c = from[c]) ends.push_back(std::min(n, c * kSplitChunk));
  std::reverse(ends.begin(), ends.end());
  return ends;
}

class Encoder {
 public:
  Encoder(std::span<const std::uint8_t> data, const EncoderOptions& options)
      : data_(data), options_(options), matches_(FindMatches(data, options)) {}

  std::vector<std::uint8_t> Run() {
    // Blocks are cut on a quick parse; each block is then parsed by cost with its own codes.
    // Blocks do not depend on each other, so they are parsed side by side and written in order.
    const auto first = GreedyParse(data_, matches_);
    const std::size_t maxBlock = std::min<std::size_t>(options_.maxBlockSymbols, kMaxBlockSymbols - 1);
    struct Job {
      std::size_t begin, end;
      std::span<const Symbol> seed;
      std::vector<std::shared_ptr<const BlockCoder>> coders;
    };
    std::vector<Job> jobs;
    std::size_t start = 0, at = 0;
    for (const std::size_t end : SplitBlocks(first, maxBlock)) {
      std::size_t bytes = 0;
      for (std::size_t k = start; k < end; ++k) bytes += SymbolBytes(first[k]);
      jobs.push_back({at, at + bytes, std::span<const Symbol>(first).subspan(start, end - start), {}});
      start = end;
      at += bytes;
    }
    const std::size_t threads = ThreadsFor(jobs.size(), options_);
    std::vector<Parser> parsers(threads, Parser(data_, matches_, options_.niceLength));  // one per thread
    RunShared(jobs.size(), threads, [&](std::size_t k, std::size_t thread) {
      Job& job = jobs[k];
      Block(job.begin, job.end, job.seed, maxBlock, parsers[thread], job.coders);
    });
    BitWriter out;
    out.Reserve(data_.size() / 2 + 64);
    for (const Job& job : jobs) {
      for (const auto& coder : job.coders) coder->Write(out);
    }
    return out.Finish();
  }

 private:
  // Parses data[begin, end) again with codes of its own and adds the cheapest parse to coders
  // (as two or more blocks when it has too many symbols for one).
  void Block(std::size_t begin, std::size_t end, std::span<const Symbol> seed, std::size_t maxBlock, Parser& parser,
             std::vector<std::shared_ptr<const BlockCoder>>& coders) const {
    auto bitsOf = [&](const BlockCoder& coder) {
      return coder.symbols().size() <= maxBlock ? coder.Bits() : ~std::uint64_t{0};
    };
    auto seedCoder = std::make_shared<const BlockCoder>(std::vector<Symbol>(seed.begin(), seed.end()));
    std::uint64_t bestBits = bitsOf(*seedCoder);
    std::shared_ptr<const BlockCoder> current = seedCoder;
    std::shared_ptr<const BlockCoder> best;
    for (unsigned pass = 0; pass < options_.blockPasses; ++pass) {
      std::vector<Symbol> next;
      next.reserve(seed.size() + seed.size() / 8);
      parser.Parse(begin, end, current->PricesOf(), next);
      auto coder = std::make_shared<const BlockCoder>(std::move(next));
      const std::uint64_t bits = bitsOf(*coder);
      if (bits < bestBits) {
        bestBits = bits;
        best = coder;
      }
      current = std::move(coder);
    }
    if (!best) best = std::move(seedCoder);
    const auto& symbols = best->symbols();
    if (symbols.size() > maxBlock) {
      const std::size_t half = symbols.size() / 2;
      std::size_t middle = begin;
      for (std::size_t k = 0; k < half; ++k) middle += SymbolBytes(symbols[k]);
      Block(begin, middle, std::span<const Symbol>(symbols).first(half), maxBlock, parser, coders);
      Block(middle, end, std::span<const Symbol>(symbols).subspan(half), maxBlock, parser, coders);
      return;
    }
    coders.push_back(std::move(best));
  }

  std::span<const std::uint8_t> data_;
  const EncoderOptions& options_;
  MatchTable matches_;
};

}  // namespace

std::vector<std::uint8_t> HuffmanLengths(std::span<const std::uint32_t> frequencies, unsigned maxLength) {
  std::vector<std::uint8_t> lengths(frequencies.size(), 0);
  // Used symbols by rising frequency, then by number: frequency and symbol in one sort key.
  std::vector<std::uint64_t> keys;
  for (unsigned s = 0; s < frequencies.size(); ++s) {
    if (frequencies[s] != 0) keys.push_back((std::uint64_t{frequencies[s]} << 32) | s);
  }
  if (keys.size() < 2) return lengths;
  std::sort(keys.begin(), keys.end());
  std::vector<unsigned> used(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) used[k] = static_cast<unsigned>(keys[k]);

  // Huffman tree over the used symbols, two queues: leaves by rising frequency (0..u-1), inner
  // nodes in the order made (u..2u-2), whose weights rise as well. The root is made last.
  const std::size_t u = used.size();
  std::vector<std::uint64_t> weight(2 * u - 1);
  std::vector<std::size_t> parent(2 * u - 1, 0);
  for (std::size_t k = 0; k < u; ++k) weight[k] = frequencies[used[k]];
  std::size_t leaf = 0, inner = u;
  auto take = [&](std::size_t made) {
    if (leaf < u && (inner == made || weight[leaf] <= weight[inner])) return leaf++;
    return inner++;
  };
  for (std::size_t node = u; node < 2 * u - 1; ++node) {
    const std::size_t a = take(node);
    const std::size_t b = take(node);
    weight[node] = weight[a] + weight[b];
    parent[a] = node;
    parent[b] = node;
  }
  std::vector<unsigned> depth(2 * u - 1, 0);
  for (std::size_t node = 2 * u - 2; node-- > 0;) depth[node] = depth[parent[node]] + 1;
  std::vector<std::uint32_t> count(u + 1, 0);
  for (std::size_t k = 0; k < u; ++k) ++count[depth[k]];

  // Lengths over the limit: move pairs up and split a shorter leaf (the code stays complete).
  for (std::size_t i = u; i > maxLength; --i) {
    while (count[i] > 0) {
      std::size_t j = i - 2;
      while (count[j] == 0) --j;
      count[i] -= 2;
      count[i - 1] += 1;
      count[j + 1] += 2;
      count[j] -= 1;
    }
  }
  // The most frequent symbols take the shortest lengths.
  std::size_t k = u;
  for (unsigned length = 1; length <= std::min<std::size_t>(maxLength, u); ++length) {
    for (std::uint32_t c = 0; c < count[length]; ++c) lengths[used[--k]] = static_cast<std::uint8_t>(length);
  }
  return lengths;
}

std::vector<std::uint8_t> Encode(std::span<const std::uint8_t> data, const EncoderOptions& options) {
  if (data.empty()) return {};
  return Encoder(data, options).Run();
}

}  // namespace discprog::lh4
