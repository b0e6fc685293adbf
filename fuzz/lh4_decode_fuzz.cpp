// Decodes arbitrary bytes as a compressed record of an arbitrary size: the decoder must stay
// inside its tables, node arrays and the unpack buffer, and must always end. The first three
// bytes choose the record size and where it starts in the store; the rest is the store.
// The encoder's output for the same bytes must decode back to them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <span>
#include <vector>

#include "fuzz/discard.h"
#include "package/layout.h"
#include "package/lh4/encoder.h"
#include "package/lh4/zipunzip.h"
#include "package/record_walk.h"

namespace {

using discprog::fuzz::Discard;

// Most inputs get records of up to 16 KiB; one in 128 comes near the 3 MiB of the buffer (a
// slow run) and 15 in 128 go past it.
std::uint32_t RecordSize(std::uint8_t a, std::uint8_t b) {
  const std::uint32_t small = ((std::uint32_t{a} << 8) | b) & 0x3FFF;
  const auto buffer = static_cast<std::uint32_t>(discprog::kStoreSize);
  if ((a & 0xE0) == 0xE0) return (b & 0x0F) == 0x0F ? buffer - small : buffer + small;
  return small;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static std::vector<std::uint8_t> unpackBuffer(discprog::kStoreSize);
  static discprog::Zipunzip zipunzip(Discard(), Discard());  // tables persist, as in the program

  const std::span<const std::uint8_t> store(data + 3, size - 3);
  discprog::RecordWalk walk(store);
  walk.recordStored = (data[2] & 0x80) != 0 && (data[2] & 0x40) != 0;
  walk.unpackLength = RecordSize(data[0], data[1]);
  walk.dataPos = data[2] & 0x3F;  // may lie past the store's end
  walk.packedLeft = static_cast<std::uint32_t>(store.size());
  if ((data[2] & 0x80) != 0 && !walk.recordStored) walk.packedLeft += 0x40;  // claims more data
  zipunzip.UnpackRecord(walk, unpackBuffer);

  // Round trip through the encoder on small inputs.
  if (store.size() <= 4096 && (data[2] & 0x40) != 0 && (data[2] & 0x80) == 0) {
    const auto packed = discprog::lh4::Encode(store);
    discprog::RecordWalk again(packed);
    again.unpackLength = static_cast<std::uint32_t>(store.size());
    again.packedLeft = static_cast<std::uint32_t>(packed.size());
    std::vector<std::uint8_t> out(store.size());
    if (!zipunzip.UnpackRecord(again, out) ||
        (!store.empty() && std::memcmp(out.data(), store.data(), store.size()) != 0)) {
      __builtin_trap();
    }
  }
  return 0;
}
