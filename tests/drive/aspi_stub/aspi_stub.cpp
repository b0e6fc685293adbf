// A minimal ASPI library for the tests of the real library ports: one host adapter with four
// targets and a CD/DVD drive at target 2. Every request completes at once; INQUIRY answers
// with device type 5.
#include <cstdint>

#include "drive/aspi_srb.h"

namespace {

using namespace discprog::aspi;

std::uint8_t Answer(void* block) {
  auto* header = static_cast<SRB_Header*>(block);
  switch (header->SRB_Cmd) {
    case SC_HA_INQUIRY:
      if (header->SRB_HaId != 0) return SS_INVALID_HA;
      static_cast<SRB_HAInquiry*>(block)->HA_Unique[3] = 4;
      return SS_COMP;
    case SC_GET_DEV_TYPE: {
      auto* device = static_cast<SRB_GDEVBlock*>(block);
      if (device->SRB_HaId != 0 || device->SRB_Target != 2) return SS_NO_DEVICE;
      device->SRB_DeviceType = 5;
      return SS_COMP;
    }
    case SC_EXEC_SCSI_CMD: {
      auto* exec = static_cast<SRB_ExecSCSICmd*>(block);
      if (exec->CDBByte[0] == 0x12 && exec->SRB_BufLen > 0) exec->SRB_BufPointer[0] = 5;
      return SS_COMP;
    }
    case SC_GETSET_TIMEOUTS:
      return SS_COMP;
    default:
      return SS_INVALID_CMD;
  }
}

}  // namespace

extern "C" std::uint32_t GetASPI32SupportInfo() { return (std::uint32_t{SS_COMP} << 8) | 1; }

extern "C" std::uint32_t SendASPI32Command(void* block) {
  const std::uint8_t status = Answer(block);
  static_cast<SRB_Header*>(block)->SRB_Status = status;
  return status;
}
