// Distance codes longer than the decoder's 8-bit lookup, read by the decoder's general path (the
// last symbols of a record, and blocks too short for the fast loop), in streams that our encoder
// makes from data built to need them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "package/lh4/encoder.h"
#include "tests/lh4/lh4_test_support.h"

namespace discprog::lh4::testing {
namespace {

// Random bytes (where no three bytes repeat by chance often enough to matter) with copies of 4
// bytes from a chosen distance back: distance class k (distances 2^(k-1)+1 .. 2^k) comes about
// 2^(12-k) times, so that a block's distance code gives the rare far classes 9 to 12 bits. The
// far matches come last, within the final 288 bytes that the general path decodes.
std::vector<std::uint8_t> FarMatchesLast() {
  std::vector<std::uint8_t> data = RandomBytes(4096, 9);
  std::uint32_t noise = 12345;
  const auto byte = [&noise] {
    noise = noise * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(noise >> 16);
  };
  const auto copy = [&](std::size_t distance) {
    for (int k = 0; k < 4; ++k) data.push_back(data[data.size() - distance]);
    for (int k = 0; k < 3; ++k) data.push_back(byte());
  };
  for (unsigned k = 1; k <= 8; ++k) {
    for (unsigned n = 0; n < (1u << (12 - k)); ++n) copy((std::size_t{1} << (k - 1)) + 1 + n % (std::size_t{1} << (k - 1)));
  }
  for (int k = 0; k < 300; ++k) data.push_back(byte());
  for (const std::size_t distance : {300u, 700u, 1500u, 3000u, 600u, 1200u, 2500u, 4000u}) copy(distance);
  for (int k = 0; k < 8; ++k) data.push_back(byte());
  return data;
}

TEST(Lh4Distances, FarMatchesAmongTheLastSymbolsRoundTrip) {
  const auto data = FarMatchesLast();
  EXPECT_TRUE(DecodeStream(Encode(data), static_cast<std::uint32_t>(data.size())) == data);
}

// Blocks of three symbols never reach the fast loop: every distance is read by the general path.
TEST(Lh4Distances, EveryDistanceInBlocksTooShortForTheFastLoopRoundTrips) {
  EncoderOptions options;
  options.maxBlockSymbols = 3;
  const auto data = FarMatchesLast();
  EXPECT_TRUE(DecodeStream(Encode(data, options), static_cast<std::uint32_t>(data.size())) == data);
}

}  // namespace
}  // namespace discprog::lh4::testing
