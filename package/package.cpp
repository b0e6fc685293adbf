#include "package/package.h"

namespace discprog {

Package::Package(std::span<const std::uint8_t> storeBytes,
                 std::span<const std::uint8_t, kPackageInfoSize> infoBytes,
                 std::span<const char, kMarkerLength> markerText)
    : store(storeBytes),
      info(ReadPackageInfo(infoBytes)),
      marker(markerText),
      walk(storeBytes),
      unpackBuffer(kStoreSize) {}

Package::Package(const EmbeddedBlock& block)
    : Package(std::span<const std::uint8_t>(block.firmwareStore),
              std::span<const std::uint8_t, kPackageInfoSize>(block.packageInfo),
              std::span<const char, kMarkerLength>(block.packageMarker, kMarkerLength)) {}

}  // namespace discprog
