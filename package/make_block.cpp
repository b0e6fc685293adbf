// Build step: writes the package block of the default build (locator, store with the demo
// image, the shipped package information, packageMode 1, the marker) as one binary file that
// the assembler embeds in the program's data section.
#include <cstdio>
#include <cstring>
#include <memory>

#include "package/demo_image.h"
#include "package/layout.h"
#include "package/package_info.h"

int main(int argc, char** argv) {
  using namespace discprog;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_block OUT\n");
    return 2;
  }
  auto block = std::make_unique<EmbeddedBlock>();
  std::memset(block.get(), 0, sizeof(EmbeddedBlock));
  std::memcpy(block->storeLocator, kStoreLocator.data(), kStoreLocator.size());
  const PackageInfo info = ShippedPackageInfo();
  DemoImageOptions options;
  options.size = info.imageSize;
  options.udataOffset = info.udataOffset;
  const auto image = MakeDemoImage(options);
  std::memcpy(block->firmwareStore, image.data(), image.size());
  WritePackageInfo(info, std::span<std::uint8_t, kPackageInfoSize>(block->packageInfo));
  block->programVariables[kProgramVariablesSize - 1] = kRawImagePackage;
  std::memcpy(block->packageMarker, kPackageMarkerText, sizeof kPackageMarkerText);

  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  const bool ok = std::fwrite(block.get(), sizeof(EmbeddedBlock), 1, out) == 1;
  return (std::fclose(out) == 0 && ok) ? 0 : 1;
}
