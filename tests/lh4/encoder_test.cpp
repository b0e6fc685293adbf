// The encoder: round trips through our decoder over varied data, length-limited codes, and the
// streams decoded by other LHA tools (lhasa, 7zz) inside a level-0 LZH archive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "package/demo_image.h"
#include "package/lh4/encoder.h"
#include "tests/lh4/lh4_test_support.h"

namespace discprog::lh4::testing {
namespace {

// One named input; make builds the data anew on each call, so a case's bytes exist only while its
// test runs.
struct DataCase {
  const char* name;
  std::function<std::vector<std::uint8_t>()> make;
};

// Repeats one random unit of period bytes, seeded by the period itself; period 3 and size 5000
// give 1667 copies of the same three bytes, the last cut to two.
std::vector<std::uint8_t> Periodic(std::size_t period, std::size_t size) {
  const auto unit = RandomBytes(period, static_cast<std::uint32_t>(period));
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = unit[i % period];
  return out;
}

// Byte k occurs about 1.6^k times: a Huffman code over them is deeper than 16 bits.
std::vector<std::uint8_t> SkewedBytes() {
  std::vector<std::uint8_t> out;
  double count = 1;
  // Counts grow by a factor of 1.6 per value: k = 0 and 1 give one byte each, k = 2 gives 2 (2.56
  // truncated), and k = 23 about 49,500, with byte values 0, 10, up to 230.
  for (int k = 0; k < 24; ++k, count *= 1.6) {
    out.insert(out.end(), static_cast<std::size_t>(count), static_cast<std::uint8_t>(k * 10));
  }
  // Shuffled, so that the bytes come as literals more than as runs.
  std::vector<std::uint8_t> mixed(out.size());
  // Element i lands at position i times 7919 modulo the size, so bytes that sat next to each other
  // end up 7919 places apart.
  for (std::size_t i = 0, j = 0; i < out.size(); ++i, j = (j + 7919) % out.size()) mixed[j] = out[i];
  return mixed;
}

// The cases run from the empty input and inputs of one and three bytes to data spanning several
// blocks, periods of 4096 and 4097 bytes, and bytes whose code needs length limiting.
const DataCase kDataCases[] = {
    {"Empty", [] { return std::vector<std::uint8_t>(); }},
    {"OneByte", [] { return std::vector<std::uint8_t>(1, 0x42); }},
    {"ThreeBytes", [] { return std::vector<std::uint8_t>(3, 1); }},
    {"Zeros", [] { return std::vector<std::uint8_t>(100000, 0); }},
    {"RandomOverSeveralBlocks", [] { return RandomBytes(150000, 1); }},
    {"Text", [] { return PseudoText(200000, 2); }},
    {"FirmwareLikeImage", [] { return MakeDemoImage(); }},
    {"PeriodOfTheWholeWindow", [] { return Periodic(4096, 20000); }},
    {"PeriodJustPastTheWindow", [] { return Periodic(4097, 20000); }},
    {"ShortPeriods", [] { return Periodic(3, 5000); }},
    {"SkewedBytes", SkewedBytes},
};

class RoundTrip : public ::testing::TestWithParam<DataCase> {};

TEST_P(RoundTrip, DecodesToTheInput) {
  const auto data = GetParam().make();
  const auto stream = Encode(data);
  std::string messages;
  std::uint64_t bits = 0;
  const auto out = DecodeStream(stream, static_cast<std::uint32_t>(data.size()), &messages, &bits);
  EXPECT_TRUE(out == data);
  EXPECT_EQ(messages, "");
  // No bit may be read past the stream, and at most seven bits of padding may follow the last one
  // read: a 1000-byte stream must have been read to between 7993 and 8000 bits.
  EXPECT_LE(bits, stream.size() * 8);
  EXPECT_GT(bits + 8, stream.size() * 8) << "the stream ends in more than one byte of padding";
}

INSTANTIATE_TEST_SUITE_P(Lh4, RoundTrip, ::testing::ValuesIn(kDataCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Lh4Encoder, CompressesRepetitiveDataAndKeepsRandomDataNearItsSize) {
  // 100,000 zeros must fit in under 200 bytes, and 100,000 random bytes may grow by less than 2%,
  // to under 102,000 bytes.
  EXPECT_LT(Encode(std::vector<std::uint8_t>(100000, 0)).size(), 200u);
  const auto random = RandomBytes(100000, 3);
  EXPECT_LT(Encode(random).size(), random.size() + random.size() / 50);
}

TEST(Lh4Encoder, SmallBlocksStillRoundTrip) {
  EncoderOptions options;
  // 1000 symbols per block splits 50,000 bytes of text into several blocks, so the decoder meets
  // several block headers.
  options.maxBlockSymbols = 1000;
  const auto data = PseudoText(50000, 4);
  EXPECT_TRUE(DecodeStream(Encode(data, options), 50000) == data);
}

// Large inputs are searched in parts and their blocks parsed on several threads: the stream
// must not depend on how many threads there are, and it must decode across the parts' seams.
TEST(Lh4Encoder, TheStreamIsTheSameForEveryThreadCount) {
  for (const auto& data : {MakeDemoImage(), PseudoText(700001, 3)}) {
    EncoderOptions one;
    one.threads = 1;
    // The single-thread stream is decoded once; every other thread count must then give identical
    // bytes, a stricter check than decoding.
    const auto stream = Encode(data, one);
    EXPECT_TRUE(DecodeStream(stream, static_cast<std::uint32_t>(data.size())) == data);
    for (const unsigned threads : {2u, 3u, 4u, 8u}) {
      EncoderOptions options;
      options.threads = threads;
      EXPECT_TRUE(Encode(data, options) == stream) << threads << " threads, " << data.size() << " bytes";
    }
  }
}

// A long match that starts one or two bytes before a block's end is cut below the shortest
// match: the parse must still reach the block's end. Short nice lengths and small blocks make
// such matches common.
struct ShortNiceCase {
  unsigned niceLength;
  unsigned maxBlockSymbols;
};

class ShortNiceLengths : public ::testing::TestWithParam<ShortNiceCase> {};

TEST_P(ShortNiceLengths, RoundTripAcrossManyBlockEnds) {
  EncoderOptions options;
  options.niceLength = GetParam().niceLength;
  options.maxBlockSymbols = GetParam().maxBlockSymbols;
  for (const auto& data : {PseudoText(50000, 4), Periodic(7, 20000)}) {
    const auto stream = Encode(data, options);
    std::string messages;
    EXPECT_TRUE(DecodeStream(stream, static_cast<std::uint32_t>(data.size()), &messages) == data);
    EXPECT_EQ(messages, "");
  }
}

// Nice lengths down to 3 with 50-symbol blocks put block ends inside matches often; 16 with 1000
// symbols is a milder case.
INSTANTIATE_TEST_SUITE_P(Lh4, ShortNiceLengths,
                         ::testing::Values(ShortNiceCase{3, 50}, ShortNiceCase{4, 50}, ShortNiceCase{4, 300},
                                           ShortNiceCase{8, 50}, ShortNiceCase{16, 1000}),
                         [](const auto& param) {
                           return "Nice" + std::to_string(param.param.niceLength) + "Blocks" +
                                  std::to_string(param.param.maxBlockSymbols);
                         });

// ---- Length-limited codes ---------------------------------------------------------------------

double KraftSum(const std::vector<std::uint8_t>& lengths) {
  double sum = 0;
  // Sums 2 to the power minus length over coded symbols; lengths 1, 2, 2 sum to exactly 1, the
  // mark of a complete prefix code, and zero lengths stand for uncoded symbols.
  for (const auto length : lengths) {
    if (length != 0) sum += 1.0 / static_cast<double>(1u << length);
  }
  return sum;
}

TEST(Lh4Encoder, HuffmanLengthsStayWithinTheLimitAndFormACompleteCode) {
  // Fibonacci weights give the deepest Huffman tree for their count: 30 symbols would reach 29
  // bits unlimited, so every limit below forces shortening.
  std::vector<std::uint32_t> fibonacci(30);
  fibonacci[0] = fibonacci[1] = 1;
  for (std::size_t k = 2; k < fibonacci.size(); ++k) fibonacci[k] = fibonacci[k - 1] + fibonacci[k - 2];
  // 5 is the smallest limit that can hold 30 symbols, since 2^5 = 32.
  for (const unsigned limit : {16u, 12u, 8u, 5u}) {
    const auto lengths = HuffmanLengths(fibonacci, limit);
    // Exact equality holds because every term is a power of two, added without rounding in a
    // double.
    EXPECT_EQ(KraftSum(lengths), 1.0) << limit;
    for (std::size_t k = 0; k < lengths.size(); ++k) {
      EXPECT_GE(lengths[k], 1u);
      EXPECT_LE(lengths[k], limit);
      // Weights rise with k, so lengths must not grow with k; ties such as fibonacci[0] and [1]
      // may share a length.
      if (k > 0) {
        EXPECT_LE(lengths[k], lengths[k - 1]) << "a more frequent symbol got a longer code";
      }
    }
  }
}

TEST(Lh4Encoder, HuffmanLengthsLeaveUnusedSymbolsAndSingleSymbolsWithoutCode) {
  // One used symbol gets no code at all; two used symbols get one bit each; weights 4, 1, 1, 2
  // give 1, 3, 3, 2, which sums to 1/2 + 1/8 + 1/8 + 1/4 = 1.
  EXPECT_EQ(HuffmanLengths(std::vector<std::uint32_t>{0, 5, 0}, 16), (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_EQ(HuffmanLengths(std::vector<std::uint32_t>{0, 5, 0, 1}, 16), (std::vector<std::uint8_t>{0, 1, 0, 1}));
  EXPECT_EQ(HuffmanLengths(std::vector<std::uint32_t>{4, 1, 1, 2}, 16), (std::vector<std::uint8_t>{1, 3, 3, 2}));
}

// ---- Other LHA tools --------------------------------------------------------------------------

std::uint16_t Crc16(const std::vector<std::uint8_t>& data) {
  // Bitwise CRC-16 with the reflected polynomial 0xA001 and a start value of 0, taking each byte
  // from its low bit.
  std::uint16_t crc = 0;
  for (const auto byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

void PutLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

// A level-0 LZH archive holding one file, name, whose data are the raw stream.
std::vector<std::uint8_t> Level0Archive(const std::string& name, const std::vector<std::uint8_t>& plain,
                                        const std::vector<std::uint8_t>& stream) {
  std::vector<std::uint8_t> header;
  // The header opens with the five-byte method id, then packed size and original size.
  for (const char c : std::string("-lh4-")) header.push_back(static_cast<std::uint8_t>(c));
  PutLe(header, static_cast<std::uint32_t>(stream.size()), 4);
  PutLe(header, static_cast<std::uint32_t>(plain.size()), 4);
  PutLe(header, 0x5A210000, 4);  // DOS time and date
  header.push_back(0x20);        // attribute: archive
  header.push_back(0);           // level 0
  header.push_back(static_cast<std::uint8_t>(name.size()));
  header.insert(header.end(), name.begin(), name.end());
  PutLe(header, Crc16(plain), 2);
  // The checksum is the byte sum modulo 256 of everything after the two leading bytes, which is
  // exactly what header holds here.
  std::uint8_t sum = 0;
  for (const auto byte : header) sum = static_cast<std::uint8_t>(sum + byte);
  std::vector<std::uint8_t> archive;
  archive.reserve(2 + header.size() + stream.size() + 1);
  // The leading byte is the header's length without the two leading bytes themselves.
  archive.push_back(static_cast<std::uint8_t>(header.size()));
  archive.push_back(sum);
  archive.insert(archive.end(), header.begin(), header.end());
  archive.insert(archive.end(), stream.begin(), stream.end());
  archive.push_back(0);  // end of archive
  return archive;
}

struct Tool {
  const char* program;
  // Extracts archive into the directory; %1 archive, %2 directory.
  std::string (*command)(const std::string& archive, const std::string& directory);
};

const Tool kTools[] = {
    {"lhasa", [](const std::string& archive, const std::string& directory) {
       return "lhasa xqfw=" + directory + " " + archive + " > /dev/null 2>&1";
     }},
    {"7zz", [](const std::string& archive, const std::string& directory) {
       return "7zz x -y -o" + directory + " " + archive + " > /dev/null 2>&1";
     }},
};

class OtherTools : public ::testing::TestWithParam<Tool> {};

TEST_P(OtherTools, ExtractOurStreamsByteForByte) {
  const Tool& tool = GetParam();
  if (!HaveProgram(tool.program)) GTEST_SKIP() << tool.program << " is not installed here";
  // Each name serves as the archive's member name and as the file the tool must write.
  const DataCase cases[] = {
      {"one.bin", [] { return std::vector<std::uint8_t>(1, 0x42); }},
      {"zeros.bin", [] { return std::vector<std::uint8_t>(70000, 0); }},
      {"random.bin", [] { return RandomBytes(100000, 5); }},
      {"text.bin", [] { return PseudoText(150000, 6); }},
      {"image.bin", [] { return MakeDemoImage(); }},
      {"window.bin", [] { return Periodic(4096, 30000); }},
      {"skewed.bin", SkewedBytes},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plain = c.make();
    const auto archive = dir / (std::string(c.name) + ".lzh");
    WriteFile(archive, Level0Archive(c.name, plain, Encode(plain)));
    const auto out = dir / (std::string(c.name) + ".out");
    // Each case extracts into its own directory, so a file left by one case cannot pass another's
    // check.
    std::filesystem::create_directories(out);
    // ASSERT stops the whole test at the first tool failure, before the output is read.
    ASSERT_EQ(std::system(tool.command(archive.string(), out.string()).c_str()), 0);
    EXPECT_TRUE(ReadFile(out / c.name) == plain);
  }
}

INSTANTIATE_TEST_SUITE_P(Lh4, OtherTools, ::testing::ValuesIn(kTools),
                         [](const auto& param) { return std::string(param.param.program) == "7zz" ? std::string("SevenZip") : std::string("Lhasa"); });

}  // namespace
}  // namespace discprog::lh4::testing
