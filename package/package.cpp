/*
 * Builds a Package over a store, its information bytes and marker, and computes the image digest
 * on demand, caching it with the length it covered.
 */
#include "package/package.h"

#include <algorithm>

namespace discprog {

Package::Package(std::span<const std::uint8_t> storeBytes,
                 std::span<const std::uint8_t, kPackageInfoSize> infoSpan,
                 std::span<const char, kMarkerLength> markerText)
    : store(storeBytes),
      infoBytes(infoSpan),
      info(ReadPackageInfo(infoSpan)),
      marker(markerText),
      walk(storeBytes),
      unpackBuffer(kStoreSize) {}

Package::Package(const EmbeddedBlock& block)
    : Package(std::span<const std::uint8_t>(block.firmwareStore),
              std::span<const std::uint8_t, kPackageInfoSize>(block.packageInfo),
              std::span<const char, kMarkerLength>(block.packageMarker, kMarkerLength)) {}

const Sha256Digest& Package::ImageDigest() const {
  // Clamps to the store: imageSize 10 over an 8-byte store hashes 8 bytes.
  const std::size_t length = std::min<std::size_t>(info.imageSize, store.size());
  // Rehashes when the cached length differs, since info is public and imageSize may change after
  // the first call.
  if (!imageDigest_ || imageDigest_->length != length) imageDigest_ = Digest{length, Sha256(store.first(length))};
  return imageDigest_->digest;
}

}  // namespace discprog
