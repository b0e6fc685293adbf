/*
 * Builds and checks the seal in the store's last 64 bytes. The digest never covers the seal's own
 * bytes, so it is the same before the seal is written and when it is checked. StoreBytesInUse
 * estimates how far the package's transfer reads the store; SealSpaceProblem uses it to refuse a
 * seal over used bytes, and CheckSeal uses it to tell package data in the seal's place from
 * damage.
 */
#include "package/seal.h"

#include <algorithm>
#include <cstring>

#include "package/bytes.h"
#include "package/demo_image.h"
#include "package/families.h"
#include "package/record_walk.h"

namespace discprog {
namespace {

std::string Hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 15]);
    value >>= 4;
  } while (value != 0);
  while (text.size() < 6) text.insert(text.begin(), '0');
  return "0x" + text;
}

// The end of the last record that a walk bounded by bound reads, or the store's size when a
// header or its data would pass the store's end. Only headers are read.
std::uint64_t RecordsEnd(std::span<const std::uint8_t> store, std::uint64_t bound) {
  namespace o = record_offset;
  std::uint64_t at = 0;
  for (;;) {
    // Both checks use 64-bit sums, so a packed size near 0xFFFFFFFF cannot wrap below the store's
    // size.
    if (at + o::kHeaderSize > store.size()) return store.size();
    const std::uint64_t next =
        at + o::kHeaderSize + GetBe32(store, static_cast<std::size_t>(at) + o::kPackedSize);
    if (next > store.size()) return store.size();
    // Stops at the first record ending at or after bound, as Walk stops once recordOffset is no
    // longer below writeLength. Example: a header at 0 with packed size 0x100 gives next 0x130,
    // which a bound of 0x100 returns.
    if (next >= bound) return next;
    at = next;
  }
}

}  // namespace

const char* SealStateName(SealState state) {
  switch (state) {
    case SealState::Absent:
      return "absent";
    case SealState::Sealed:
      return "sealed";
    case SealState::Damaged:
      return "damaged";
  }
  // Reached only for a value outside the three enumerators.
  return "damaged";
}

SealFields ReadSealFields(std::span<const std::uint8_t, kSealSize> bytes) {
  SealFields fields;
  fields.allZero = std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
  // sizeof - 1 leaves out the literal's NUL, so exactly the 21 text bytes before the format byte
  // are compared.
  fields.magic = std::memcmp(bytes.data() + seal_offset::kMagic, kSealMagic, sizeof kSealMagic - 1) == 0;
  fields.format = bytes[seal_offset::kFormat];
  const auto reserved = bytes.subspan(seal_offset::kReserved, seal_offset::kDigest - seal_offset::kReserved);
  fields.reservedZero = std::all_of(reserved.begin(), reserved.end(), [](std::uint8_t b) { return b == 0; });
  std::copy_n(bytes.begin() + seal_offset::kDigest, fields.digest.size(), fields.digest.begin());
  return fields;
}

Sha256Digest SealDigest(std::span<const std::uint8_t> store, std::span<const std::uint8_t, kPackageInfoSize> info,
                        std::span<const char, kMarkerLength> marker) {
  Sha256Hasher hasher;
  // The order store, info, marker is part of format 1: changing it changes every digest.
  // first(kSealOffset) needs at least kSealOffset bytes.
  hasher.Update(store.first(kSealOffset));
  hasher.Update(info);
  hasher.Update(std::span(reinterpret_cast<const std::uint8_t*>(marker.data()), marker.size()));
  return hasher.Finish();
}

std::array<std::uint8_t, kSealSize> MakeSeal(const Sha256Digest& digest) {
  // Value-initialised, so the reserved bytes are zero, as CheckSeal requires.
  std::array<std::uint8_t, kSealSize> seal{};
  std::memcpy(seal.data() + seal_offset::kMagic, kSealMagic, sizeof kSealMagic - 1);
  seal[seal_offset::kFormat] = kSealFormat;
  std::copy(digest.begin(), digest.end(), seal.begin() + seal_offset::kDigest);
  return seal;
}

std::uint64_t StoreBytesInUse(const Package& package) {
  const PackageInfo& info = package.info;
  const ModelFamily* family = FamilyOfModel(info.TargetModelText());
  std::uint64_t end = info.imageSize;
  const bool records = DetectPackageMode(package.store, package.marker) == kRecordPackage;
  if (records) {
    std::uint64_t bound = info.imageSize;
    // Later walks may be bounded by the family's main length, so the larger bound is used.
    if (family != nullptr) bound = std::max<std::uint64_t>(bound, family->mainLength);
    end = std::max(end, RecordsEnd(package.store, bound));
  }
  if (family == nullptr) return end;  // no drive is written from this package
  if (family->ownSequence) {
    if (info.chunkSize != 0) {
      // imageSize is rounded down to a multiple of chunkSize: 0x100000 with chunks of 0x8000 stays
      // 0x100000. A zero chunkSize is skipped to avoid dividing by zero.
      end = std::max<std::uint64_t>(end, std::uint64_t{info.imageBase} + info.imageSize / info.chunkSize * info.chunkSize);
    }
  } else if (!(records && family->recordImage)) {
    end = std::max<std::uint64_t>(end, std::uint64_t{info.imageBase} + family->mainLength);
    end = std::max<std::uint64_t>(end, family->tailEnd);
  }
  if (family->udataWrite) end = std::max<std::uint64_t>(end, std::uint64_t{info.udataOffset} + kUdataSize);
  if (family->sendsIdBytes) end = std::max<std::uint64_t>(end, std::uint64_t{info.udataOffset} + kUdataIdOffset + 6);
  return end;
}

std::optional<std::string> SealSpaceProblem(const Package& package) {
  if (package.store.size() != kStoreSize) return "the store is not " + Hex(kStoreSize) + " bytes";
  const std::uint64_t used = StoreBytesInUse(package);
  // used is an exclusive end, so a package ending exactly at kSealOffset still leaves room.
  if (used > kSealOffset) {
    return "the package uses the store up to " + Hex(used) + ", into the seal's place at " + Hex(kSealOffset);
  }
  const auto place = package.store.subspan(kSealOffset, kSealSize);
  if (!std::all_of(place.begin(), place.end(), [](std::uint8_t b) { return b == 0; })) {
    return "the store's last 64 bytes, the seal's place at " + Hex(kSealOffset) + ", are not zero";
  }
  return std::nullopt;
}

SealCheck CheckSeal(const Package& package) {
  if (package.store.size() != kStoreSize) return {SealState::Absent, "the store has no place for a seal"};
  const SealFields fields = ReadSealFields(package.store.subspan(kSealOffset).first<kSealSize>());
  // The text alone decides that a seal is present, and only then is the digest computed.
  if (fields.magic) {
    if (fields.format != kSealFormat) {
      return {SealState::Damaged, "a seal of format " + std::to_string(fields.format) + ", which this program does not read"};
    }
    if (!fields.reservedZero) return {SealState::Damaged, "the seal's reserved bytes are not zero"};
    if (SealDigest(package.store, package.infoBytes, package.marker) != fields.digest) {
      return {SealState::Damaged, "the package does not match its seal"};
    }
    return {SealState::Sealed, "the package matches its seal"};
  }
  if (fields.allZero) return {SealState::Absent, "no seal"};
  // Nonzero bytes that the package itself uses are its data, not a damaged seal.
  if (StoreBytesInUse(package) > kSealOffset) return {SealState::Absent, "no seal: the package uses the seal's place"};
  return {SealState::Damaged, "the seal's place holds neither a seal nor zeros"};
}

}  // namespace discprog
