/*
 * Computes SHA-256 with a hasher that buffers input and passes whole 64-byte blocks to one of two
 * block functions: Compress below, or sha256_detail::ShaExtensionsBlocks. The engine is fixed at
 * construction and falls back to the portable one when the processor lacks the extensions;
 * availability and the default are each decided once through function statics. Update keeps fewer
 * than 64 bytes pending, and Finish pads a copy of the state, so more Updates and another Finish
 * may follow.
 */
#include "package/sha256.h"

#include <algorithm>

#include "package/sha256_blocks.h"

namespace discprog {
namespace sha256_detail {

// One constant per round, added at step i of Compress.
const std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {

// Every call passes n between 2 and 25, so neither shift reaches 32.
constexpr std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void Compress(std::array<std::uint32_t, 8>& h, const std::uint8_t* block) {
  std::array<std::uint32_t, 64> w;
  for (std::size_t i = 0; i < 16; ++i) {
    // The first 16 schedule words are the block's bytes read big-endian; the other 48 are mixed
    // from earlier words.
    w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
           std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
  }
  for (std::size_t i = 16; i < 64; ++i) {
    const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // k takes the place of the eighth working variable, since h names the state.
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (std::size_t i = 0; i < 64; ++i) {
    const std::uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
    const std::uint32_t choose = (e & f) ^ (~e & g);
    const std::uint32_t t1 = k + s1 + choose + kRound[i] + w[i];
    const std::uint32_t s0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = s0 + majority;
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding the working variables back into the state chains this block onto all earlier ones.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += k;
}

}  // namespace

void PortableBlocks(std::array<std::uint32_t, 8>& state, const std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) Compress(state, data + 64 * i);
}

}  // namespace sha256_detail

namespace {

constexpr std::array<std::uint32_t, 8> kInitial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

}  // namespace

bool Sha256EngineAvailable(Sha256Engine engine) {
  switch (engine) {
    case Sha256Engine::Portable:
      return true;
    case Sha256Engine::ShaExtensions: {
      // CPUID is slow in a virtual machine (it leaves the guest): asked once.
      static const bool available = sha256_detail::ShaExtensionsAvailable();
      return available;
    }
  }
  // Reached only for a value outside the two enumerators.
  return false;
}

Sha256Engine Sha256DefaultEngine() {
  // A function-local static is initialised once, even with concurrent callers, so this choice is
  // made once per process.
  static const Sha256Engine engine = Sha256EngineAvailable(Sha256Engine::ShaExtensions)
                                         ? Sha256Engine::ShaExtensions
                                         : Sha256Engine::Portable;
  return engine;
}

const char* Sha256EngineName(Sha256Engine engine) {
  return engine == Sha256Engine::ShaExtensions ? "sha-ni" : "portable";
}

Sha256Hasher::Sha256Hasher(Sha256Engine engine)
    : engine_(Sha256EngineAvailable(engine) ? engine : Sha256Engine::Portable), state_(kInitial) {}

void Sha256Hasher::Blocks(const std::uint8_t* data, std::size_t count) {
  if (count == 0) return;
  if (engine_ == Sha256Engine::ShaExtensions) {
    sha256_detail::ShaExtensionsBlocks(state_, data, count);
  } else {
    sha256_detail::PortableBlocks(state_, data, count);
  }
}

void Sha256Hasher::Update(std::span<const std::uint8_t> bytes) {
  length_ += bytes.size();
  // Bytes left from an earlier call are topped up to a full block first. Example: with 60 pending
  // and 10 given, 4 complete the block, it is compressed, and 6 go on below.
  if (pendingSize_ != 0) {
    const std::size_t take = std::min(bytes.size(), pending_.size() - pendingSize_);
    std::copy_n(bytes.begin(), take, pending_.begin() + static_cast<std::ptrdiff_t>(pendingSize_));
    pendingSize_ += take;
    bytes = bytes.subspan(take);
    // Returning here means take covered every given byte, so nothing is left unprocessed.
    if (pendingSize_ < pending_.size()) return;
    Blocks(pending_.data(), 1);
    pendingSize_ = 0;
  }
  const std::size_t whole = bytes.size() / 64;
  Blocks(bytes.data(), whole);
  bytes = bytes.subspan(whole * 64);
  // pending_ is empty at this point, either from the start or after the flush above, so the
  // remainder of fewer than 64 bytes goes to its start.
  std::copy(bytes.begin(), bytes.end(), pending_.begin());
  pendingSize_ = bytes.size();
}

Sha256Digest Sha256Hasher::Finish() const {
  // The pending bytes, the 0x80 marker, zeros and the length in bits: one or two blocks, on a
  // copy of the state.
  std::array<std::uint32_t, 8> state = state_;
  std::array<std::uint8_t, 128> tail{};
  std::copy_n(pending_.begin(), pendingSize_, tail.begin());
  tail[pendingSize_] = 0x80;
  // The eight length bytes must follow the 0x80 byte in the same block: with 55 pending, 0x80 sits
  // at 55 and the length at 56 to 63, so one block; with 56 pending, a second block is needed.
  const std::size_t tailLength = pendingSize_ < 56 ? 64 : 128;
  const std::uint64_t bits = length_ * 8;
  // The bit count goes big-endian into the last eight bytes of the padded tail.
  for (std::size_t i = 0; i < 8; ++i) tail[tailLength - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  if (engine_ == Sha256Engine::ShaExtensions) {
    sha256_detail::ShaExtensionsBlocks(state, tail.data(), tailLength / 64);
  } else {
    sha256_detail::PortableBlocks(state, tail.data(), tailLength / 64);
  }
  Sha256Digest digest{};
  for (std::size_t i = 0; i < 8; ++i) {
    // Each state word is emitted most significant byte first.
    for (std::size_t j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(state[i] >> (24 - 8 * j));
  }
  return digest;
}

Sha256Digest Sha256(std::span<const std::uint8_t> bytes) {
  Sha256Hasher hasher;
  hasher.Update(bytes);
  return hasher.Finish();
}

std::string Sha256Text(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (const std::uint8_t b : digest) {
    // High nibble first, in lower-case digits.
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::string Sha256Hex(std::span<const std::uint8_t> bytes) { return Sha256Text(Sha256(bytes)); }

}  // namespace discprog
