// The pass-through port on Linux: SG_IO on the optical drives /dev/sr0 .. /dev/sr22.
#pragma once

#include <cstdint>
#include <string>

#include "drive/ports.h"

struct sg_io_hdr;

namespace discprog {

// Whether an SG_IO call went through: the ioctl succeeded and neither the host adapter nor the
// driver reported an error or a time-out. (The driver's sense flag alone is no error: it only
// says that sense bytes came back with the SCSI status.)
bool SgCallSucceeded(int ioctlResult, std::uint16_t hostStatus, std::uint16_t driverStatus);

// The SG_IO call itself: ioctl(fd, SG_IO, io) on a real system, a fake kernel in tests.
using SgIoCall = int (*)(int fd, ::sg_io_hdr* io);
int SystemSgIo(int fd, ::sg_io_hdr* io);

class LinuxPassThrough final : public PassThroughPort {
 public:
  // Slot k opens devicePrefix + k.
  explicit LinuxPassThrough(std::string devicePrefix = "/dev/sr", SgIoCall sgIo = SystemSgIo);

  DeviceHandle Open(std::uint8_t slot) override;
  // O_EXCL: fails while the medium is mounted or another program holds the drive with O_EXCL.
  DeviceHandle OpenExclusive(std::uint8_t slot) override;
  bool Execute(DeviceHandle device, SptiBlock& block) override;
  void Close(DeviceHandle device) override;
  std::string DeviceName(std::uint8_t slot) const override {
    return devicePrefix_ + std::to_string(slot);
  }

 private:
  DeviceHandle OpenWith(std::uint8_t slot, int extraFlags);

  std::string devicePrefix_;
  SgIoCall sgIo_;
};

}  // namespace discprog
