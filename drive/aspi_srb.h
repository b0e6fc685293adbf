// The ASPI request blocks (packed, as ASPI for Win32 lays them out), written from the behaviour
// the updater needs. The drive-access layer and the simulated drive library share this one
// definition. Pointer fields take the platform's pointer size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace discprog::aspi {

// Commands.
inline constexpr std::uint8_t SC_HA_INQUIRY = 0x00;
inline constexpr std::uint8_t SC_GET_DEV_TYPE = 0x01;
inline constexpr std::uint8_t SC_EXEC_SCSI_CMD = 0x02;
inline constexpr std::uint8_t SC_GETSET_TIMEOUTS = 0x08;

// Status values.
inline constexpr std::uint8_t SS_PENDING = 0x00;
inline constexpr std::uint8_t SS_COMP = 0x01;
inline constexpr std::uint8_t SS_ABORTED = 0x02;
inline constexpr std::uint8_t SS_ERR = 0x04;
inline constexpr std::uint8_t SS_INVALID_CMD = 0x80;
inline constexpr std::uint8_t SS_INVALID_HA = 0x81;
inline constexpr std::uint8_t SS_NO_DEVICE = 0x82;

// Flags.
inline constexpr std::uint8_t SRB_DIR_IN = 0x08;
inline constexpr std::uint8_t SRB_DIR_OUT = 0x10;

inline constexpr std::size_t SENSE_LEN = 14;

#pragma pack(push, 1)

struct SRB_Header {
  std::uint8_t SRB_Cmd;
  std::uint8_t SRB_Status;
  std::uint8_t SRB_HaId;
  std::uint8_t SRB_Flags;
  std::uint32_t SRB_Hdr_Rsvd;
};

struct SRB_HAInquiry {
  std::uint8_t SRB_Cmd;
  std::uint8_t SRB_Status;
  std::uint8_t SRB_HaId;
  std::uint8_t SRB_Flags;
  std::uint32_t SRB_Hdr_Rsvd;
  std::uint8_t HA_Count;
  std::uint8_t HA_SCSI_ID;
  std::uint8_t HA_ManagerId[16];
  std::uint8_t HA_Identifier[16];
  std::uint8_t HA_Unique[16];  // [3]: the adapter's maximum number of targets
  std::uint16_t HA_Rsvd1;
};

struct SRB_GDEVBlock {
  std::uint8_t SRB_Cmd;
  std::uint8_t SRB_Status;
  std::uint8_t SRB_HaId;
  std::uint8_t SRB_Flags;
  std::uint32_t SRB_Hdr_Rsvd;
  std::uint8_t SRB_Target;
  std::uint8_t SRB_Lun;
  std::uint8_t SRB_DeviceType;
  std::uint8_t SRB_Rsvd1;
};

struct SRB_ExecSCSICmd {
  std::uint8_t SRB_Cmd;
  std::uint8_t SRB_Status;
  std::uint8_t SRB_HaId;
  std::uint8_t SRB_Flags;
  std::uint32_t SRB_Hdr_Rsvd;
  std::uint8_t SRB_Target;
  std::uint8_t SRB_Lun;
  std::uint16_t SRB_Rsvd1;
  std::uint32_t SRB_BufLen;
  std::uint8_t* SRB_BufPointer;
  std::uint8_t SRB_SenseLen;
  std::uint8_t SRB_CDBLen;
  std::uint8_t SRB_HaStat;
  std::uint8_t SRB_TargStat;
  void* SRB_PostProc;
  void* SRB_Rsvd2;
  std::uint8_t SRB_Rsvd3[16];
  std::uint8_t CDBByte[16];
  std::uint8_t SenseArea[SENSE_LEN + 2];
};

struct SRB_GetSetTimeouts {
  std::uint8_t SRB_Cmd;
  std::uint8_t SRB_Status;
  std::uint8_t SRB_HaId;
  std::uint8_t SRB_Flags;
  std::uint32_t SRB_Hdr_Rsvd;
  std::uint8_t SRB_Target;
  std::uint8_t SRB_Lun;
  std::uint32_t SRB_Timeout;  // half-seconds
};

#pragma pack(pop)

inline constexpr std::size_t kPointerSize = sizeof(void*);

static_assert(offsetof(SRB_Header, SRB_Cmd) == 0);
static_assert(offsetof(SRB_Header, SRB_Status) == 1);
static_assert(offsetof(SRB_Header, SRB_HaId) == 2);
static_assert(offsetof(SRB_Header, SRB_Flags) == 3);
static_assert(sizeof(SRB_Header) == 8);

static_assert(offsetof(SRB_HAInquiry, HA_Count) == 8);
static_assert(offsetof(SRB_HAInquiry, HA_Unique) + 3 == 45);
static_assert(sizeof(SRB_HAInquiry) == 60);

static_assert(offsetof(SRB_GDEVBlock, SRB_Target) == 8);
static_assert(offsetof(SRB_GDEVBlock, SRB_Lun) == 9);
static_assert(offsetof(SRB_GDEVBlock, SRB_DeviceType) == 10);

static_assert(offsetof(SRB_ExecSCSICmd, SRB_Target) == 8);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Lun) == 9);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 12);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_SenseLen) == 16 + kPointerSize);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_CDBLen) == 17 + kPointerSize);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_HaStat) == 18 + kPointerSize);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_TargStat) == 19 + kPointerSize);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 20 + kPointerSize);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Rsvd3) == 20 + 3 * kPointerSize);
static_assert(offsetof(SRB_ExecSCSICmd, CDBByte) == 36 + 3 * kPointerSize);
static_assert(offsetof(SRB_ExecSCSICmd, SenseArea) == 52 + 3 * kPointerSize);
static_assert(sizeof(SRB_ExecSCSICmd) == 68 + 3 * kPointerSize);
static_assert(kPointerSize != 4 || offsetof(SRB_ExecSCSICmd, CDBByte) == 48);

static_assert(offsetof(SRB_GetSetTimeouts, SRB_Target) == 8);
static_assert(offsetof(SRB_GetSetTimeouts, SRB_Lun) == 9);
static_assert(offsetof(SRB_GetSetTimeouts, SRB_Timeout) == 10);
static_assert(sizeof(SRB_GetSetTimeouts) == 14);

// Every request block handed to ASPI occupies at most this many bytes; the updater passes a
// zeroed block of this size for the adapter inquiry and the device-type request.
inline constexpr std::size_t kRequestBlockBytes = 256;

// The two entry points of the library. GetASPI32SupportInfo: bits 0-7 the adapter count,
// bits 8-15 the status.
extern "C" {
using GetASPI32SupportInfoFn = std::uint32_t (*)();
using SendASPI32CommandFn = std::uint32_t (*)(void* srb);
}

}  // namespace discprog::aspi
