// The firmware package as the program uses it: the store, the package information, the package
// kind, the run-time values, the record walk and the buffer that receives an unpacked record.
// It reads any byte span, so that tests and the package tool can run it on their own data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "package/layout.h"
#include "package/package_info.h"
#include "package/record_walk.h"
#include "package/sha256.h"

namespace discprog {

// Hands out zero-filled memory straight from the system and leaves it untouched when a vector
// value-initialises it: the pages of a large buffer cost memory only once something is written to
// them, so a raw package never pays for the 3 MiB unpack buffer it does not use.
template <class T>
struct ZeroPageAllocator {
  using value_type = T;
  ZeroPageAllocator() = default;
  template <class U>
  ZeroPageAllocator(const ZeroPageAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    void* memory = std::calloc(n, sizeof(T));
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, std::size_t) noexcept { std::free(memory); }
  // Value-initialisation: the memory is zero already.
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const ZeroPageAllocator<U>&) const noexcept { return true; }
};

using UnpackBuffer = std::vector<std::uint8_t, ZeroPageAllocator<std::uint8_t>>;

class Package {
 public:
  // store: the firmware store (the walk never reads beyond it); info: the 58 bytes behind it;
  // marker: the 14 characters a record package begins with.
  Package(std::span<const std::uint8_t> store, std::span<const std::uint8_t, kPackageInfoSize> info,
          std::span<const char, kMarkerLength> marker);

  // Over a whole block, as the program carries it.
  explicit Package(const EmbeddedBlock& block);

  // Decides the package kind from the store's first bytes (the main window does this once).
  void DetectMode() { packageMode = DetectPackageMode(store, marker); }

  // The SHA-256 of the store's first imageSize bytes (of the whole store when imageSize is
  // larger): the package's digest in the run report. Computed on the first call, not before:
  // a run that needs no digest does not pay for it.
  const Sha256Digest& ImageDigest() const;

  std::span<const std::uint8_t> store;
  std::span<const std::uint8_t, kPackageInfoSize> infoBytes;  // as the block holds them
  PackageInfo info;
  std::span<const char, kMarkerLength> marker;
  std::uint8_t packageMode = kRawImagePackage;
  RunTimeValues values;
  RecordWalk walk;
  UnpackBuffer unpackBuffer;  // kStoreSize bytes, zero until a record is unpacked

 private:
  struct Digest {
    std::size_t length;  // of the bytes it covers
    Sha256Digest digest;
  };
  mutable std::optional<Digest> imageDigest_;
};

}  // namespace discprog
