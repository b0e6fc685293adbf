// The package's write geometry against the buffers that the transfer reads: one check for the
// updater and the package tool.
#pragma once

#include <cstdint>
#include <optional>

#include "package/families.h"
#include "package/package.h"

namespace discprog {

// The first read of the transfer that would fall outside its buffer.
struct GeometryFault {
  enum class Part {
    IdBytes,    // the six identification bytes behind the Udata offset (store)
    ChunkSize,  // family F's block size: 1 to 0xFFFF bytes (limit 0xFFFF)
    Blocks,     // family F's whole blocks from the image base (store)
    Udata,      // the 4096-byte Udata block (store)
    Tail,       // the family's tail part (image source)
    Main,       // the family's main part from the image base (image source)
  };
  Part part;
  std::uint64_t offset = 0;  // where the read starts
  std::uint64_t length = 0;  // how many bytes it reads
  std::uint64_t limit = 0;   // the size of the buffer it reads
  bool fromUnpackBuffer = false;  // the image source is the unpack buffer, not the store
};

// Whether the package can be written by the given family without reading outside the store,
// the unpack buffer or the data buffer; the first read that cannot, or nothing.
std::optional<GeometryFault> TransferGeometryFault(const Package& package, const ModelFamily& family);

// The same for the family of the package's model. A model in no family passes (the dispatch
// reports it).
bool PackageFitsTransfer(const Package& package);

}  // namespace discprog
