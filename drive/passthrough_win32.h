// The pass-through port on Windows: IOCTL_SCSI_PASS_THROUGH_DIRECT on \\.\c: .. \\.\y:.
#pragma once

#include <cstdint>
#include <memory>

#include "drive/ports.h"

namespace discprog {

struct Win32PassThroughBlock;

class Win32PassThrough final : public PassThroughPort {
 public:
  Win32PassThrough();
  ~Win32PassThrough() override;
  Win32PassThrough(const Win32PassThrough&) = delete;
  Win32PassThrough& operator=(const Win32PassThrough&) = delete;

  DeviceHandle Open(std::uint8_t slot) override;
  bool Execute(DeviceHandle device, SptiBlock& block) override;
  void Close(DeviceHandle device) override;

 private:
  // The system's request structure with the sense bytes behind it.
  std::unique_ptr<Win32PassThroughBlock> block_;
};

}  // namespace discprog
