// The one SCSI request of the drive-access layer: the pass-through block, the ASPI block, the
// data buffer both of them point at and the sense copy of the last request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "drive/aspi_srb.h"

namespace discprog {

inline constexpr std::size_t kDataBufferSize = 65536;
inline constexpr std::size_t kSenseLength = 18;
inline constexpr std::uint8_t kCdbLength = 12;

// Direction codes of the pass-through block (DataIn).
inline constexpr std::uint8_t kSptiDataOut = 0;
inline constexpr std::uint8_t kSptiDataIn = 1;
inline constexpr std::uint8_t kSptiDataNone = 2;

// The pass-through request in this layer's own terms: what a command and PrepareRequest fill
// in, and where the port puts the SCSI status and the sense bytes. The platform port turns it
// into the system's own request structure.
struct SptiBlock {
  std::uint8_t ScsiStatus = 0;       // written by the port: 0 = GOOD
  std::uint8_t CdbLength = 0;
  std::uint8_t SenseInfoLength = 0;  // sense bytes the port may write into SenseInfo
  std::uint8_t DataIn = 0;           // kSptiDataOut, kSptiDataIn or kSptiDataNone
  // The bytes to move; after a data-in call the port puts here how many arrived (SG_IO: the
  // length less the residue; Windows: what the system reports). A port that cannot tell leaves
  // it as it was.
  std::uint32_t DataTransferLength = 0;
  std::uint32_t TimeOutValue = 0;    // seconds
  std::uint8_t* DataBuffer = nullptr;
  std::array<std::uint8_t, 16> Cdb{};
  std::array<std::uint8_t, kSenseLength> SenseInfo{};
};

struct ScsiRequest {
  SptiBlock sptiBlock;
  aspi::SRB_ExecSCSICmd aspiSrb{};
  std::array<std::uint8_t, kDataBufferSize> dataBuffer{};
  std::array<std::uint8_t, kSenseLength> senseData{};
  // How many bytes the last data-in command received; the rest of the part of dataBuffer that
  // it could have filled is zero. 0 after a failed command: its data is no answer.
  std::uint32_t received = 0;
};

}  // namespace discprog
