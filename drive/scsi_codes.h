// The SCSI vocabulary shared by the drive layer, the update procedure and the simulated drive:
// opcodes, WRITE BUFFER modes, the control-byte values the updater uses, and sense keys.
#pragma once

#include <cstdint>

namespace discprog::scsi {

// Opcodes (CDB byte 0).
inline constexpr std::uint8_t kOpTestUnitReady = 0x00;
inline constexpr std::uint8_t kOpInquiry = 0x12;
inline constexpr std::uint8_t kOpStartStopUnit = 0x1B;
inline constexpr std::uint8_t kOpWriteBuffer = 0x3B;
inline constexpr std::uint8_t kOpVendor = 0xF3;  // sub-command in bytes 1 and 2

// WRITE BUFFER modes (CDB byte 1).
inline constexpr std::uint8_t kModeVendor = 1;             // vendor specific: starts a download
inline constexpr std::uint8_t kModeDownloadSave = 5;       // download microcode and save
inline constexpr std::uint8_t kModeDownloadOffsets = 6;    // download microcode with offsets
inline constexpr std::uint8_t kModeDownloadOffsetsSave = 7;  // ... with offsets and save

// Control bytes (INQUIRY byte 5, WRITE BUFFER byte 9): the two vendor-specific bits.
inline constexpr std::uint8_t kControlPlain = 0x00;   // tail part; plain INQUIRY
inline constexpr std::uint8_t kControlMain = 0x40;    // main part; the pre-sequence download
inline constexpr std::uint8_t kControlFlagged = 0x80; // family F's image with packageFlags bit 0
inline constexpr std::uint8_t kControlVendor = 0xC0;  // vendor INQUIRY; identification write

// START STOP UNIT byte 4: LoEj set, Start clear.
inline constexpr std::uint8_t kEjectTray = 2;

// Sense byte 2 as the readiness wait compares it (sense key, no flag bits).
inline constexpr std::uint8_t kSenseUnitAttention = 6;

}  // namespace discprog::scsi
