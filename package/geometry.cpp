#include "package/geometry.h"

#include <cstddef>
#include <cstdint>

#include "package/demo_image.h"
#include "package/families.h"

namespace discprog {
namespace {

bool Fits(std::uint64_t offset, std::uint64_t length, std::size_t size) {
  return offset + length <= size;
}

}  // namespace

bool PackageFitsTransfer(const Package& package) {
  const ModelFamily* family = FamilyOfModel(package.info.TargetModelText());
  if (family == nullptr) return true;
  const RunTimeValues& v = package.values;
  const std::size_t store = package.store.size();
  const std::size_t source = family->recordImage && package.packageMode == kRecordPackage
                                 ? package.unpackBuffer.size()
                                 : store;
  const std::uint64_t idBytes = std::uint64_t{v.udataPos} + kUdataIdOffset;
  if (family->sendsIdBytes && v.writeIdBytes && !Fits(idBytes, 6, store)) return false;
  if (family->ownSequence) {
    if (v.writeChunk == 0 || v.writeChunk > 0xFFFF) return false;
    const std::uint64_t blocks = v.writeLength / v.writeChunk;
    return Fits(v.writeChunk, 0, store) && Fits(v.writeBase, blocks * v.writeChunk, store);
  }
  if (family->udataWrite && (package.info.packageFlags & kFlagUdataWrite) != 0 &&
      !Fits(v.udataPos, kUdataSize, store)) {
    return false;
  }
  return Fits(family->tailEnd, 0, source) && Fits(v.writeBase, family->mainLength, source);
}

}  // namespace discprog
