/*
 * Builds the synthetic image: a seeded xorshift generator fills 256-byte segments with code-like
 * bytes, repeats of earlier segments, ascending tables or erased flash, then MakeDemoImage writes
 * the header, the Udata block and the last word over that body. The last word must come last,
 * since it is computed from the word sum of everything else.
 */
#include "package/demo_image.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace discprog {
namespace {

class XorShift32 {
 public:
  // A zero seed becomes 1, because a xorshift state of zero stays zero forever.
  explicit XorShift32(std::uint32_t seed) : state_(seed ? seed : 1u) {}
  std::uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Next() >> 24); }

 private:
  std::uint32_t state_;
};

void FillBody(std::span<std::uint8_t> body, XorShift32& rng) {
  constexpr std::size_t kSegment = 256;
  for (std::size_t at = 0; at < body.size(); at += kSegment) {
    const std::size_t n = std::min(kSegment, body.size() - at);
    auto seg = body.subspan(at, n);
    const std::uint32_t kind = rng.Next() % 10;
    // The first segment is always fresh: the copy branch needs an earlier segment, and at /
    // kSegment of 0 would make its modulo a division by zero.
    if (kind < 3 || at < kSegment) {  // fresh code-like bytes from a small opcode set
      for (auto& b : seg) b = static_cast<std::uint8_t>((rng.Next() % 7 == 0) ? rng.Byte() : 0x40 + rng.Next() % 24);
    } else if (kind < 7) {  // an earlier segment again, a few bytes patched
      // back is 1 to 15 segments but never more than at, so the source lies inside the body; at
      // 768 the bound is min(15, 3) = 3, giving back 256, 512 or 768.
      const std::size_t back = kSegment * (1 + rng.Next() % std::min<std::size_t>(15, at / kSegment));
      std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(at - back), n, seg.begin());
      for (int k = 0; k < 4; ++k) seg[rng.Next() % n] = rng.Byte();
    } else if (kind < 8) {  // a table of ascending 16-bit values
      std::uint16_t v = static_cast<std::uint16_t>(rng.Next());
      for (std::size_t i = 0; i + 1 < n; i += 2) {
        seg[i] = static_cast<std::uint8_t>(v >> 8);
        seg[i + 1] = static_cast<std::uint8_t>(v);
        v = static_cast<std::uint16_t>(v + 3);
      }
    } else {  // erased flash
      std::fill(seg.begin(), seg.end(), std::uint8_t{0xFF});
    }
  }
}

}  // namespace

std::vector<std::uint8_t> MakeDemoImage(const DemoImageOptions& options) {
  // The Udata block must end before the last word, so the sum fix cannot overwrite identification
  // bytes.
  if (options.size < 0x1000 || options.size % 2 != 0 || options.udataOffset + kUdataSize > options.size - 2 ||
      options.udataOffset < 0x100 || options.model.size() != 8 || options.revision.size() != 4) {
    throw std::invalid_argument("demo image: bad geometry");
  }
  std::vector<std::uint8_t> image(options.size);
  XorShift32 rng(options.seed);
  FillBody(image, rng);

  // Header: a name, the model code and the revision.
  constexpr std::string_view kName = "DISCPROG DEMO FIRMWARE";
  // The first 0x40 bytes are cleared, so the name, the model at 0x20 and the revision at 0x30 sit
  // on zero padding.
  std::fill_n(image.begin(), 0x40, std::uint8_t{0});
  std::copy(kName.begin(), kName.end(), image.begin());
  std::copy(options.model.begin(), options.model.end(), image.begin() + kImageModelOffset);
  std::copy(options.revision.begin(), options.revision.end(), image.begin() + kImageRevisionOffset);

  // Udata block: a counting pattern and the identification pairs.
  auto udata = std::span(image).subspan(options.udataOffset, kUdataSize);
  for (std::size_t i = 0; i < udata.size(); ++i) udata[i] = static_cast<std::uint8_t>(i * 7 + 1);
  for (std::size_t k = 0; k < 3; ++k) {
    udata[kUdataIdOffset + 2 * k] = options.idBytes[k];
    udata[kUdataIdOffset + 2 * k + 1] = static_cast<std::uint8_t>(~options.idBytes[k]);
  }

  // The last word makes the word sum 0.
  image[options.size - 2] = 0;
  image[options.size - 1] = 0;
  // With the last word zeroed, a sum of 0x1234 gives a fix of 0xEDCC; a sum of 0 gives 0x10000,
  // which the cast cuts to 0.
  const auto fix = static_cast<std::uint16_t>(0x10000u - WordSum16(image));
  image[options.size - 2] = static_cast<std::uint8_t>(fix >> 8);
  image[options.size - 1] = static_cast<std::uint8_t>(fix);
  return image;
}

}  // namespace discprog
