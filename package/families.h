// The drive models this updater knows: the seven model families with the parameters of their
// WRITE BUFFER sequences, and the model lists that drive discovery and the version rule test.
// One table for the updater and the package tool alike.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace discprog {

// Image offsets and lengths of one family's transfer. Every family but F writes 8 KiB blocks
// with WRITE BUFFER mode 5: an optional tail part (control 0) and the main part (control 0x40)
// to the drive offsets from writeBase upwards.
struct ModelFamily {
  char letter;                               // 'A' .. 'G'
  std::span<const std::string_view> models;
  std::uint32_t checkLength;                 // bytes of an unpacked record checked; 0: none
  std::uint32_t mainLength;                  // main part; 0: family F (imageSize, chunkSize)
  std::uint32_t tailStart;                   // image offset of the tail part
  std::uint32_t tailEnd;                     // its end; 0: no tail part
  bool countedTail;                          // tail sent by count, last block short (family E)
  bool recordImage;                          // a record package unpacks the drive's record
  bool sendsIdBytes;                         // sends the Udata identification bytes
  bool udataWrite;                           // may write the whole Udata block (family G)
  bool ownSequence;                          // the mode 1 / 6 / 7 download (family F)
  bool progressFromZero;                     // sets the progress position to 0 first (family D)
};

inline constexpr std::uint32_t kFamilyBlockSize = 0x2000;

// The family whose list holds the model (lists tested in order A..G), or nothing.
const ModelFamily* FamilyOfModel(std::string_view model);

// The family named by its letter (either case), or nothing.
const ModelFamily* FamilyByLetter(std::string_view letter);

// All seven, in the order their lists are tested.
std::span<const ModelFamily> ModelFamilies();

// Image bytes the family's transfer reads from its image source, counted from offset 0.
std::uint32_t TransferExtent(const ModelFamily& family, std::uint32_t imageBase,
                             std::uint32_t imageSize);

// Target models whose drives report safe mode ("SAFE" at INQUIRY bytes 20-23) instead of boot
// mode ("BOOT" at 32-35).
bool IsSafeModeModel(std::string_view model);
// Target models whose drives must also report the package's model code.
bool IsModelCheckModel(std::string_view model);
// Target models whose version numbers have a hundreds digit.
bool IsThreeDigitModel(std::string_view model);

}  // namespace discprog
