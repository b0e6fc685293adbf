/*
 * Walks the store as a chain of records, each a 48-byte header followed by packedLeft data bytes,
 * so the next header lies at dataPos + packedLeft. SelectNextRecord loads one header into the
 * public fields the decoder reads, and Walk repeats it from offset 0 until the selection bytes
 * match.
 */
#include "package/record_walk.h"

#include "package/bytes.h"

namespace discprog {

std::uint8_t RecordWalk::SelectNextRecord(std::uint8_t restart) {
  namespace o = record_offset;
  if (restart == 1) recordOffset = 0;
  pastStoreEnd = false;
  const std::uint64_t h = recordOffset;
  // h is 64-bit, so this sum cannot wrap even when recordOffset is near 0xFFFFFFFF.
  if (h + o::kHeaderSize > store_.size()) {
    pastStoreEnd = true;
    return 0;
  }
  const auto header = store_.subspan(static_cast<std::size_t>(h), o::kHeaderSize);
  const auto base = static_cast<std::uint32_t>(h);

  dataPos = base + static_cast<std::uint32_t>(o::kHeaderSize);
  unpackLength = GetBe32(header, o::kUnpackedSize);
  packedLeft = GetBe32(header, o::kPackedSize);
  recordStored = unpackLength == packedLeft &&
                 GetBe16(header, o::kUnpackedCheck) == GetBe16(header, o::kPackedCheck);

  versionPos = base + static_cast<std::uint32_t>(o::kVersionField);
  // Scans from byte 47 down to 0x20 and stops at the highest 0xA3, so versionPos points just past
  // the last mark; with no mark it stays at 0x20.
  for (std::size_t p = o::kHeaderSize; p-- > o::kVersionField;) {
    if (header[p] == kVersionMark) {
      versionPos = base + static_cast<std::uint32_t>(p + 1);
      break;
    }
  }
  selectPos = base + static_cast<std::uint32_t>(o::kSelectField);
  // recordOffset moves before the data check below, so a record whose data pass the store's end
  // still leaves recordOffset behind it.
  recordOffset = dataPos + packedLeft;  // 32-bit arithmetic, as the header says

  if (h + o::kHeaderSize + packedLeft > store_.size()) {
    pastStoreEnd = true;
    return 0;
  }
  // Header bytes 0x0E, 0x10 and 0x12 are compared; the bytes between them are ignored.
  const bool match = header[o::kSelectField] == selectionKey[0] &&
                     header[o::kSelectField + 2] == selectionKey[1] &&
                     header[o::kSelectField + 4] == selectionKey[2];
  return match ? 1 : 0;
}

bool RecordWalk::Walk(const std::array<std::uint8_t, 3>& key, std::uint32_t writeLength) {
  selectionKey = key;
  std::uint8_t found = SelectNextRecord(1);
  while (found != 1) {
    // Checked only after a non-matching record, so a match at offset 0 returns true whatever
    // writeLength is.
    if (pastStoreEnd || recordOffset >= writeLength) return false;
    found = SelectNextRecord(0);
  }
  return true;
}

std::uint8_t RecordWalk::RecordVersionNumber() const {
  auto inverted = [&](std::uint64_t pos) -> unsigned {
    const std::uint8_t stored = pos < store_.size() ? store_[static_cast<std::size_t>(pos)] : 0;
    return static_cast<std::uint8_t>(~stored);
  };
  const unsigned c2 = inverted(std::uint64_t{versionPos} + 2);
  const unsigned c3 = inverted(std::uint64_t{versionPos} + 3);
  // Inverted bytes '0' and '5' give 0 * 10 + 5 = 5.
  return static_cast<std::uint8_t>((c2 - 0x30u) * 10u + (c3 - 0x30u));
}

std::array<std::uint8_t, 4> RecordWalk::RecordVersionText() const {
  std::array<std::uint8_t, 4> text{};
  for (std::size_t k = 0; k < text.size(); ++k) {
    const std::uint64_t pos = std::uint64_t{versionPos} + k;
    if (pos < store_.size()) text[k] = static_cast<std::uint8_t>(~store_[static_cast<std::size_t>(pos)]);
  }
  return text;
}

}  // namespace discprog
