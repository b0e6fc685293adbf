// The synthetic firmware image that the default build carries: deterministic, firmware-like
// (code-like runs, tables, repeats, erased flash), never a real drive's firmware.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "package/word_sum.h"

namespace discprog {

// Where an image names itself: the model code (8 characters) and the revision (4 characters)
// that a drive reports once it runs this image.
inline constexpr std::size_t kImageModelOffset = 0x20;
inline constexpr std::size_t kImageRevisionOffset = 0x30;
// Identification bytes inside the Udata block: three pairs of a byte and its complement.
inline constexpr std::size_t kUdataIdOffset = 0x3FA;
inline constexpr std::size_t kUdataSize = 4096;

struct DemoImageOptions {
  std::size_t size = 0x100000;
  std::size_t udataOffset = 0xF8000;
  std::string_view model = "FKY-485-";
  std::string_view revision = "1.01";
  std::array<std::uint8_t, 3> idBytes{0x5A, 0x3C, 0x96};  // each followed by its complement
  std::uint32_t seed = 0x4E564B31;
};

// Builds the image; its 16-bit big-endian word sum over the whole size is 0.
std::vector<std::uint8_t> MakeDemoImage(const DemoImageOptions& options = {});

}  // namespace discprog
