// The pass-through port on Windows: IOCTL_SCSI_PASS_THROUGH_DIRECT on \\.\c: .. \\.\y:.
#pragma once

#include <cstdint>
#include <memory>

#include "drive/ports.h"

namespace discprog {

struct Win32PassThroughBlock;

// The pass-through call itself: DeviceIoControl with IOCTL_SCSI_PASS_THROUGH_DIRECT on a real
// system, a fake driver in tests. request is both the input and the output block (the system's
// structure followed by the sense bytes); the result is the call's BOOL.
using PassThroughCall = int (*)(void* device, void* request, unsigned long inputBytes,
                                unsigned long outputBytes);
int SystemPassThroughCall(void* device, void* request, unsigned long inputBytes,
                          unsigned long outputBytes);

// Whether a drive is held for a cycle after the volume lock (FSCTL_LOCK_VOLUME) and the drive's
// exclusive access (IOCTL_CDROM_EXCLUSIVE_ACCESS) ended with these system errors (0: success).
// A volume without a medium has no file system and no open file: its lock is not needed. A driver
// that knows no exclusive access (before Windows Vista) leaves the volume lock as the hold; a
// refused exclusive access (another program holds it) is no hold.
bool ExclusiveHoldTaken(unsigned long lockVolumeError, unsigned long exclusiveAccessError);

class Win32PassThrough final : public PassThroughPort {
 public:
  explicit Win32PassThrough(PassThroughCall call = SystemPassThroughCall);
  ~Win32PassThrough() override;
  Win32PassThrough(const Win32PassThrough&) = delete;
  Win32PassThrough& operator=(const Win32PassThrough&) = delete;

  DeviceHandle Open(std::uint8_t slot) override;
  // The volume locked and the drive's exclusive access taken (caller name "discprog").
  DeviceHandle OpenExclusive(std::uint8_t slot) override;
  void CloseExclusive(DeviceHandle device) override;
  bool Execute(DeviceHandle device, SptiBlock& block) override;
  void Close(DeviceHandle device) override;
  std::string DeviceName(std::uint8_t slot) const override {
    return std::string("\\\\.\\") + static_cast<char>('C' + slot) + ":";
  }

 private:
  // The system's request structure with the sense bytes behind it.
  std::unique_ptr<Win32PassThroughBlock> block_;
  PassThroughCall call_;
};

}  // namespace discprog
