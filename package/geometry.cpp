/*
 * Checks the reads of a transfer in the order they occur and returns the first that would leave
 * its buffer. The tail and main parts read the unpack buffer when the family unpacks records and
 * the package is a record package, otherwise the store. The identification bytes, the Udata block
 * and family F's blocks are always checked against the store.
 */
#include "package/geometry.h"

#include <cstddef>
#include <cstdint>

#include "package/demo_image.h"

namespace discprog {
namespace {

using Part = GeometryFault::Part;

// A read of length bytes at offset, within a buffer of size bytes, or the fault it would be.
std::optional<GeometryFault> Read(Part part, std::uint64_t offset, std::uint64_t length, std::size_t size,
                                  bool fromUnpackBuffer = false) {
  // Both operands are 64-bit, so adding two 32-bit values cannot wrap. Example: offset 0x2FF000
  // plus length 0x2000 is 0x301000, past a 0x300000 store.
  if (offset + length <= size) return std::nullopt;
  return GeometryFault{part, offset, length, size, fromUnpackBuffer};
}

}  // namespace

std::optional<GeometryFault> TransferGeometryFault(const Package& package, const ModelFamily& family) {
  const RunTimeValues& v = package.values;
  const std::size_t store = package.store.size();
  const bool unpacked = family.recordImage && package.packageMode == kRecordPackage;
  const std::size_t source = unpacked ? package.unpackBuffer.size() : store;
  if (family.sendsIdBytes && v.writeIdBytes) {
    if (auto fault = Read(Part::IdBytes, std::uint64_t{v.udataPos} + kUdataIdOffset, 6, store)) return fault;
  }
  if (family.ownSequence) {
    // A zero chunk is rejected here, before it would divide below.
    if (v.writeChunk == 0 || v.writeChunk > 0xFFFF || v.writeChunk > store) {
      return GeometryFault{Part::ChunkSize, 0, v.writeChunk, 0xFFFF, false};
    }
    // Only whole chunks are read: length 0x5000 with chunk 0x2000 gives 2 blocks, 0x4000 bytes.
    const std::uint64_t blocks = v.writeLength / v.writeChunk;
    return Read(Part::Blocks, v.writeBase, blocks * v.writeChunk, store);
  }
  if (family.udataWrite && (package.info.packageFlags & kFlagUdataWrite) != 0) {
    if (auto fault = Read(Part::Udata, v.udataPos, kUdataSize, store)) return fault;
  }
  // A tailEnd of 0 means the family has no tail part.
  if (family.tailEnd != 0) {
    if (auto fault = Read(Part::Tail, family.tailStart, family.tailEnd - family.tailStart, source, unpacked)) {
      return fault;
    }
  }
  return Read(Part::Main, v.writeBase, family.mainLength, source, unpacked);
}

bool PackageFitsTransfer(const Package& package) {
  const ModelFamily* family = FamilyOfModel(package.info.TargetModelText());
  return family == nullptr || !TransferGeometryFault(package, *family);
}

}  // namespace discprog
