// The updater's model families as the package tool needs them: which models belong to each,
// the length the updater checksums in an unpacked record, and the image bytes the family's
// transfer reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace discprog::tool {

struct Family {
  char letter;                             // 'A' .. 'G'
  std::span<const std::string_view> models;
  std::uint32_t checkLength;               // 0: the family never checksums an image
  std::uint32_t mainLength;                // the main part's length (0: family F, imageSize)
  std::uint32_t tailEnd;                   // image offset where the tail part ends (0: none)
  bool recordImage;                        // unpacks a record in a record package
  bool sendsIdBytes;                       // sends the Udata identification bytes
};

// The family whose list holds the model (lists tested in order A..G), or nothing.
const Family* FamilyOfModel(std::string_view model);

// The family named by its letter (either case), or nothing.
const Family* FamilyByLetter(std::string_view letter);

// Image bytes the family's transfer reads from the image source, from offset 0.
std::uint32_t TransferExtent(const Family& family, std::uint32_t imageBase, std::uint32_t imageSize);

}  // namespace discprog::tool
