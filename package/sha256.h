// SHA-256 of byte spans: the run report's digest of the package, by which an administrator
// compares the package that ran on a machine with the one meant to run there, and the package
// seal. Two engines compute it: the processor's SHA extensions (x86 SHA-NI) where the processor
// has them, chosen once at run time, and portable code everywhere else. Windows uses the same
// code as Linux, not the system's CNG: one implementation, tested on both, and no library
// loaded for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace discprog {

using Sha256Digest = std::array<std::uint8_t, 32>;

enum class Sha256Engine : std::uint8_t {
  Portable,       // plain C++, every processor
  ShaExtensions,  // x86 SHA-NI with SSE4.1
};

// Whether this processor runs the engine (the portable one always).
bool Sha256EngineAvailable(Sha256Engine engine);
// The engine the digests use: the SHA extensions where the processor has them, else the portable
// code. The processor is asked once.
Sha256Engine Sha256DefaultEngine();
// "portable" or "sha-ni".
const char* Sha256EngineName(Sha256Engine engine);

// A digest over bytes given piece by piece.
class Sha256Hasher {
 public:
  // An engine the processor does not run is replaced by the portable one.
  explicit Sha256Hasher(Sha256Engine engine = Sha256DefaultEngine());

  void Update(std::span<const std::uint8_t> bytes);
  // The digest of every byte given so far. The hasher stays as it is: more bytes may follow,
  // and a later Finish covers them too.
  Sha256Digest Finish() const;
  Sha256Engine engine() const { return engine_; }

 private:
  void Blocks(const std::uint8_t* data, std::size_t count);

  Sha256Engine engine_;
  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_{};  // bytes of an unfinished block
  std::size_t pendingSize_ = 0;
  std::uint64_t length_ = 0;  // bytes given so far
};

Sha256Digest Sha256(std::span<const std::uint8_t> bytes);
// The digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);
std::string Sha256Text(const Sha256Digest& digest);

}  // namespace discprog
