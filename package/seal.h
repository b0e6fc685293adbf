// The package seal: the last 64 bytes of the firmware store, which discprog-pack fills when it
// builds a package, so that a program file damaged in a cache, on a share or by a partial copy
// is found before any of its bytes reach a drive.
//
// Layout (store offset 0x2FFFC0):
//   0x00  21  the text "discprog package seal"
//   0x15   1  format, 1
//   0x16  10  zero
//   0x20  32  SHA-256 of the store's first 0x2FFFC0 bytes (all of it but the seal), of the 58
//             bytes of the package information and of the 14-character package marker
//
// The digest covers the whole store, not only the first imageSize bytes: a family's transfer
// reads the store by its own lengths (family E's tail part ends at 0x1BF000, behind a 1 MiB
// image), so every byte that can reach a drive is covered, and so is everything that decides
// how it is read (the package information, the marker that makes a record package).
//
// The seal finds damage, not intent: whoever can change the program can seal it again. That is
// what the signature of a Windows program is for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "package/layout.h"
#include "package/package.h"
#include "package/sha256.h"

namespace discprog {

inline constexpr std::size_t kSealSize = 64;
inline constexpr std::size_t kSealOffset = kStoreSize - kSealSize;  // in the store
inline constexpr char kSealMagic[] = "discprog package seal";
inline constexpr std::uint8_t kSealFormat = 1;

namespace seal_offset {
inline constexpr std::size_t kMagic = 0x00;
inline constexpr std::size_t kFormat = 0x15;
inline constexpr std::size_t kReserved = 0x16;  // 10 bytes, zero
inline constexpr std::size_t kDigest = 0x20;
}  // namespace seal_offset

static_assert(sizeof kSealMagic - 1 == seal_offset::kFormat);
static_assert(seal_offset::kDigest + 32 == kSealSize);

enum class SealState : std::uint8_t {
  Absent,   // no seal: the 64 bytes are zero, or they are the package's own bytes
  Sealed,   // a seal, and the package matches it
  Damaged,  // a seal that the package does not match, or bytes that are neither seal nor zero
};

// "absent", "sealed", "damaged".
const char* SealStateName(SealState state);

// What the seal's 64 bytes hold, read without any digest computed.
struct SealFields {
  bool allZero = false;
  bool magic = false;         // the text is in place
  std::uint8_t format = 0;
  bool reservedZero = false;
  Sha256Digest digest{};
};
SealFields ReadSealFields(std::span<const std::uint8_t, kSealSize> bytes);

// The digest that a seal of format 1 carries. The store must have its full size.
Sha256Digest SealDigest(std::span<const std::uint8_t> store, std::span<const std::uint8_t, kPackageInfoSize> info,
                        std::span<const char, kMarkerLength> marker);

// The 64 bytes of a seal with the digest.
std::array<std::uint8_t, kSealSize> MakeSeal(const Sha256Digest& digest);

// The end (exclusive) of the store bytes that the package uses: its first imageSize bytes, the
// records that a walk can read (up to imageSize, or the family's main length, which later
// walks take as their bound), and what the model family's transfer reads from the store (the
// main and tail parts of a raw image, the Udata block, the identification bytes).
std::uint64_t StoreBytesInUse(const Package& package);

// Why the last 64 bytes of the store cannot take a seal (the package uses them, or they are not
// zero), or nothing when they can.
std::optional<std::string> SealSpaceProblem(const Package& package);

struct SealCheck {
  SealState state = SealState::Absent;
  std::string detail;  // what was found, for a person: "no seal", "the package does not match its seal", ...
};

// The updater's check of its package before the first firmware write: Sealed when the seal
// matches, Absent when there is none, Damaged when a seal does not match or the seal's place
// holds something else although the package does not use it. Computes the digest only when
// the seal's text is in place.
SealCheck CheckSeal(const Package& package);

}  // namespace discprog
