// The few places of a Windows program file (PE) that an Authenticode signature touches: the
// certificate table (data directory 4, at the file's end) and the header checksum.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace discprog::tool {

struct PeSignatureInfo {
  std::size_t directoryEntry = 0;  // file offset of the certificate table's directory entry
  std::size_t checksum = 0;        // file offset of the optional header's checksum
  std::uint32_t tableOffset = 0;   // the certificate table: file offset and size; 0 when unsigned
  std::uint32_t tableSize = 0;
};

// The signature's places, or nothing when the file is no PE program.
std::optional<PeSignatureInfo> ReadPeSignature(std::span<const std::uint8_t> file);

// Takes an Authenticode signature off: the certificate table at the end is cut, its directory
// entry and the checksum are zeroed. False when the table does not end the file.
bool StripPeSignature(std::vector<std::uint8_t>& file);

}  // namespace discprog::tool
