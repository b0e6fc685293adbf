/*
 * Finds the places in a PE image that an Authenticode signature touches, and takes such a
 * signature off. ReadPeSignature follows the DOS header's pointer to the PE header and picks where
 * the data directories start from the optional header's magic, then returns offsets.
 * StripPeSignature uses those offsets to cut the file and zero the directory entry and checksum.
 */
#include "tools/pe_file.h"

#include <algorithm>

namespace discprog::tool {
namespace {

std::uint32_t Le32(std::span<const std::uint8_t> file, std::size_t at) {
  return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 | std::uint32_t{file[at + 2]} << 16 |
         std::uint32_t{file[at + 3]} << 24;
}
std::uint16_t Le16(std::span<const std::uint8_t> file, std::size_t at) {
  return static_cast<std::uint16_t>(file[at] | file[at + 1] << 8);
}

}  // namespace

std::optional<PeSignatureInfo> ReadPeSignature(std::span<const std::uint8_t> file) {
  if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') return std::nullopt;
  // The PE header's offset comes from the DOS header field at 0x3C.
  const std::size_t pe = Le32(file, 0x3C);
  // The 4-byte signature, the 20-byte file header and the 2-byte magic must lie inside the file;
  // testing pe first keeps the subtraction from wrapping.
  if (pe > file.size() || file.size() - pe < 24 + 2) return std::nullopt;
  if (file[pe] != 'P' || file[pe + 1] != 'E' || file[pe + 2] != 0 || file[pe + 3] != 0) return std::nullopt;
  const std::size_t optional = pe + 24;
  const std::uint16_t magic = Le16(file, optional);
  std::size_t directories = 0;
  if (magic == 0x10B) {
    directories = optional + 96;  // PE32
  } else if (magic == 0x20B) {
    directories = optional + 112;  // PE32+
  } else {
    return std::nullopt;
  }
  // The number of data directories is the field just before the first directory.
  const std::size_t count = Le32(file, directories - 4);
  // Entry 4 needs at least five directories, with its 8 bytes inside the file.
  if (count < 5 || directories + 5 * 8 > file.size()) return std::nullopt;
  PeSignatureInfo info;
  // The checksum sits at offset 64 of the optional header in both PE32 and PE32+.
  info.checksum = optional + 64;
  info.directoryEntry = directories + 4 * 8;
  info.tableOffset = Le32(file, info.directoryEntry);
  info.tableSize = Le32(file, info.directoryEntry + 4);
  return info;
}

bool StripPeSignature(std::vector<std::uint8_t>& file) {
  const auto info = ReadPeSignature(file);
  if (!info) return false;
  // An unsigned file has nothing to strip and counts as success.
  if (info->tableSize == 0) return true;
  // The sum is taken in 64 bits so a large offset plus size cannot wrap around to equal the file
  // size.
  if (std::uint64_t{info->tableOffset} + info->tableSize != file.size()) return false;
  file.resize(info->tableOffset);
  std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(info->directoryEntry), 8, std::uint8_t{0});
  std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(info->checksum), 4, std::uint8_t{0});
  return true;
}

}  // namespace discprog::tool
