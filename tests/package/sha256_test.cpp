// SHA-256 on every engine this processor runs (the portable code, and the SHA extensions where
// the processor has them), against published test vectors, digests of the padding boundaries
// (55, 56, 63, 64, 65, 119 and 120 bytes) taken from Python's hashlib, and the digest that
// sha256sum gives for a pattern of 1 MiB and 13 bytes; the same bytes given piece by piece; the
// package's image digest for the run report.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "package/package.h"
#include "package/package_info.h"
#include "package/sha256.h"

namespace discprog {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// i % 251 at byte i: no period of a block's length.
std::vector<std::uint8_t> Pattern(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  return bytes;
}

std::string Digest(Sha256Engine engine, std::span<const std::uint8_t> bytes) {
  Sha256Hasher hasher(engine);
  EXPECT_EQ(hasher.engine(), engine);
  hasher.Update(bytes);
  return Sha256Text(hasher.Finish());
}

// The engines to test: every one this processor runs. The x86 machines of CI have the SHA
// extensions; the line below names the engines in the test's output.
std::vector<Sha256Engine> Engines() {
  std::vector<Sha256Engine> engines{Sha256Engine::Portable};
  if (Sha256EngineAvailable(Sha256Engine::ShaExtensions)) engines.push_back(Sha256Engine::ShaExtensions);
  return engines;
}

const std::string kPattern1MiB13 = "8210b3c7b3f97e5eaa57b89d3a1a864ac8f5fe910f6327396801c312daa80291";  // sha256sum

TEST(Sha256, PublishedVectorsOnEveryEngine) {
  for (const Sha256Engine engine : Engines()) {
    SCOPED_TRACE(Sha256EngineName(engine));
    EXPECT_EQ(Digest(engine, Bytes("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Digest(engine, Bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Digest(engine, Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(Digest(engine, Bytes(std::string(1000000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(Digest(engine, Pattern(1048589)), kPattern1MiB13);
  }
}

TEST(Sha256, PaddingBoundariesOnEveryEngine) {
  const struct {
    std::size_t length;
    const char* digest;
  } cases[] = {
      {55, "463eb28e72f82e0a96c0a4cc53690c571281131f672aa229e0d45ae59b598b59"},
      {56, "da2ae4d6b36748f2a318f23e7ab1dfdf45acdc9d049bd80e59de82a60895f562"},
      {63, "29af2686fd53374a36b0846694cc342177e428d1647515f078784d69cdb9e488"},
      {64, "fdeab9acf3710362bd2658cdc9a29e8f9c757fcf9811603a8c447cd1d9151108"},
      {65, "4bfd2c8b6f1eec7a2afeb48b934ee4b2694182027e6d0fc075074f2fabb31781"},
      {119, "da18797ed7c3a777f0847f429724a2d8cd5138e6ed2895c3fa1a6d39d18f7ec6"},
      {120, "f52b23db1fbb6ded89ef42a23ce0c8922c45f25c50b568a93bf1c075420bbb7c"},
  };
  for (const Sha256Engine engine : Engines()) {
    for (const auto& c : cases) {
      EXPECT_EQ(Digest(engine, Pattern(c.length)), c.digest) << c.length << " bytes, " << Sha256EngineName(engine);
    }
  }
}

// The bytes in pieces that start and end anywhere in a block: the same digest as in one piece.
TEST(Sha256, PiecesGiveTheSameDigest) {
  const auto bytes = Pattern(1048589);
  const std::size_t pieces[] = {1, 63, 64, 65, 0, 127, 4096, 7, 100000};
  for (const Sha256Engine engine : Engines()) {
    Sha256Hasher hasher(engine);
    std::size_t at = 0;
    for (std::size_t k = 0; at < bytes.size(); ++k) {
      const std::size_t length = std::min(pieces[k % std::size(pieces)], bytes.size() - at);
      hasher.Update(std::span(bytes).subspan(at, length));
      at += length;
    }
    EXPECT_EQ(Sha256Text(hasher.Finish()), kPattern1MiB13) << Sha256EngineName(engine);
  }
}

// Finish leaves the hasher as it was: "abc" is the start of the 448-bit vector.
TEST(Sha256, FinishOnTheWayLetsTheHasherGoOn) {
  for (const Sha256Engine engine : Engines()) {
    Sha256Hasher hasher(engine);
    hasher.Update(Bytes("abc"));
    EXPECT_EQ(Sha256Text(hasher.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    hasher.Update(Bytes("dbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
    EXPECT_EQ(Sha256Text(hasher.Finish()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1")
        << Sha256EngineName(engine);
  }
}

// The digest functions use the fastest engine the processor runs.
TEST(Sha256, DefaultEngineIsTheFastestAvailable) {
  const Sha256Engine expected = Sha256EngineAvailable(Sha256Engine::ShaExtensions) ? Sha256Engine::ShaExtensions
                                                                                    : Sha256Engine::Portable;
  EXPECT_EQ(Sha256DefaultEngine(), expected);
  EXPECT_EQ(Sha256Hasher().engine(), expected);
  EXPECT_EQ(Sha256Hex(Pattern(1048589)), kPattern1MiB13);
  std::printf("SHA-256 engines here: %s%s\n", Sha256EngineName(Sha256Engine::Portable),
              expected == Sha256Engine::ShaExtensions ? ", sha-ni" : "");
}

// The report's digest of the image: the first imageSize bytes, computed when asked.
TEST(Sha256, PackageImageDigestCoversImageSizeBytes) {
  std::vector<std::uint8_t> store = Pattern(1048589);
  store.resize(kStoreSize);
  PackageInfo info = ShippedPackageInfo();
  info.imageSize = 1048589;
  std::array<std::uint8_t, kPackageInfoSize> infoBytes{};
  WritePackageInfo(info, infoBytes);
  Package package(store, infoBytes, std::span<const char, kMarkerLength>(kPackageMarkerText, kMarkerLength));
  EXPECT_EQ(Sha256Text(package.ImageDigest()), kPattern1MiB13);
  package.info.imageSize = 55;
  EXPECT_EQ(Sha256Text(package.ImageDigest()), "463eb28e72f82e0a96c0a4cc53690c571281131f672aa229e0d45ae59b598b59");
}

}  // namespace
}  // namespace discprog
