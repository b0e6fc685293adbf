/*
 * Carries the pass-through port's requests to the Linux SCSI generic interface. Slots open
 * numbered device nodes under a prefix; Execute turns the portable SptiBlock into an sg_io_hdr,
 * issues it through the injected SG_IO call and copies the SCSI status and the received length
 * back. Success depends on the call and on host and driver status, not on the SCSI status, which
 * the caller reads from the block.
 */
#include "drive/passthrough_linux.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

namespace discprog {
namespace {

constexpr std::uint16_t kDriverErrorMask = 0x07;  // the driver byte without its sense flag

}  // namespace

bool SgCallSucceeded(int ioctlResult, std::uint16_t hostStatus, std::uint16_t driverStatus) {
  return ioctlResult == 0 && hostStatus == 0 && (driverStatus & kDriverErrorMask) == 0;
}

int SystemSgIo(int fd, sg_io_hdr* io) { return ::ioctl(fd, SG_IO, io); }

LinuxPassThrough::LinuxPassThrough(std::string devicePrefix, SgIoCall sgIo)
    : devicePrefix_(std::move(devicePrefix)), sgIo_(sgIo) {}

DeviceHandle LinuxPassThrough::Open(std::uint8_t slot) { return OpenWith(slot, 0); }

DeviceHandle LinuxPassThrough::OpenExclusive(std::uint8_t slot) { return OpenWith(slot, O_EXCL); }

// Slots at or past kDriveSlots never reach open. O_NONBLOCK keeps the open from waiting for a
// medium; an open interrupted by a signal is retried.
DeviceHandle LinuxPassThrough::OpenWith(std::uint8_t slot, int extraFlags) {
  if (slot >= kDriveSlots) return kNoDevice;
  const std::string path = devicePrefix_ + std::to_string(slot);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | extraFlags);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoDevice : DeviceHandle{fd};
}

bool LinuxPassThrough::Execute(DeviceHandle device, SptiBlock& block) {
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  // Lengths are capped at the block's own array sizes, so a larger CdbLength or SenseInfoLength
  // never lets the kernel read or write past them.
  io.cmd_len = std::min<std::uint8_t>(block.CdbLength, static_cast<std::uint8_t>(block.Cdb.size()));
  io.cmdp = block.Cdb.data();
  io.mx_sb_len = std::min<std::uint8_t>(block.SenseInfoLength,
                                         static_cast<std::uint8_t>(block.SenseInfo.size()));
  io.sbp = block.SenseInfo.data();
  io.dxfer_len = block.DataTransferLength;
  io.dxferp = block.DataBuffer;
  // No buffer, no length, or a direction other than in or out all become a transfer of nothing, so
  // the kernel never gets a half-described buffer.
  if (block.DataTransferLength == 0 || block.DataBuffer == nullptr) {
    io.dxfer_direction = SG_DXFER_NONE;
    io.dxfer_len = 0;
    io.dxferp = nullptr;
  } else if (block.DataIn == kSptiDataIn) {
    io.dxfer_direction = SG_DXFER_FROM_DEV;
  } else if (block.DataIn == kSptiDataOut) {
    io.dxfer_direction = SG_DXFER_TO_DEV;
  } else {
    io.dxfer_direction = SG_DXFER_NONE;
    io.dxfer_len = 0;
    io.dxferp = nullptr;
  }
  // Seconds become milliseconds in 64 bits, capped at UINT_MAX: 7 s becomes 7000 ms, and a huge
  // value cannot wrap into a short time-out.
  io.timeout = static_cast<unsigned>(
      std::min<std::uint64_t>(std::uint64_t{block.TimeOutValue} * 1000, UINT_MAX));
  int result;
  do {
    result = sgIo_(static_cast<int>(device), &io);
  } while (result < 0 && errno == EINTR);
  // A failed call returned no status, so 0 is reported instead of an unset field.
  block.ScsiStatus = result == 0 ? io.status : 0;
  if (io.dxfer_direction == SG_DXFER_FROM_DEV) {
    // What did not arrive is the residue; a port that reports none received it all.
    const int resid = result == 0 ? std::clamp(io.resid, 0, static_cast<int>(io.dxfer_len)) : 0;
    block.DataTransferLength = result == 0 ? io.dxfer_len - static_cast<unsigned>(resid) : 0;
  }
  return SgCallSucceeded(result, io.host_status, io.driver_status);
}

void LinuxPassThrough::Close(DeviceHandle device) {
  if (device != kNoDevice) ::close(static_cast<int>(device));
}

}  // namespace discprog
