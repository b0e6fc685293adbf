// The firmware package as the program uses it: the store, the package information, the package
// kind, the run-time values, the record walk and the buffer that receives an unpacked record.
// It reads any byte span, so that tests and the package tool can run it on their own data.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "package/layout.h"
#include "package/package_info.h"
#include "package/record_walk.h"

namespace discprog {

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

  std::span<const std::uint8_t> store;
  PackageInfo info;
  std::span<const char, kMarkerLength> marker;
  std::uint8_t packageMode = kRawImagePackage;
  RunTimeValues values;
  RecordWalk walk;
  std::vector<std::uint8_t> unpackBuffer;  // kStoreSize bytes
};

}  // namespace discprog
