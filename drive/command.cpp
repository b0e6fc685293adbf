#include "drive/command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include "drive/scsi_codes.h"
#include "package/bytes.h"

namespace discprog {
namespace {

using scsi::kOpInquiry;
using scsi::kOpStartStopUnit;
using scsi::kOpTestUnitReady;
using scsi::kOpVendor;
using scsi::kOpWriteBuffer;

// The targets probed on an adapter that names no count of its own.
constexpr std::uint8_t kDefaultAspiTargets = 8;

// CDB fields carried big-endian.
constexpr std::size_t kVendorIndexField = 5;   // VendorRead0F02: 16-bit index
constexpr std::size_t kTransferLengthField = 7;  // vendor reads and WRITE BUFFER: low 16 bits

constexpr std::size_t kSystemDirectoryMax = 256;
constexpr char kSystemLibraryName[] = "\\wnaspi32.dll";

std::uint8_t Byte(std::uint32_t value, unsigned shift) {
  return static_cast<std::uint8_t>(value >> shift);
}

// A request block of the size ASPI may fill, zeroed, with the layout of Srb at its start.
template <class Srb>
struct PaddedSrb {
  Srb srb;
  std::uint8_t tail[aspi::kRequestBlockBytes - sizeof(Srb)];
};
static_assert(sizeof(PaddedSrb<aspi::SRB_HAInquiry>) == aspi::kRequestBlockBytes);
static_assert(sizeof(PaddedSrb<aspi::SRB_GDEVBlock>) == aspi::kRequestBlockBytes);

}  // namespace

std::uint64_t SteadyWaitClock::NowMilliseconds() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SteadyWaitClock::Pause() { std::this_thread::yield(); }

Command::Command(const CommandPorts& ports, const RunTimeValues& values)
    : passThrough_(ports.passThrough),
      aspiLibrary_(ports.aspiLibrary),
      systemInfo_(ports.systemInfo),
      clock_(ports.clock),
      values_(values) {}

Command::~Command() {
  ReleaseDrive();
  for (DeviceHandle& device : driveTable.handle) {
    if (device != kNoDevice) passThrough_.Close(device);
    device = kNoDevice;
  }
  ReleaseAspi();
}

void Command::PrepareRequest() {
  if (useSpti) {
    SptiBlock& block = request.sptiBlock;
    block = SptiBlock{};
    block.CdbLength = kCdbLength;
    block.SenseInfoLength = static_cast<std::uint8_t>(kSenseLength);
    block.TimeOutValue = values_.commandTimeout;
    block.DataBuffer = request.dataBuffer.data();
    return;
  }
  aspi::SRB_ExecSCSICmd& srb = request.aspiSrb;
  // Everything up to and including the CDB; the sense area keeps what the last request left.
  std::memset(&srb, 0, offsetof(aspi::SRB_ExecSCSICmd, SenseArea));
  const std::uint8_t drive = driveTable.currentDrive;
  // A drive outside the table has no address; ExecuteAspi refuses to send its request.
  const std::uint32_t address = drive < driveTable.driveCount && drive < kMaxAspiDrives
                                    ? driveTable.aspiAddress[drive]
                                    : 0;
  srb.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
  srb.SRB_HaId = Byte(address, 8);
  srb.SRB_Target = Byte(address, 0);
  srb.SRB_BufPointer = request.dataBuffer.data();
  srb.SRB_SenseLen = aspi::SENSE_LEN;
  srb.SRB_CDBLen = kCdbLength;
}

Command::DriveHold Command::HoldDrive(std::uint8_t drive) {
  ReleaseDrive();
  if (!useSpti) return DriveHold::NotHeldByTransport;
  if (drive >= kMaxSptiDrives || drive >= driveTable.driveCount) return DriveHold::InUse;
  const DeviceHandle held = passThrough_.OpenExclusive(driveTable.slot[drive]);
  if (held == kNoDevice) return DriveHold::InUse;
  heldDrive_ = drive;
  sharedDevice_ = driveTable.handle[drive];
  driveTable.handle[drive] = held;
  return DriveHold::Held;
}

void Command::ReleaseDrive() {
  if (!heldDrive_) return;
  DeviceHandle& entry = driveTable.handle[*heldDrive_];
  passThrough_.CloseExclusive(entry);
  entry = sharedDevice_;
  sharedDevice_ = kNoDevice;
  heldDrive_.reset();
}

bool Command::ExecuteRequest() { return useSpti ? ExecuteSpti() : ExecuteAspi(); }

bool Command::ExecuteSpti() {
  SptiBlock& block = request.sptiBlock;
  const std::uint8_t drive = driveTable.currentDrive;
  const DeviceHandle device = drive < kMaxSptiDrives ? driveTable.handle[drive] : kNoDevice;
  // A slot without a device fails like a call on an invalid handle; a transfer longer than the
  // data buffer would run past its end and never reaches the drive.
  const bool called = device != kNoDevice && block.DataTransferLength <= kDataBufferSize &&
                      passThrough_.Execute(device, block);
  request.senseData = block.SenseInfo;
  return called && block.ScsiStatus == 0;
}

bool Command::ExecuteAspi() {
  aspi::SRB_ExecSCSICmd& srb = request.aspiSrb;
  const std::uint8_t drive = driveTable.currentDrive;
  // No drive there (its slot is empty and would address adapter 0, target 0, which may be a
  // hard disk), or a transfer that would run past the end of the data buffer: the request
  // never reaches ASPI.
  if (drive >= driveTable.driveCount || drive >= kMaxAspiDrives ||
      srb.SRB_BufLen > kDataBufferSize) {
    std::copy_n(std::begin(srb.SenseArea), sizeof srb.SenseArea, request.senseData.begin());
    return false;
  }
  if (firstAspiCommand) {
    firstAspiCommand = false;
    SetAspiTimeout(kFirstAspiTimeoutSeconds);
  } else if (srb.CDBByte[0] == kOpWriteBuffer) {
    SetAspiTimeout(values_.commandTimeout);
  }
  aspiLibrary_.SendASPI32Command(&srb);
  const bool finished = PollAspiCompletion();
  if (window_ != nullptr) window_->ProcessPendingMessages();
  std::copy_n(std::begin(srb.SenseArea), sizeof srb.SenseArea, request.senseData.begin());
  return finished && srb.SRB_Status == aspi::SS_COMP;
}

bool Command::PollAspiCompletion() {
  // ASPI may finish the request on a thread of its own: read the status as it is in memory.
  std::atomic_ref<std::uint8_t> status(request.aspiSrb.SRB_Status);
  if (status.load(std::memory_order_acquire) != aspi::SS_PENDING) return true;
  const std::uint64_t limit =
      std::uint64_t{std::max(values_.commandTimeout, kFirstAspiTimeoutSeconds) +
                    kAspiPollMarginSeconds} * 1000;
  const std::uint64_t start = clock_.NowMilliseconds();
  for (;;) {
    clock_.Pause();
    if (status.load(std::memory_order_acquire) != aspi::SS_PENDING) return true;
    if (clock_.NowMilliseconds() - start > limit) return false;
  }
}

bool Command::SetAspiTimeout(std::uint32_t seconds) {
  const aspi::SRB_ExecSCSICmd& exec = request.aspiSrb;
  aspi::SRB_GetSetTimeouts srb{};
  srb.SRB_Cmd = aspi::SC_GETSET_TIMEOUTS;
  srb.SRB_HaId = exec.SRB_HaId;
  srb.SRB_Flags = aspi::SRB_DIR_OUT;
  srb.SRB_Target = exec.SRB_Target;
  srb.SRB_Lun = exec.SRB_Lun;
  srb.SRB_Timeout = seconds * 2;  // half-seconds
  aspiLibrary_.SendASPI32Command(&srb);
  if (srb.SRB_Status == aspi::SS_COMP) return true;
  if (window_ != nullptr) window_->SetStatusText(kSetTimeoutFailText);
  return false;
}

int Command::EnumerateDrives() {
  driveTable.driveCount = 0;
  driveTable.currentDrive = 0;
  for (std::uint8_t slot = 0; slot < kDriveSlots; ++slot) {
    // A full table ends the search: further drives are not opened.
    if (driveTable.currentDrive >= kMaxSptiDrives) break;
    const DeviceHandle device = passThrough_.Open(slot);
    if (device == kNoDevice) continue;
    DeviceHandle& entry = driveTable.handle[driveTable.currentDrive];
    entry = device;
    driveTable.slot[driveTable.currentDrive] = slot;
    if (Inquiry(36, 0) && Inquiry(36, 0) &&
        (request.dataBuffer[0] & 0x1F) == kCdDvdDeviceType) {
      ++driveTable.currentDrive;
    } else {
      passThrough_.Close(device);
      entry = kNoDevice;
    }
  }
  driveTable.driveCount = driveTable.currentDrive;
  return driveTable.driveCount != 0 ? 1 : 0;
}

int Command::LoadAspi() {
  const SystemVersion version = systemInfo_.Version();
  if (version.major == 4) {
    if (version.minor != 0 && version.minor != 10 && version.minor != 90) return 0;
    // The directory name passes through the data buffer, as the system call would leave it.
    const std::string directory = systemInfo_.SystemDirectory();
    const std::size_t length = std::min(directory.size(), kSystemDirectoryMax - 1);
    std::copy_n(directory.begin(), length, request.dataBuffer.begin());
    request.dataBuffer[length] = 0;
    return LoadAspiFrom(directory.substr(0, length) + kSystemLibraryName);
  }
  const int found = LoadAspiFrom(systemInfo_.CurrentDirectoryLibrary());
  aspiFromCurrentDirectory = aspiModule != 0;
  return found;
}

int Command::LoadAspiFrom(const std::string& path) {
  aspiModule = aspiLibrary_.Load(path);
  if (aspiModule == 0 || !aspiLibrary_.TakeEntryPoints(aspiModule)) return 0;
  const std::uint32_t support = aspiLibrary_.GetASPI32SupportInfo();
  const std::uint8_t adapterCount = Byte(support, 0);
  const std::uint8_t status = Byte(support, 8);
  if (adapterCount == 0 || status != aspi::SS_COMP) return 0;
  return ScanAspiAdapters(adapterCount) && ScanAspiDevices(adapterCount) ? 1 : 0;
}

bool Command::ScanAspiAdapters(std::uint8_t adapterCount) {
  bool answered = false;
  for (unsigned adapter = 0; adapter < adapterCount; ++adapter) {
    PaddedSrb<aspi::SRB_HAInquiry> block{};
    block.srb.SRB_Cmd = aspi::SC_HA_INQUIRY;
    block.srb.SRB_HaId = static_cast<std::uint8_t>(adapter);
    aspiTargets[adapter] = kDefaultAspiTargets;
    if (aspiLibrary_.SendASPI32Command(&block) != aspi::SS_COMP) continue;
    const std::uint8_t maxTargets = block.srb.HA_Unique[3];
    aspiTargetsPerAdapter = maxTargets != 0 ? maxTargets : kDefaultAspiTargets;
    aspiTargets[adapter] = aspiTargetsPerAdapter;
    answered = true;
  }
  return answered;
}

bool Command::ScanAspiDevices(std::uint8_t adapterCount) {
  bool answered = false;
  for (unsigned adapter = 0; adapter < adapterCount; ++adapter) {
    // Each adapter with its own target count: a drive behind an adapter with more targets
    // than the last one is still found.
    for (unsigned target = 0; target < aspiTargets[adapter]; ++target) {
      PaddedSrb<aspi::SRB_GDEVBlock> block{};
      block.srb.SRB_Cmd = aspi::SC_GET_DEV_TYPE;
      block.srb.SRB_HaId = static_cast<std::uint8_t>(adapter);
      block.srb.SRB_Target = static_cast<std::uint8_t>(target);
      block.srb.SRB_Lun = 0;
      if (aspiLibrary_.SendASPI32Command(&block) != aspi::SS_COMP) continue;
      answered = true;
      // Drives beyond the table's slots are ignored.
      if (block.srb.SRB_DeviceType == kCdDvdDeviceType && driveTable.driveCount < kMaxAspiDrives) {
        driveTable.aspiAddress[driveTable.driveCount] = adapter * 256 + target;
        ++driveTable.driveCount;
      }
    }
  }
  return answered;
}

std::string Command::DriveAddress(std::uint8_t drive) const {
  if (useSpti) {
    if (drive >= kMaxSptiDrives) return {};
    return passThrough_.DeviceName(driveTable.slot[drive]);
  }
  if (drive >= kMaxAspiDrives) return {};
  const std::uint32_t address = driveTable.aspiAddress[drive];
  return "aspi " + std::to_string(address >> 8) + ":" + std::to_string(address & 0xFF) + ":0";
}

void Command::ReleaseAspi() {
  if (aspiModule == 0) return;
  aspiLibrary_.Release(aspiModule);
  aspiModule = 0;
}

bool Command::Run(Direction direction, std::uint32_t length, const Cdb& cdb) {
  PrepareRequest();
  SptiBlock& spti = request.sptiBlock;
  aspi::SRB_ExecSCSICmd& srb = request.aspiSrb;
  switch (direction) {
    case Direction::In:
      spti.DataIn = kSptiDataIn;
      srb.SRB_Flags = aspi::SRB_DIR_IN;
      break;
    case Direction::Out:
      spti.DataIn = kSptiDataOut;
      srb.SRB_Flags = aspi::SRB_DIR_OUT;
      break;
    case Direction::None:
      spti.DataIn = kSptiDataNone;
      srb.SRB_Flags = 0;
      break;
  }
  spti.DataTransferLength = length;
  srb.SRB_BufLen = length;
  std::copy(cdb.begin(), cdb.end(), spti.Cdb.begin());
  std::copy(cdb.begin(), cdb.end(), std::begin(srb.CDBByte));
  if (cdb[0] == kOpWriteBuffer) {
    if (writes.commands == 0) writes.first = cdb;
    writes.last = cdb;
    ++writes.commands;
    writes.bytes += length;
  }
  if (planOnly && direction != Direction::In && cdb[0] != kOpTestUnitReady) {
    spti.ScsiStatus = 0;
    srb.SRB_Status = aspi::SS_COMP;
    srb.SRB_TargStat = 0;
    return true;
  }
  if (direction != Direction::In) return ExecuteRequest();

  // A drive is judged only by what it sent: the part of the buffer that this command may fill
  // starts out zero, and whatever lies past the bytes that arrived is zero again afterwards.
  auto& data = request.dataBuffer;
  const std::size_t span = std::min<std::size_t>(length, data.size());
  std::fill_n(data.begin(), span, std::uint8_t{0});
  request.received = 0;
  const bool ok = ExecuteRequest();
  const std::uint32_t reported = useSpti ? spti.DataTransferLength : srb.SRB_BufLen;
  const std::size_t received = ok ? std::min<std::size_t>(reported, span) : 0;
  std::fill(data.begin() + static_cast<std::ptrdiff_t>(received),
            data.begin() + static_cast<std::ptrdiff_t>(span), std::uint8_t{0});
  request.received = static_cast<std::uint32_t>(received);
  return ok;
}

bool Command::Inquiry(std::uint8_t allocationLength, std::uint8_t control) {
  return Run(Direction::In, allocationLength,
             Cdb{kOpInquiry, 0, 0, 0, allocationLength, control});
}

bool Command::TestUnitReady() { return Run(Direction::None, 0, Cdb{kOpTestUnitReady}); }

bool Command::StartStopUnit(std::uint8_t startLoEj, std::uint8_t immediate) {
  return Run(Direction::None, 0, Cdb{kOpStartStopUnit, immediate, 0, 0, startLoEj});
}

bool Command::VendorQuery0E() { return Run(Direction::In, 40, Cdb{kOpVendor, 0x0E, 0x14}); }

bool Command::VendorRead0F00(std::uint32_t length) {
  Cdb cdb{kOpVendor, 0x0F, 0x00};
  PutBe16(cdb, kTransferLengthField, static_cast<std::uint16_t>(length));
  return Run(Direction::In, length, cdb);
}

bool Command::VendorRead0F02(std::uint32_t /*ignored*/, std::uint16_t index) {
  Cdb cdb{kOpVendor, 0x0F, 0x02, 0, 0, 0, 0, 0x00, 0x80};
  PutBe16(cdb, kVendorIndexField, index);
  return Run(Direction::In, 128, cdb);
}

bool Command::VendorWrite0F85(std::uint32_t length, std::uint8_t count) {
  return Run(Direction::Out, length, Cdb{kOpVendor, 0x0F, 0x85, 0, 0, 0, 0, 0, count});
}

bool Command::WriteBuffer(std::uint8_t mode, std::uint8_t bufferId, std::uint32_t offset,
                          std::uint32_t length, std::uint8_t control) {
  return WriteBufferBytes(mode, bufferId, Byte(offset, 16), Byte(offset, 8), Byte(offset, 0),
                          length, control);
}

bool Command::WriteBufferBytes(std::uint8_t mode, std::uint8_t bufferId, std::uint8_t offset2,
                               std::uint8_t offset1, std::uint8_t offset0, std::uint32_t length,
                               std::uint8_t control) {
  // Bytes 6 to 8 are the parameter list length; byte 6 stays 0, so the CDB carries the low 16
  // bits while the transfer itself keeps all 32.
  Cdb cdb{kOpWriteBuffer, mode, bufferId, offset2, offset1, offset0, 0x00, 0, 0, control};
  PutBe16(cdb, kTransferLengthField, static_cast<std::uint16_t>(length));
  return Run(Direction::Out, length, cdb);
}

}  // namespace discprog
