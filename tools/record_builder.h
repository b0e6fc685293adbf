// Firmware records as discprog-pack writes them: a 48-byte header and the record's data.
//
// Check values: unpackedCheck is the 16-bit big-endian word sum (WordSum16) of the unpacked
// bytes, packedCheck the same sum of the bytes as stored. The walk takes a record as stored when
// both sizes and both check values are equal, so a stored record (its data are the unpacked
// bytes) always reads as stored. A compressed record never gets a packedSize equal to its
// unpackedSize: when the stream comes out exactly as long as the data, one zero byte is appended
// to it (the decoder stops at unpackedSize and does not need it), so it can never read as stored.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace discprog::tool {

inline constexpr std::size_t kVersionTextLength = 4;

// Header and data of one record. packed: the data as they go into the store (for a stored
// record the unpacked bytes themselves). version: four characters, stored inverted behind 0xA3;
// the rest of the version field holds inverted NULs (0xFF). recordMarker is the package marker.
std::vector<std::uint8_t> MakeRecord(const std::array<std::uint8_t, 3>& key, std::span<const std::uint8_t> unpacked,
                                     std::span<const std::uint8_t> packed, bool stored, std::string_view version);

// True for four characters none of which reads as the 0xA3 mark once inverted (that is '\\').
bool VersionTextFits(std::string_view version);

}  // namespace discprog::tool
