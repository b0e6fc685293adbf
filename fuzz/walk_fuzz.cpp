// The record walk over arbitrary store contents: it must never read outside the store and must
// always end. The first 7 input bytes are the bound and the key, the rest is the store, copied
// into a buffer of exactly its size so that the sanitizer sees every stray read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "package/bytes.h"
#include "package/record_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  const std::span<const std::uint8_t> input(data, size);
  const std::uint32_t writeLength = discprog::GetBe32(input, 0);
  const std::array<std::uint8_t, 3> key{data[4], data[5], data[6]};
  const std::vector<std::uint8_t> store(data + 7, data + size);
  discprog::RecordWalk walk(store);
  if (walk.Walk(key, writeLength)) {
    volatile std::uint8_t version = walk.RecordVersionNumber();
    (void)version;
    if (walk.dataPos + std::uint64_t{walk.packedLeft} > store.size()) __builtin_trap();
  }
  // Continue past a match as the update procedure's own walk would.
  for (int i = 0; i < 4 && !walk.pastStoreEnd; ++i) walk.SelectNextRecord(0);
  return 0;
}
