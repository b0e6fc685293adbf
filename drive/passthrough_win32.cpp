/*
 * Carries pass-through requests to Windows drive letters with IOCTL_SCSI_PASS_THROUGH_DIRECT and
 * takes a drive for exclusive use. Execute copies the portable SptiBlock into one heap block
 * reused by every call, holding the system request, a filler and the sense bytes, so the call's
 * input and output are the same memory and the sense offset is fixed. OpenExclusive adds a volume
 * lock and the CD-ROM driver's exclusive access to a plain open; CloseExclusive releases them in
 * reverse order before closing.
 */
#include "drive/passthrough_win32.h"

#include <windows.h>
#include <ntddscsi.h>

#include <algorithm>
#include <cstddef>
#include <memory>

namespace discprog {

// The system's request followed by a filler and the sense bytes, as one block that is both the
// input and the output of the call.
struct Win32PassThroughBlock {
  SCSI_PASS_THROUGH_DIRECT sptd;
  ULONG filler;
  UCHAR sense[kSenseLength];
};

namespace {

using Block = Win32PassThroughBlock;
// The call is told where the sense bytes start and is given kBlockBytes as its output length, so
// it may write sense there and nothing past the block.
constexpr std::size_t kSenseOffset = offsetof(Block, sense);
constexpr std::size_t kBlockBytes = kSenseOffset + kSenseLength;

// The asserts pin the layout those offsets rely on: the request at the start, sense right after
// the filler, on 32-bit builds a 44-byte request with sense at 48 and 66 bytes in all, and room
// for a 16-byte Cdb.
static_assert(offsetof(Block, sptd) == 0);
static_assert(kSenseOffset == sizeof(SCSI_PASS_THROUGH_DIRECT) + sizeof(ULONG));
static_assert(sizeof(void*) != 4 || sizeof(SCSI_PASS_THROUGH_DIRECT) == 44);
static_assert(sizeof(void*) != 4 || kSenseOffset == 48);
static_assert(sizeof(void*) != 4 || kBlockBytes == 66);
static_assert(sizeof(void*) != 8 || sizeof(SCSI_PASS_THROUGH_DIRECT) > 44);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) + 16 <= sizeof(SCSI_PASS_THROUGH_DIRECT));
static_assert(kBlockBytes <= sizeof(Block));

}  // namespace

// One buffer serves as input and output; the returned byte count is dropped and only the call's
// success reaches the caller.
int SystemPassThroughCall(void* device, void* request, unsigned long inputBytes,
                          unsigned long outputBytes) {
  DWORD returned = 0;
  return DeviceIoControl(static_cast<HANDLE>(device), IOCTL_SCSI_PASS_THROUGH_DIRECT, request,
                         inputBytes, request, outputBytes, &returned, nullptr);
}

Win32PassThrough::Win32PassThrough(PassThroughCall call)
    : block_(std::make_unique<Win32PassThroughBlock>()), call_(call) {}

Win32PassThrough::~Win32PassThrough() = default;

// Slot k opens the device path of drive letter 'c' + k: slot 0 is \\.\c:, slot 3 is \\.\f:. Read
// and write sharing lets other programs keep the drive open.
DeviceHandle Win32PassThrough::Open(std::uint8_t slot) {
  if (slot >= kDriveSlots) return kNoDevice;
  char path[] = "\\\\.\\c:";
  path[4] = static_cast<char>('c' + slot);
  const HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kNoDevice;
  return reinterpret_cast<DeviceHandle>(handle);
}

bool Win32PassThrough::Execute(DeviceHandle device, SptiBlock& block) {
  Block& request = *block_;
  // The reused block is cleared each time, so nothing of the previous request, its sense bytes
  // above all, carries over.
  request = Block{};
  SCSI_PASS_THROUGH_DIRECT& sptd = request.sptd;
  sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  sptd.PathId = 0;
  sptd.TargetId = 0;
  sptd.Lun = 0;
  sptd.CdbLength = std::min<UCHAR>(block.CdbLength, static_cast<UCHAR>(block.Cdb.size()));
  sptd.SenseInfoLength = std::min<UCHAR>(block.SenseInfoLength, static_cast<UCHAR>(kSenseLength));
  sptd.DataIn = block.DataIn;
  sptd.DataTransferLength = block.DataTransferLength;
  sptd.TimeOutValue = block.TimeOutValue;
  sptd.DataBuffer = block.DataBuffer;
  sptd.SenseInfoOffset = static_cast<ULONG>(kSenseOffset);
  std::copy(block.Cdb.begin(), block.Cdb.end(), std::begin(sptd.Cdb));

  // Only the request's size goes in, but the output length covers the sense bytes too, so the
  // system can return sense into the block.
  const BOOL ok = call_(reinterpret_cast<void*>(device), &request,
                        static_cast<unsigned long>(sizeof(SCSI_PASS_THROUGH_DIRECT)),
                        static_cast<unsigned long>(kBlockBytes));
  block.ScsiStatus = sptd.ScsiStatus;
  // The system puts the bytes that arrived into the length field.
  if (block.DataIn == kSptiDataIn) {
    // The min keeps the reported length within the caller's buffer; a failed call reports 0.
    block.DataTransferLength = ok != FALSE ? std::min<ULONG>(sptd.DataTransferLength,
                                                             block.DataTransferLength)
                                           : 0;
  }
  std::copy(std::begin(request.sense), std::end(request.sense), block.SenseInfo.begin());
  return ok != FALSE;
}

namespace {

// The drive's exclusive access, as the system's CD-ROM class driver takes it (ntddcdrm.h).
constexpr DWORD kIoctlCdromExclusiveAccess =
    CTL_CODE(FILE_DEVICE_CD_ROM, 0x0017, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
enum ExclusiveAccessRequest : ULONG { kQueryState = 0, kLockDevice = 1, kUnlockDevice = 2 };
struct CdromExclusiveLock {
  ULONG requestType;
  ULONG flags;
  UCHAR callerName[64];  // letters and digits, zero-terminated
};

// Sends one exclusive-access request naming this program as the caller; only a lock sends the
// whole structure, query and unlock send just the request type and flags. Returns 0 on success,
// else the system's error code.
DWORD ExclusiveAccess(HANDLE handle, ExclusiveAccessRequest request) {
  CdromExclusiveLock lock{};
  lock.requestType = request;
  static constexpr char kCaller[] = "discprog";
  std::copy(std::begin(kCaller), std::end(kCaller), lock.callerName);
  DWORD returned = 0;
  const DWORD size = request == kLockDevice ? sizeof lock : sizeof(ULONG) * 2;
  return DeviceIoControl(handle, kIoctlCdromExclusiveAccess, &lock, size, nullptr, 0, &returned, nullptr)
             ? 0
             : GetLastError();
}

DWORD Control(HANDLE handle, DWORD code) {
  DWORD returned = 0;
  return DeviceIoControl(handle, code, nullptr, 0, nullptr, 0, &returned, nullptr) ? 0 : GetLastError();
}

}  // namespace

// The volume counts as held when it locked, or when there was nothing to lock because no readable
// medium is in. Then exclusive access must succeed or be unsupported: ERROR_NOT_READY with
// ERROR_NOT_SUPPORTED still counts as held, any other error refuses.
bool ExclusiveHoldTaken(unsigned long lockVolumeError, unsigned long exclusiveAccessError) {
  const bool volumeHeld = lockVolumeError == 0 || lockVolumeError == ERROR_NOT_READY ||
                          lockVolumeError == ERROR_UNRECOGNIZED_MEDIA;
  if (!volumeHeld) return false;  // files are open on it, or another program locked it
  if (exclusiveAccessError == 0) return true;
  // A driver without exclusive access (before Windows Vista): the volume lock is all there is.
  return exclusiveAccessError == ERROR_INVALID_FUNCTION || exclusiveAccessError == ERROR_NOT_SUPPORTED;
}

// Exclusive access is asked for only when the volume counts as held; otherwise 0 stands in and the
// next check refuses anyway. On refusal, the volume lock is released only when it truly locked
// (error 0), then the handle is closed.
DeviceHandle Win32PassThrough::OpenExclusive(std::uint8_t slot) {
  const DeviceHandle device = Open(slot);
  if (device == kNoDevice) return kNoDevice;
  const HANDLE handle = reinterpret_cast<HANDLE>(device);
  const DWORD volume = Control(handle, FSCTL_LOCK_VOLUME);
  const DWORD exclusive = ExclusiveHoldTaken(volume, 0) ? ExclusiveAccess(handle, kLockDevice) : 0;
  if (ExclusiveHoldTaken(volume, exclusive)) return device;
  if (exclusive == 0 && ExclusiveHoldTaken(volume, 0)) ExclusiveAccess(handle, kUnlockDevice);
  if (volume == 0) Control(handle, FSCTL_UNLOCK_VOLUME);
  CloseHandle(handle);
  return kNoDevice;
}

// Undoes OpenExclusive in reverse order; results are ignored since the handle is closed either
// way.
void Win32PassThrough::CloseExclusive(DeviceHandle device) {
  if (device == kNoDevice) return;
  const HANDLE handle = reinterpret_cast<HANDLE>(device);
  ExclusiveAccess(handle, kUnlockDevice);
  Control(handle, FSCTL_UNLOCK_VOLUME);
  CloseHandle(handle);
}

void Win32PassThrough::Close(DeviceHandle device) {
  if (device != kNoDevice) CloseHandle(reinterpret_cast<HANDLE>(device));
}

}  // namespace discprog
