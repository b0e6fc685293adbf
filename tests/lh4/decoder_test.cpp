// The record decompressor on hand-built streams: the stream format field by field, the output
// in 4096-byte pieces with their dots, the bounds on hostile input and the failure paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "package/layout.h"
#include "package/lh4/zipunzip.h"
#include "package/package.h"
#include "tests/lh4/stream_builder.h"

namespace discprog::lh4::testing {
namespace {

constexpr std::uint32_t kStreamAt = 5;   // the stream's offset in the store
constexpr std::uint8_t kFill = 0xEE;     // unpack buffer bytes nobody wrote
constexpr std::uint8_t kBehind = 0xFF;   // store bytes behind the record's data

// Holds everything one UnpackRecord call leaves behind: its result, the buffer, both text streams,
// the walk's read position and the bits consumed.
struct Result {
  bool ok = false;
  std::vector<std::uint8_t> buffer;
  std::string messages;
  std::string dots;
  std::uint32_t dataPos = 0;
  std::uint32_t packedLeft = 0;
  std::uint64_t bits = 0;

  std::string Output(std::size_t n) const { return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)); }
};

// Decodes stream as a compressed record at kStreamAt of a store that goes on with kBehind bytes.
Result Decode(const std::vector<std::uint8_t>& stream, std::uint32_t unpackLength,
              std::size_t bufferSize = 0x11000) {
  // kStreamAt bytes of 0xA5, the stream, then 16 kBehind bytes: a reader that went past packedLeft
  // would take the 0xFF bytes as one bits and change the output, as
  // DataUsedUpReadsZeroBitsNotTheBytesBehind checks.
  std::vector<std::uint8_t> store;
  store.reserve(kStreamAt + stream.size() + 16);
  store.assign(kStreamAt, 0xA5);
  store.insert(store.end(), stream.begin(), stream.end());
  store.insert(store.end(), 16, kBehind);
  RecordWalk walk(store);
  // Sets the walk up as a compressed record whose data starts at the stream and spans exactly its
  // length.
  walk.recordStored = false;
  walk.dataPos = kStreamAt;
  walk.packedLeft = static_cast<std::uint32_t>(stream.size());
  walk.unpackLength = unpackLength;
  std::ostringstream messages, dots;
  Zipunzip zipunzip(messages, dots);
  Result r;
  // Bytes the decoder never writes keep kFill, so a test sees how far it wrote. The default
  // 0x11000 is 69632 bytes, room for the 65537-byte case and the byte behind it.
  r.buffer.assign(bufferSize, kFill);
  r.ok = zipunzip.UnpackRecord(walk, r.buffer);
  r.messages = messages.str();
  r.dots = dots.str();
  r.dataPos = walk.dataPos;
  r.packedLeft = walk.packedLeft;
  r.bits = zipunzip.bitsRead();
  return r;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Builds a table of size entries, zero except the listed symbols; .at throws for a symbol outside
// the table.
std::vector<std::uint8_t> Lengths(std::initializer_list<std::pair<unsigned, std::uint8_t>> set,
                                  std::size_t size = kMainSymbols) {
  std::vector<std::uint8_t> lengths(size, 0);
  for (const auto& [symbol, length] : set) lengths.at(symbol) = length;
  return lengths;
}

// Every literal 9 bits, the match of length 3 one bit: room for a long varied history.
BlockCodes AllLiteralsAndLength3() {
  BlockCodes codes;
  codes.main.assign(kFirstMatchSymbol + 1, 9);
  codes.main[kFirstMatchSymbol] = 1;
  return codes;
}

// ---- Stream format ----------------------------------------------------------------------------

struct FormatCase {
  // build makes the stream and expected gives the bytes it must decode to; both run only when
  // their case runs.
  const char* name;
  std::function<std::vector<std::uint8_t>()> build;
  std::uint32_t unpackLength;
  std::function<std::string()> expected;
  std::int64_t headerBits = -1;  // when set: the bits the whole record uses
};

std::string Repeat(std::size_t n, char c) { return std::string(n, c); }

// Bytes 0-4094 of a varied history, then matches of length 3 at the given distance values.
std::string HistoryWithMatches(const std::vector<unsigned>& values) {
  // i * 7 + i / 256 keeps the 4095 bytes varied, so a copy from a wrong distance gives different
  // bytes.
  std::string out;
  for (unsigned i = 0; i < 4095; ++i) out.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  for (const unsigned v : values) {
    // A distance value v copies from v + 1 bytes back: value 0 repeats the last byte, and value 1
    // copies from two back, as in SingleValueDistanceOneCopiesTwoBack.
    for (int k = 0; k < 3; ++k) out.push_back(out[out.size() - v - 1]);
  }
  return out;
}

// Fifteen values crossing each power-of-two boundary up to 4095, one match of length 3 each.
const std::vector<unsigned> kEveryDistanceClass = {0, 1, 2, 3, 5, 9, 17, 33, 100, 200, 500, 1500, 2048, 4000, 4095};

const FormatCase kFormatCases[] = {
    {"CanonicalCodesByLengthThenSymbol",
     [] {
       StreamBuilder s;
       BlockCodes codes;
       // Canonical codes: 'b', the only 1-bit symbol, gets 0; 'a' and 'c' share length 2 and take
       // 10 and 11 in symbol order, so 'a' comes first whatever order the set is written in.
       codes.main = Lengths({{'c', 2}, {'a', 2}, {'b', 1}});
       codes.distanceSingle = 0;
       s.Header(6, codes);
       s.Literals("abcabc");
       return s.Finish();
     },
     6, [] { return std::string("abcabc"); }},
    {"SingleValueAlphabetsUseNoBits",
     [] {
       StreamBuilder s;
       BlockCodes codes;
       codes.codeLength.clear();
       // With a single value in each alphabet no symbol bits follow the header: the expected 52
       // bits are the 16-bit block count plus two 5-bit, two 9-bit and two 4-bit fields.
       codes.mainSingle = 'Q';
       s.Header(4, codes);
       return s.Finish();
     },
     4, [] { return std::string("QQQQ"); }, 16 + 2 * 5 + 2 * 9 + 2 * 4},
    {"SingleValueDistanceOneCopiesTwoBack",
     [] {
       StreamBuilder s;
       BlockCodes codes;
       codes.main = Lengths({{'x', 2}, {'y', 2}, {kFirstMatchSymbol + 1, 1}});
       codes.distanceSingle = 1;
       s.Header(3, codes);
       s.Literals("xy");
       // kFirstMatchSymbol + 1 codes length 4; with distance value 1 it copies from two back one
       // byte at a time, so xy grows to xyxyxy.
       s.Match(4, 1);
       return s.Finish();
     },
     6, [] { return std::string("xyxyxy"); }},
    {"DistanceZeroWithLength256RepeatsThePreviousByte",
     [] {
       StreamBuilder s;
       BlockCodes codes;
       // kMainSymbols - 1 is the longest match, 256 bytes; distance value 0 repeats the previous
       // byte, so one 'z' grows to 257.
       codes.main = Lengths({{'z', 1}, {kMainSymbols - 1, 1}});
       codes.distanceSingle = 0;
       s.Header(2, codes);
       s.Literal('z');
       s.Match(256, 0);
       return s.Finish();
     },
     257, [] { return Repeat(257, 'z'); }},
    {"EveryDistanceClassAndDistanceCodesThroughTheTree",
     [] {
       StreamBuilder s;
       BlockCodes codes = AllLiteralsAndLength3();
       // Lengths 1 to 12 plus a second 12 fill the code space exactly, 1/2 + ... + 1/2^12 + 1/2^12
       // = 1, and the longest distance codes go through the tree.
       codes.distance = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12};
       const std::string history = HistoryWithMatches({});
       // The block holds the 4095 literals and the 15 matches, 4110 symbols.
       s.Header(static_cast<std::uint16_t>(history.size() + kEveryDistanceClass.size()), codes);
       s.Literals(history);
       for (const unsigned v : kEveryDistanceClass) s.Match(3, v);
       return s.Finish();
     },
     4095 + 3 * 15, [] { return HistoryWithMatches(kEveryDistanceClass); }},
    {"MainCodesThroughTheTree",
     [] {
       StreamBuilder s;
       BlockCodes codes;
       codes.main.assign(kMainSymbols, 0);
       // Lengths 1 to 15 for A to O, then 16 for P and the first match symbol: 1/2 + ... + 1/2^15
       // + 2/2^16 = 1, a complete code whose 16-bit codes go through the tree.
       for (unsigned k = 0; k < 15; ++k) codes.main['A' + k] = static_cast<std::uint8_t>(k + 1);
       codes.main['P'] = 16;
       codes.main[kFirstMatchSymbol] = 16;
       s.Header(17, codes);
       s.Literals("ABCDEFGHIJKLMNOP");
       s.Match(3, 0);
       return s.Finish();
     },
     19, [] { return std::string("ABCDEFGHIJKLMNOPPPP"); }},
    {"CodeLengthsOf7AndMoreInUnaryAndCodeLengthCodesThroughTheTree",
     [] {
       StreamBuilder s;
       BlockCodes codes;
       codes.codeLength.assign(kCodeLengthSymbols, 0);
       // Lengths 1 to 15 plus two of 16 again sum to exactly 1; every length from 7 up makes the
       // unary path of the case name run.
       for (unsigned c = 0; c < 15; ++c) codes.codeLength[c] = static_cast<std::uint8_t>(c + 1);
       codes.codeLength[15] = 16;
       codes.codeLength[16] = 16;
       codes.main.assign(kMainSymbols, 0);
       // 'a' to 'n' get lengths 1 to 14 and 'o' a second 14, again a complete code.
       for (unsigned k = 0; k < 14; ++k) codes.main['a' + k] = static_cast<std::uint8_t>(k + 1);
       codes.main['o'] = 14;
       s.Header(15, codes);
       s.Literals("abcdefghijklmno");
       return s.Finish();
     },
     15, [] { return std::string("abcdefghijklmno"); }},
    {"TwoBitZeroRunAfterTheThirdCodeLength",
     [] {
       StreamBuilder s;
       BlockCodes codes;
       codes.codeLength = {2, 2, 2, 0, 0, 0, 2};  // lengths 3-5 go into the 2-bit field
       codes.main.assign(kMainSymbols, 0);
       for (unsigned k = 0; k < 16; ++k) codes.main['A' + k] = 4;
       // The main lengths are written by hand. A long zero run of 65 reaches 'A', then code-length
       // symbol 6 sixteen times gives length 4, as symbol 3 gives length 1 in ZeroRuns; 65 + 16 =
       // 81 = 'P' + 1, and sixteen 4-bit codes fill the space exactly.
       s.HeaderStart(11, codes);
       s.Bits(kMainCountBits, 'P' + 1);
       s.CodeLengthSymbol(2);
       s.Bits(kLongZeroRunBits, 'A' - kLongZeroRunBase);
       for (unsigned k = 0; k < 16; ++k) s.CodeLengthSymbol(6);
       s.HeaderEnd();
       s.Literals("HELLOPIGEON");
       return s.Finish();
     },
     11, [] { return std::string("HELLOPIGEON"); }},
    {"BlockCountZeroStandsFor65536Symbols",
     [] {
       StreamBuilder s;
       BlockCodes codes;
       codes.mainSingle = 'A';
       // A block count of 0 reads as 65536 symbols, all 'A'; the second block's one symbol is 'B'.
       s.Header(0, codes);
       codes.mainSingle = 'B';
       s.Header(1, codes);
       return s.Finish();
     },
     65537, [] { return Repeat(65536, 'A') + "B"; }},
    {"BlocksShareTheWindow",
     [] {
       StreamBuilder s;
       BlockCodes codes;
       codes.main = Lengths({{'a', 1}, {'b', 1}});
       s.Header(3, codes);
       s.Literals("aba");
       codes.main.clear();
       codes.mainSingle = 'c';
       s.Header(2, codes);
       codes.mainSingle = kFirstMatchSymbol;
       // After 'aba' and 'cc' the output is abacc; value 4 copies from five back, index 0, so the
       // match adds aba. The lengths {0, 0, 1, 1} give codes only to distance symbols 2 and 3.
       codes.distance = {0, 0, 1, 1};  // value 4: class 3, two more bits
       s.Header(1, codes);
       s.Match(3, 4);
       return s.Finish();
     },
     8, [] { return std::string("abaccaba"); }},
    {"DataUsedUpReadsZeroBitsNotTheBytesBehind",
     [] {
       StreamBuilder s;
       BlockCodes codes;
       codes.main = Lengths({{'a', 1}, {'b', 1}});
       // Forty symbols are announced but only 'b' is written. 'a' has code 0, so the zero bits
       // read once the data is used up decode as 'a'; reading the kBehind bytes would give 'b'.
       s.Header(40, codes);
       s.Literal('b');
       return s.Finish();
     },
     40, [] { return Repeat(1, 'b') + Repeat(39, 'a'); }},
};

class StreamFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(StreamFormat, DecodesToTheExpectedBytes) {
  const FormatCase& c = GetParam();
  const auto stream = c.build();
  const Result r = Decode(stream, c.unpackLength);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.Output(c.unpackLength), c.expected());
  // Each case ends exactly at unpackLength, so kFill there proves nothing was written past the
  // record.
  EXPECT_EQ(r.buffer[c.unpackLength], kFill) << "a byte behind the record was written";
  EXPECT_EQ(r.messages, "");
  if (c.headerBits >= 0) {
    EXPECT_EQ(r.bits, static_cast<std::uint64_t>(c.headerBits));
  }
}

INSTANTIATE_TEST_SUITE_P(Lh4, StreamFormat, ::testing::ValuesIn(kFormatCases),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- Zero runs in the main code's lengths -----------------------------------------------------

struct RunCase {
  const char* name;
  std::vector<std::pair<unsigned, unsigned>> codes;  // code-length symbol, extra bits value
};

// Each way spells the 97 zero lengths in front of 'a'.
const RunCase kRunCases[] = {
    {"SingleZeros", std::vector<std::pair<unsigned, unsigned>>(97, {0, 0})},
    {"ShortRunsOf18And7", {{1, 15}, {1, 15}, {1, 15}, {1, 15}, {1, 15}, {1, 4}}},
    {"ShortRunOf3ThenLongRunOf94", {{1, 0}, {2, 74}}},
    {"LongRunsOf20ThenShortRunOf17", {{2, 0}, {2, 0}, {2, 0}, {2, 0}, {1, 14}}},
    {"LongRunOf77ShortRunOf18TwoZeros", {{2, 57}, {1, 15}, {0, 0}, {0, 0}}},
};

class ZeroRuns : public ::testing::TestWithParam<RunCase> {};

// As the case names show, a short run (symbol 1) gives its value plus 3 zeros, 15 meaning 18, and
// a long run (symbol 2) its value plus 20, 74 meaning 94. Every case totals 97 zeros, so 'a',
// symbol 97, takes the next length.
TEST_P(ZeroRuns, PlaceTheFollowingLengthsAtTheirSymbols) {
  StreamBuilder s;
  BlockCodes codes;
  codes.main = Lengths({{'a', 1}, {'b', 1}});
  s.HeaderStart(4, codes);
  // Count 'b' + 1 = 99: the 97 zeros, then code-length symbol 3 twice for length 1 at 'a' and 'b'.
  s.Bits(kMainCountBits, 'b' + 1);
  for (const auto& [c, extra] : GetParam().codes) {
    s.CodeLengthSymbol(c);
    if (c == 1) s.Bits(kShortZeroRunBits, extra);
    if (c == 2) s.Bits(kLongZeroRunBits, extra);
  }
  s.CodeLengthSymbol(3);
  s.CodeLengthSymbol(3);
  s.HeaderEnd();
  s.Literals("abba");
  const Result r = Decode(s.Finish(), 4);
  EXPECT_EQ(r.Output(4), "abba");
  EXPECT_EQ(r.messages, "");
}

INSTANTIATE_TEST_SUITE_P(Lh4, ZeroRuns, ::testing::ValuesIn(kRunCases),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- Pieces and dots --------------------------------------------------------------------------

std::uint8_t VariedByte(std::size_t i) { return static_cast<std::uint8_t>((i * 31 + i / 4096) % 251); }

class Pieces : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(Pieces, OneDotPerWholeOrFinalPartialPiece) {
  const std::uint32_t length = GetParam();
  StreamBuilder s;
  BlockCodes codes;
  // Every literal gets 8 bits, a complete code for 256 literals.
  codes.main.assign(256, 8);
  s.Header(static_cast<std::uint16_t>(length), codes);
  std::string expected;
  for (std::size_t i = 0; i < length; ++i) {
    s.Literal(VariedByte(i));
    expected.push_back(static_cast<char>(VariedByte(i)));
  }
  const Result r = Decode(s.Finish(), length);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.Output(length), expected);
  EXPECT_EQ(r.buffer[length], kFill);
  // One dot per started 4096-byte piece: 4095 and 4096 give one, 4097 and 8192 two, 8193 three.
  EXPECT_EQ(r.dots, std::string((length + 4095) / 4096, '.'));
}

INSTANTIATE_TEST_SUITE_P(Lh4, Pieces, ::testing::Values(1u, 4095u, 4096u, 4097u, 8192u, 8193u));

TEST(Lh4Record, UnpackLengthZeroReadsNoSymbolAndWritesNothing) {
  StreamBuilder s;
  BlockCodes codes;
  codes.mainSingle = 'A';
  s.Header(1, codes);
  const auto stream = s.Finish();
  // unpackLength 0 ends the decode before any symbol, so no bits are counted although the header
  // announces one symbol.
  const Result r = Decode(stream, 0);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.buffer[0], kFill);
  EXPECT_EQ(r.dots, "");
  EXPECT_EQ(r.bits, 0u);
  // The bit reader still loaded its first 16 bits.
  EXPECT_EQ(r.dataPos, kStreamAt + 2);
  EXPECT_EQ(r.packedLeft, stream.size() - 2);
}

TEST(Lh4Record, ReaderStopsAtTheRecordsDataAndKeepsSixteenBitsAhead) {
  StreamBuilder s;
  BlockCodes codes;
  codes.main = Lengths({{'a', 1}, {'b', 1}});
  s.Header(20, codes);
  for (int k = 0; k < 20; ++k) s.Literal(k % 2 == 0 ? 'a' : 'b');
  // The bits the builder wrote, header and symbols; the decoder must consume exactly these.
  const std::uint64_t used = s.BitCount();
  const auto stream = s.Finish();
  ASSERT_GT(stream.size(), 4u);
  // The record says it has 3 bytes more than the stream: the reader fetches what it needs.
  std::vector<std::uint8_t> padded = stream;
  padded.insert(padded.end(), 3, 0);
  const Result r = Decode(padded, 20);
  EXPECT_EQ(r.bits, used);
  // The reader stays 16 bits ahead and fetches whole bytes: 30 used bits would need (30 + 16 + 7)
  // / 8 = 6 bytes.
  const std::uint64_t fetched = (used + 16 + 7) / 8;
  EXPECT_EQ(r.dataPos, kStreamAt + fetched);
  EXPECT_EQ(r.packedLeft, padded.size() - fetched);
}

// ---- Bounds -----------------------------------------------------------------------------------

std::vector<std::uint8_t> LiteralThenLongMatch(unsigned length) {
  StreamBuilder s;
  BlockCodes codes;
  codes.main = Lengths({{'a', 1}, {length + kFirstMatchSymbol - kMinMatch, 1}});
  s.Header(2, codes);
  s.Literal('a');
  s.Match(length, 0);
  return s.Finish();
}

TEST(Lh4Bounds, FinalMatchPastUnpackLengthIsCompletedBehindTheRecord) {
  // unpackLength 5 ends inside the match, yet the match is finished, 11 bytes in all, and
  // buffer[11] shows it stops there; 5 bytes make one piece and one dot.
  const Result r = Decode(LiteralThenLongMatch(10), 5);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.Output(11), Repeat(11, 'a'));
  EXPECT_EQ(r.buffer[11], kFill);
  EXPECT_EQ(r.dots, ".");
}

TEST(Lh4Bounds, FinalMatchStopsAtTheEndOfTheBuffer) {
  const auto stream = LiteralThenLongMatch(200);
  std::vector<std::uint8_t> store = stream;
  RecordWalk walk(store);
  walk.packedLeft = static_cast<std::uint32_t>(stream.size());
  walk.unpackLength = 6;
  std::vector<std::uint8_t> memory(64, kFill);
  std::ostringstream messages, dots;
  Zipunzip zipunzip(messages, dots);
  // The span holds 6 of the 64 bytes, so the 200-byte match is cut at the span's end and memory[6]
  // keeps kFill.
  ASSERT_TRUE(zipunzip.UnpackRecord(walk, std::span<std::uint8_t>(memory).first(6)));
  EXPECT_EQ(std::string(memory.begin(), memory.begin() + 6), "aaaaaa");
  EXPECT_EQ(memory[6], kFill);
}

TEST(Lh4Bounds, FinalMatchAcrossAPieceEndWritesBothPieces) {
  StreamBuilder s;
  BlockCodes codes;
  codes.main = Lengths({{'a', 1}, {kMainSymbols - 1, 1}});
  s.Header(4096, codes);
  for (int k = 0; k < 4095; ++k) s.Literal('a');
  s.Match(256, 0);
  // 4095 literals and then a 256-byte match cross the 4096 boundary: unpackLength 4097 ends in the
  // second piece, 4351 bytes are written and two dots printed.
  const Result r = Decode(s.Finish(), 4097);
  EXPECT_EQ(r.Output(4095 + 256), Repeat(4095 + 256, 'a'));
  EXPECT_EQ(r.buffer[4095 + 256], kFill);
  EXPECT_EQ(r.dots, "..");
}

TEST(Lh4Bounds, RecordLargerThanTheBufferIsRefusedAndTheBufferKept) {
  const auto stream = LiteralThenLongMatch(10);
  // 11 bytes fit an 11-byte buffer; 12 are refused up front, with no byte written and no dot.
  const Result fits = Decode(stream, 11, 11);
  EXPECT_TRUE(fits.ok);
  const Result over = Decode(stream, 12, 11);
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.buffer, std::vector<std::uint8_t>(11, kFill));
  EXPECT_EQ(over.dots, "");
}

TEST(Lh4Bounds, UnpackBufferOfThePackageRefusesRecordsOverThreeMiB) {
  std::vector<std::uint8_t> store(64, 0);
  std::array<std::uint8_t, kPackageInfoSize> info{};
  Package package(store, info, std::span<const char, kMarkerLength>(kPackageMarkerText, kMarkerLength));
  package.unpackBuffer.assign(kStoreSize, kFill);
  package.walk.unpackLength = static_cast<std::uint32_t>(kStoreSize) + 1;
  package.walk.packedLeft = 64;
  std::ostringstream messages, dots;
  Zipunzip zipunzip(messages, dots);
  // unpackLength is one byte more than the kStoreSize-byte unpack buffer, so the package overload
  // refuses before writing.
  EXPECT_FALSE(zipunzip.UnpackRecord(package));
  EXPECT_EQ(package.unpackBuffer[0], kFill);
  EXPECT_EQ(dots.str(), "");
}

// Lengths sent beyond an alphabet's size are read and dropped: the stream stays in step.
TEST(Lh4Bounds, CountsAboveTheAlphabetSizeAreReadAndDropped) {
  StreamBuilder s;
  BlockCodes codes;
  codes.main = Lengths({{'a', 1}, {kFirstMatchSymbol, 1}});
  codes.codeLength = DefaultCodeLengthCode();
  for (int k = 0; k < 31 - 19; ++k) codes.codeLength.push_back(k % 2 == 0 ? 9 : 2);  // count 31
  codes.distance = {2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 3};                   // count 15
  s.HeaderStart(3, codes);
  s.Bits(kMainCountBits, 511);
  for (unsigned k = 0; k < 'a'; ++k) s.CodeLengthSymbol(0);
  s.CodeLengthSymbol(3);
  for (unsigned k = 'a' + 1; k < kFirstMatchSymbol; ++k) s.CodeLengthSymbol(0);
  s.CodeLengthSymbol(3);
  // Symbol 510 gets length 7; were it kept, the code already filled by the two 1-bit codes of 'a'
  // and the first match symbol would be overfull.
  for (unsigned k = kFirstMatchSymbol + 1; k < 511; ++k) s.CodeLengthSymbol(k == 510 ? 7 : 0);
  s.HeaderEnd();
  s.Literal('a');
  // Value 0 turns a into aaaa, and value 3 then copies from four back, adding aaa: seven bytes.
  s.Match(3, 0);
  s.Match(3, 3);
  const Result r = Decode(s.Finish(), 7);
  EXPECT_EQ(r.Output(7), "aaaaaaa");
  EXPECT_EQ(r.messages, "");
}

TEST(Lh4Bounds, ZeroRunPastTheAlphabetEndStopsTheLengths) {
  StreamBuilder s;
  BlockCodes codes;
  codes.main = Lengths({{'a', 1}, {'b', 1}});
  s.HeaderStart(3, codes);
  s.Bits(kMainCountBits, kMainSymbols);
  s.CodeLengthSymbol(2);
  // The run's value is 'a' less the base, so the run ends just before 'a' and the next two lengths
  // go to 'a' and 'b'.
  s.Bits(kLongZeroRunBits, 'a' - kLongZeroRunBase);
  s.CodeLengthSymbol(3);
  s.CodeLengthSymbol(3);
  s.CodeLengthSymbol(2);
  s.Bits(kLongZeroRunBits, 511);  // 531 zero lengths from symbol 99 on
  s.HeaderEnd();
  s.Literals("bab");
  const Result r = Decode(s.Finish(), 3);
  EXPECT_EQ(r.Output(3), "bab");
  EXPECT_EQ(r.messages, "");
}

// One symbol of length 1 leaves half the main table without codes: every missing table entry
// gets a node with a subtree down to 16 bits (15 nodes), whose 16 lowest branches are reported
// with (2); nodes past 1018 are reported with (3) and not stored. Those branches decode as
// symbol 0.
TEST(Lh4Bounds, IncompleteMainCodeReportsEachMissingBranchAndEachNodePast1018) {
  StreamBuilder s;
  BlockCodes codes;
  codes.main = Lengths({{'a', 1}});
  s.Header(6, codes);
  s.Bits(3, 0);  // 'a' 'a' 'a'
  s.Bits(16, 0xFFFF);
  const Result r = Decode(s.Finish(), 6);
  // Each message is 15 characters, newlines included, so the total size is 15 times the 2048 × 31
  // - (kTreeNodes - kMainSymbols) messages counted.
  EXPECT_EQ(CountOf(r.messages, "\nBad table (2)\n"), 2048u * 16);
  EXPECT_EQ(CountOf(r.messages, "\nBad table (3)\n"), 2048u * 15 - (kTreeNodes - kMainSymbols));
  EXPECT_EQ(r.messages.size(), 15 * (2048u * 31 - (kTreeNodes - kMainSymbols)));
  EXPECT_EQ(r.Output(3), "aaa");
  // The 16 one bits fall in the half without codes and decode as symbol 0, a zero byte.
  EXPECT_EQ(r.buffer[3], 0);
}

TEST(Lh4Bounds, OverfullCodeKeepsTheFirstCodesAndStaysInTheTable) {
  StreamBuilder s;
  BlockCodes codes;
  codes.main = Lengths({{'a', 1}, {'b', 1}, {'c', 1}});
  s.HeaderStart(4, codes);
  s.Bits(kMainCountBits, 'c' + 1);
  for (unsigned k = 0; k < 'a'; ++k) s.CodeLengthSymbol(0);
  // Three lengths of 1 overfill the code: 'a' takes 0 and 'b' takes 1, leaving no code for 'c', so
  // the bits 0110 read as a b b a.
  for (int k = 0; k < 3; ++k) s.CodeLengthSymbol(3);
  s.HeaderEnd();
  s.Bits(4, 0b0110);
  const Result r = Decode(s.Finish(), 4);
  EXPECT_EQ(r.Output(4), "abba");
  EXPECT_EQ(r.messages, "");
}

// ---- Failure paths and stored records ---------------------------------------------------------

TEST(Lh4Record, WindowNotObtainedReportsOutOfMemoryAndLeavesTheBuffer) {
  const auto stream = LiteralThenLongMatch(10);
  RecordWalk walk(stream);
  walk.packedLeft = static_cast<std::uint32_t>(stream.size());
  walk.unpackLength = 11;
  std::ostringstream messages, dots;
  Zipunzip zipunzip(messages, dots);
  // With an allocator that returns null no window can be had; the buffer, dots and walk stay
  // untouched, so the same walk decodes once a working allocator is set.
  zipunzip.SetWindowAllocator([](std::size_t) { return std::unique_ptr<std::uint8_t[]>(); });
  std::vector<std::uint8_t> buffer(32, kFill);
  EXPECT_FALSE(zipunzip.UnpackRecord(walk, buffer));
  EXPECT_EQ(messages.str(), "\nOut of memory.\n");
  EXPECT_EQ(dots.str(), "");
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(32, kFill));
  EXPECT_EQ(walk.dataPos, 0u);
  EXPECT_EQ(walk.packedLeft, stream.size());

  zipunzip.SetWindowAllocator([](std::size_t size) { return std::make_unique<std::uint8_t[]>(size); });
  EXPECT_TRUE(zipunzip.UnpackRecord(walk, buffer));
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 11), Repeat(11, 'a'));
}

TEST(Lh4Record, WindowIsAskedForOncePerCompressedRecord) {
  const auto stream = LiteralThenLongMatch(10);
  std::vector<std::size_t> asked;
  std::ostringstream messages, dots;
  Zipunzip zipunzip(messages, dots);
  zipunzip.SetWindowAllocator([&](std::size_t size) {
    asked.push_back(size);
    return std::make_unique<std::uint8_t[]>(size);
  });
  std::vector<std::uint8_t> buffer(32);
  for (int k = 0; k < 2; ++k) {
    RecordWalk walk(stream);
    walk.packedLeft = static_cast<std::uint32_t>(stream.size());
    walk.unpackLength = 11;
    ASSERT_TRUE(zipunzip.UnpackRecord(walk, buffer));
  }
  // The window is requested on each UnpackRecord call, kWindowSize bytes each time, and is not
  // kept from the earlier record.
  EXPECT_THAT(asked, ::testing::ElementsAre(kWindowSize, kWindowSize));
}

// A store with one record header at 0 and its data behind it.
std::vector<std::uint8_t> StoreWithRecord(const std::vector<std::uint8_t>& data, std::uint32_t unpackedSize,
                                          bool sameChecks) {
  // The header is kHeaderSize bytes starting with the marker. Both sizes go into the low two bytes
  // of their fields, high byte first, so sizes above 0xFFFF are cut. Equal check bytes make
  // SelectNextRecord take the record as stored, as the two tests below rely on.
  std::vector<std::uint8_t> store;
  store.reserve(record_offset::kHeaderSize + data.size() + 32);
  store.assign(record_offset::kHeaderSize, 0);
  std::copy_n(kPackageMarkerText, kMarkerLength, store.begin());
  const auto size = static_cast<std::uint32_t>(data.size());
  store[record_offset::kUnpackedSize + 3] = static_cast<std::uint8_t>(unpackedSize);
  store[record_offset::kUnpackedSize + 2] = static_cast<std::uint8_t>(unpackedSize >> 8);
  store[record_offset::kPackedSize + 3] = static_cast<std::uint8_t>(size);
  store[record_offset::kPackedSize + 2] = static_cast<std::uint8_t>(size >> 8);
  store[record_offset::kUnpackedCheck] = 0x12;
  store[record_offset::kPackedCheck] = sameChecks ? 0x12 : 0x13;
  store.insert(store.end(), data.begin(), data.end());
  store.insert(store.end(), 32, kBehind);
  return store;
}

TEST(Lh4Record, StoredRecordIsCopiedWithoutReadingBits) {
  const std::vector<std::uint8_t> data = {'s', 't', 'o', 'r', 'e', 'd', 0, 1, 2, 0xFF};
  const auto store = StoreWithRecord(data, 10, true);
  std::array<std::uint8_t, kPackageInfoSize> info{};
  Package package(store, info, std::span<const char, kMarkerLength>(kPackageMarkerText, kMarkerLength));
  package.unpackBuffer.assign(kStoreSize, kFill);
  package.walk.SelectNextRecord(1);
  ASSERT_TRUE(package.walk.recordStored);
  std::ostringstream messages, dots;
  Zipunzip zipunzip(messages, dots);
  // An allocator that throws fails the test if a window is requested, so the stored copy needs
  // none.
  zipunzip.SetWindowAllocator([](std::size_t) -> std::unique_ptr<std::uint8_t[]> { throw std::logic_error("window"); });
  EXPECT_TRUE(zipunzip.UnpackRecord(package));
  EXPECT_EQ(std::vector<std::uint8_t>(package.unpackBuffer.begin(), package.unpackBuffer.begin() + 10), data);
  EXPECT_EQ(package.unpackBuffer[10], kFill);
  // The copy leaves dataPos at the end of the header and packedLeft at 10: the walk does not
  // advance.
  EXPECT_EQ(package.walk.dataPos, record_offset::kHeaderSize);
  EXPECT_EQ(package.walk.packedLeft, 10u);
  EXPECT_EQ(dots.str(), "");
}

TEST(Lh4Record, CompressedRecordOfThePackageIsDecodedIntoItsUnpackBuffer) {
  const auto stream = LiteralThenLongMatch(10);
  const auto store = StoreWithRecord(stream, 11, false);
  std::array<std::uint8_t, kPackageInfoSize> info{};
  Package package(store, info, std::span<const char, kMarkerLength>(kPackageMarkerText, kMarkerLength));
  package.walk.SelectNextRecord(1);
  ASSERT_FALSE(package.walk.recordStored);
  std::ostringstream messages, dots;
  Zipunzip zipunzip(messages, dots);
  EXPECT_TRUE(zipunzip.UnpackRecord(package));
  EXPECT_EQ(std::string(package.unpackBuffer.begin(), package.unpackBuffer.begin() + 11), Repeat(11, 'a'));
  EXPECT_EQ(package.unpackBuffer[11], 0);
}

TEST(Lh4Record, StoredRecordPastTheStoreEndIsRefused) {
  std::vector<std::uint8_t> store(100, 7);
  RecordWalk walk(store);
  walk.recordStored = true;
  walk.dataPos = 90;
  walk.unpackLength = 20;
  walk.packedLeft = 20;
  std::vector<std::uint8_t> buffer(64, kFill);
  Zipunzip zipunzip;
  // dataPos 90 plus 20 bytes reaches 110, past the 100-byte store: the copy is refused and the
  // buffer untouched.
  EXPECT_FALSE(zipunzip.UnpackRecord(walk, buffer));
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(64, kFill));
  // 80 plus 20 ends exactly at 100, so the copy goes through and stops after 20 bytes.
  walk.dataPos = 80;
  EXPECT_TRUE(zipunzip.UnpackRecord(walk, buffer));
  EXPECT_EQ(buffer[19], 7);
  EXPECT_EQ(buffer[20], kFill);
}

TEST(Lh4Record, CompressedDataPastTheStoreEndReadAsZeroBits) {
  StreamBuilder s;
  BlockCodes codes;
  codes.main = Lengths({{'a', 1}, {'b', 1}});
  s.Header(12, codes);
  s.Literal('b');
  const auto stream = s.Finish();
  RecordWalk walk(stream);
  walk.packedLeft = 0x1000;  // more than the store holds
  walk.unpackLength = 12;
  std::vector<std::uint8_t> buffer(16, kFill);
  std::ostringstream messages, dots;
  Zipunzip zipunzip(messages, dots);
  // Bits past the store's end read as zero, the code for 'a', so the eleven symbols after 'b'
  // become 'a'.
  EXPECT_TRUE(zipunzip.UnpackRecord(walk, buffer));
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 12), Repeat(1, 'b') + Repeat(11, 'a'));
}

}  // namespace
}  // namespace discprog::lh4::testing
