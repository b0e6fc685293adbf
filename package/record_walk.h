// Firmware records of a record package: the 48-byte header, the selection of a record by the
// drive's key and the walk over the store.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace discprog {

namespace record_offset {
inline constexpr std::size_t kRecordMarker = 0x00;  // 14 bytes, not read by the walk
inline constexpr std::size_t kSelectField = 0x0E;   // bytes 0, 2, 4 compared with the key
inline constexpr std::size_t kUnpackedSize = 0x14;
inline constexpr std::size_t kUnpackedCheck = 0x18;
inline constexpr std::size_t kPackedSize = 0x1A;
inline constexpr std::size_t kPackedCheck = 0x1E;
inline constexpr std::size_t kVersionField = 0x20;  // 16 bytes: 0xA3, then the inverted text
inline constexpr std::size_t kHeaderSize = 48;
}  // namespace record_offset

inline constexpr std::uint8_t kVersionMark = 0xA3;

// The walk state. One instance is shared by the walk and by the decoder, which reads
// recordStored, dataPos, packedLeft and unpackLength of the record the last call selected.
class RecordWalk {
 public:
  explicit RecordWalk(std::span<const std::uint8_t> store) : store_(store) {}

  // Reads the header at recordOffset (at 0 when restart is 1), makes it the current record,
  // moves recordOffset behind it and returns 1 when its selection bytes equal selectionKey.
  // A header or data that would pass the store's end are not read: the call returns 0 and
  // sets pastStoreEnd, which ends any walk.
  std::uint8_t SelectNextRecord(std::uint8_t restart);

  // Sets selectionKey and walks from the first record until one matches (true) or, after a
  // record that does not match, recordOffset is no longer below writeLength (false).
  bool Walk(const std::array<std::uint8_t, 3>& key, std::uint32_t writeLength);

  // The current record's version number: the inverted characters 2 and 3 of its version text
  // as decimal digits, modulo 256. Bytes beyond the store read as 0.
  std::uint8_t RecordVersionNumber() const;
  // The current record's version text: its four characters, inverted back. Bytes beyond the
  // store read as 0.
  std::array<std::uint8_t, 4> RecordVersionText() const;

  std::span<const std::uint8_t> store() const { return store_; }

  std::array<std::uint8_t, 3> selectionKey{};
  std::uint32_t recordOffset = 0;
  std::uint32_t selectPos = 0;
  bool recordStored = false;
  std::uint32_t unpackLength = 0;
  std::uint32_t packedLeft = 0;
  std::uint32_t dataPos = 0;
  std::uint32_t versionPos = 0;
  bool pastStoreEnd = false;

 private:
  std::span<const std::uint8_t> store_;
};

}  // namespace discprog
