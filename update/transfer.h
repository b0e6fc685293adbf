// One family's way of writing the image: the record image and its check, the identification
// bytes, the tail, counted tail and main parts in 8 KiB blocks, the Udata write, and family F's
// mode 1 / 6 / 7 download. Every failure ends the sequence before another command is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "drive/command.h"
#include "package/families.h"
#include "package/lh4/zipunzip.h"
#include "package/package.h"
#include "update/procedure.h"
#include "update/user.h"

namespace discprog {

// Copies len bytes from src + index to dst and writes a 0 byte behind them. Nothing is copied
// (false) when the bytes lie outside src or dst cannot hold len + 1 bytes.
bool CopyBytes(std::span<const std::uint8_t> src, std::uint32_t index, std::uint32_t len,
               std::span<std::uint8_t> dst);

// Where the offset bytes of the identification write come from.
enum class IdOffsetSource { SelectionBytes, IdentificationBytes };

class FamilyTransfer {
 public:
  FamilyTransfer(Command& command, Package& package, Zipunzip& zipunzip,
                 const Discovery& discovery, UpdateUser& user);

  // The whole sequence of the family; nothing when the image is in the drive.
  std::optional<UpdateEnd> Run(const ModelFamily& family);

  // Picks, unpacks and checks the drive's record (record packages only).
  std::optional<UpdateEnd> PrepareRecordImage(std::uint32_t checkLength);
  // Sends the six identification bytes of the Udata block; its result is not looked at.
  void WriteIdentificationBytes(IdOffsetSource source);

 private:
  void CommonStart(const ModelFamily& family);
  std::optional<UpdateEnd> TailPart(std::uint32_t start, std::uint32_t end);
  std::optional<UpdateEnd> CountedTailPart(std::uint32_t start, std::uint32_t length);
  std::optional<UpdateEnd> MainPart(std::uint32_t length);
  std::optional<UpdateEnd> UdataWrite();
  std::optional<UpdateEnd> FamilyF();
  // Copies a block of the image source into the data buffer and sends it with mode 5.
  bool SendBlock(std::uint32_t sourceOffset, std::uint32_t driveOffset, std::uint32_t length,
                 std::uint8_t control);

  Command& command_;
  Package& package_;
  Zipunzip& zipunzip_;
  const Discovery& discovery_;
  UpdateUser& user_;
  std::span<const std::uint8_t> source_;  // the image source of the running sequence
};

}  // namespace discprog
