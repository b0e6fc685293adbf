/*
 * Reads the three bytes that pick a drive's firmware record, either from a vendor INQUIRY reply or
 * from a vendor read. In both cases the bytes are copied out of the command's data buffer after
 * the command has run.
 */
#include "update/selection_key.h"

#include <cstddef>

#include "drive/scsi_codes.h"

namespace discprog {
namespace {

constexpr std::size_t kPairedKeyBytes[] = {36, 38, 40};
constexpr std::size_t kVendorKeyBytes[] = {122, 124, 126};
constexpr std::uint16_t kKeyIndex = 7;
constexpr std::uint32_t kKeyReadLength = 128;  // ignored by the command

// Copies the buffer bytes at the three given offsets, in order. The buffer is read as the last
// command left it.
SelectionKey KeyAt(const Command& command, const std::size_t (&bytes)[3]) {
  SelectionKey key{};
  for (std::size_t k = 0; k < key.size(); ++k) key[k] = command.request.dataBuffer[bytes[k]];
  return key;
}

SelectionKey VendorReadKey(Command& command) {
  command.VendorRead0F02(kKeyReadLength, kKeyIndex);
  return KeyAt(command, kVendorKeyBytes);
}

}  // namespace

SelectionKey ReadSelectionKey(Command& command, bool pairedId) {
  if (!pairedId) return VendorReadKey(command);
  command.Inquiry(96, scsi::kControlVendor);
  return KeyAt(command, kPairedKeyBytes);
}

SelectionKey ReadSelectionKeyInquiryFirst(Command& command, bool pairedId) {
  // Inquiry is evaluated first, so it is sent even when pairedId is false. A failed Inquiry falls
  // through to the vendor read.
  if (command.Inquiry(96, scsi::kControlVendor) && pairedId) return KeyAt(command, kPairedKeyBytes);
  return VendorReadKey(command);
}

}  // namespace discprog
