/*
 * Builds one firmware record: a header followed by the data bytes. The header holds the package
 * marker and the key bytes, each followed by its complement. It also holds big-endian sizes and
 * word-sum checks, and the inverted version text behind the version mark. VersionTextFits is
 * checked first, so the mark can only appear at the start of the field.
 */
#include "tools/record_builder.h"

#include <algorithm>
#include <stdexcept>

#include "package/bytes.h"
#include "package/layout.h"
#include "package/record_walk.h"
#include "package/word_sum.h"

namespace discprog::tool {

bool VersionTextFits(std::string_view version) {
  return version.size() == kVersionTextLength &&
         std::none_of(version.begin(), version.end(), [](char c) {
           // A character c is refused when ~c equals kVersionMark, because its stored byte would
           // read as the mark.
           return static_cast<std::uint8_t>(~static_cast<std::uint8_t>(c)) == kVersionMark;
         });
}

std::vector<std::uint8_t> MakeRecord(const std::array<std::uint8_t, 3>& key, std::span<const std::uint8_t> unpacked,
                                     std::span<const std::uint8_t> packed, bool stored, std::string_view version) {
  namespace o = record_offset;
  if (!VersionTextFits(version)) throw std::invalid_argument("record version text");
  // A stored record's packed bytes must match the unpacked ones in length and content.
  if (stored && !std::equal(unpacked.begin(), unpacked.end(), packed.begin(), packed.end())) {
    throw std::invalid_argument("a stored record's data are its unpacked bytes");
  }
  // A compressed stream as long as its input gets one zero byte appended. For example, 100
  // unpacked and 100 packed bytes give 101 data bytes, so the two sizes differ.
  const bool pad = !stored && packed.size() == unpacked.size();
  std::vector<std::uint8_t> record(o::kHeaderSize + packed.size() + (pad ? 1 : 0), 0);
  std::copy(packed.begin(), packed.end(), record.begin() + o::kHeaderSize);
  const std::span<std::uint8_t> header(record.data(), o::kHeaderSize);

  std::copy_n(kPackageMarkerText, kMarkerLength, header.begin() + o::kRecordMarker);
  for (std::size_t k = 0; k < 3; ++k) {
    header[o::kSelectField + 2 * k] = key[k];
    header[o::kSelectField + 2 * k + 1] = static_cast<std::uint8_t>(~key[k]);
  }
  PutBe32(header, o::kUnpackedSize, static_cast<std::uint32_t>(unpacked.size()));
  PutBe16(header, o::kUnpackedCheck, WordSum16(unpacked));
  // packedSize and packedCheck cover the data as placed, including any pad byte, not just packed.
  const auto data = std::span<const std::uint8_t>(record).subspan(o::kHeaderSize);
  PutBe32(header, o::kPackedSize, static_cast<std::uint32_t>(data.size()));
  PutBe16(header, o::kPackedCheck, WordSum16(data));
  // Sixteen bytes: the mark, four inverted version characters and eleven 0xFF bytes.
  std::fill_n(header.begin() + o::kVersionField, 16, std::uint8_t{0xFF});
  header[o::kVersionField] = kVersionMark;
  for (std::size_t i = 0; i < version.size(); ++i) {
    header[o::kVersionField + 1 + i] = static_cast<std::uint8_t>(~static_cast<std::uint8_t>(version[i]));
  }
  return record;
}

}  // namespace discprog::tool
