// Streams made by libjlha-java (tests/lh4/fixtures, see make-fixtures.sh) decode to their inputs,
// and our encoder makes no larger streams of the same inputs.
#include <gtest/gtest.h>

#include <string>

#include "package/lh4/encoder.h"
#include "tests/lh4/lh4_test_support.h"

namespace discprog::lh4::testing {
namespace {

const std::filesystem::path kFixtures = std::filesystem::path(DISCPROG_SOURCE_DIR) / "tests/lh4/fixtures";

class JlhaFixture : public ::testing::TestWithParam<const char*> {
 protected:
  std::vector<std::uint8_t> plain_ = ReadFile(kFixtures / (std::string(GetParam()) + ".bin"));
  std::vector<std::uint8_t> stream_ = ReadFile(kFixtures / (std::string(GetParam()) + ".lh4"));
};

TEST_P(JlhaFixture, DecodesToItsInput) {
  std::string messages;
  std::uint64_t bits = 0;
  const auto out = DecodeStream(stream_, static_cast<std::uint32_t>(plain_.size()), &messages, &bits);
  EXPECT_EQ(out, plain_);
  EXPECT_EQ(messages, "");
  EXPECT_LE(bits, stream_.size() * 8) << "the decoder read past the stream";
}

TEST_P(JlhaFixture, OurStreamIsNoLarger) {
  const auto ours = Encode(plain_);
  EXPECT_LE(ours.size(), stream_.size());
  EXPECT_EQ(DecodeStream(ours, static_cast<std::uint32_t>(plain_.size())), plain_);
}

// one_byte: one block, single-value main code. runs: matches of 256 at distance value 0.
// long_codes: main codes up to 14 bits, distance codes up to 9 bits. single_distance: the
// distance code in the single-value form. blocks: three blocks.
INSTANTIATE_TEST_SUITE_P(Lh4, JlhaFixture,
                         ::testing::Values("one_byte", "runs", "long_codes", "single_distance", "blocks"),
                         [](const auto& param) { return std::string(param.param); });

}  // namespace
}  // namespace discprog::lh4::testing
