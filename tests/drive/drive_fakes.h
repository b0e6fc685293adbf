// Recording fakes of the drive-access ports: drives behind the pass-through port, an ASPI
// library with its adapters and devices, the system facts, the poll clock and the window. They
// share one trace, so a test sees the order in which things happened.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "drive/aspi_srb.h"
#include "drive/command.h"
#include "drive/ports.h"

namespace discprog::testing {

using Trace = std::vector<std::string>;

// How one request ends.
struct Outcome {
  bool callSucceeded = true;   // pass-through: the call itself went through
  std::uint8_t status = 0;     // pass-through: SCSI status; ASPI: SRB_Status (0 means SS_COMP)
  std::vector<std::uint8_t> sense;
  // Data in: the bytes the drive sends; the transport then reports that many as received
  // (pass-through: DataTransferLength; ASPI: SRB_BufLen). Empty: nothing written, nothing
  // reported.
  std::vector<std::uint8_t> answer = {};
};

struct FakeDrive {
  std::uint8_t deviceType = 5;  // byte 0 of the INQUIRY answer
  // Outcomes of this drive's requests in order; every request after them succeeds.
  std::vector<Outcome> outcomes;
  std::size_t requests = 0;

  Outcome Next() {
    const std::size_t index = requests++;
    return index < outcomes.size() ? outcomes[index] : Outcome{};
  }
};

class FakePassThrough final : public PassThroughPort {
 public:
  explicit FakePassThrough(Trace& trace) : trace_(trace) {}

  static DeviceHandle HandleOf(std::uint8_t slot) { return 100 + slot; }

  DeviceHandle Open(std::uint8_t slot) override {
    opened.push_back(slot);
    trace_.push_back("open " + std::to_string(slot));
    if (drives.count(slot) == 0) return kNoDevice;
    open.insert(HandleOf(slot));
    return HandleOf(slot);
  }

  bool Execute(DeviceHandle device, SptiBlock& block) override {
    executed.push_back({device, block});
    trace_.push_back("spti " + std::to_string(device));
    FakeDrive& drive = drives.at(static_cast<std::uint8_t>(device - 100));
    const Outcome outcome = drive.Next();
    if (!outcome.callSucceeded) return false;
    block.ScsiStatus = outcome.status;
    std::copy_n(outcome.sense.begin(), std::min(outcome.sense.size(), block.SenseInfo.size()),
                block.SenseInfo.begin());
    if (outcome.status == 0 && block.Cdb[0] == 0x12 && block.DataTransferLength > 0) {
      block.DataBuffer[0] = drive.deviceType;
    }
    if (!outcome.answer.empty()) {
      std::copy(outcome.answer.begin(), outcome.answer.end(), block.DataBuffer);
      block.DataTransferLength = static_cast<std::uint32_t>(outcome.answer.size());
    }
    return true;
  }

  void Close(DeviceHandle device) override {
    closed.push_back(device);
    open.erase(device);
  }

  std::map<std::uint8_t, FakeDrive> drives;  // by slot: 0 is "c"
  std::vector<std::uint8_t> opened;
  std::vector<DeviceHandle> closed;
  std::set<DeviceHandle> open;
  std::vector<std::pair<DeviceHandle, SptiBlock>> executed;

 private:
  Trace& trace_;
};

// One request block as the fake ASPI library received it.
struct SentSrb {
  std::uint8_t cmd = 0;
  std::uint8_t haId = 0;
  std::uint8_t target = 0;
  aspi::SRB_ExecSCSICmd exec{};         // SC_EXEC_SCSI_CMD
  aspi::SRB_GetSetTimeouts timeouts{};  // SC_GETSET_TIMEOUTS
};

class FakeAspiLibrary final : public AspiLibraryPort {
 public:
  explicit FakeAspiLibrary(Trace& trace) : trace_(trace) {}

  static constexpr ModuleHandle kModule = 0x4711;

  ModuleHandle Load(const std::string& path) override {
    loadedPaths.push_back(path);
    return loadable ? kModule : 0;
  }
  bool TakeEntryPoints(ModuleHandle module) override {
    boundModule = module;
    return hasEntryPoints;
  }
  std::uint32_t GetASPI32SupportInfo() override {
    ++supportInfoCalls;
    return supportInfo;
  }
  std::uint32_t SendASPI32Command(void* block) override {
    auto* header = static_cast<aspi::SRB_Header*>(block);
    SentSrb sent;
    sent.cmd = header->SRB_Cmd;
    sent.haId = header->SRB_HaId;
    std::uint8_t status = aspi::SS_INVALID_CMD;
    switch (header->SRB_Cmd) {
      case aspi::SC_HA_INQUIRY: {
        auto* inquiry = static_cast<aspi::SRB_HAInquiry*>(block);
        if (const auto found = adapters.find(header->SRB_HaId); found != adapters.end()) {
          inquiry->HA_Unique[3] = found->second;
          status = aspi::SS_COMP;
        } else {
          status = aspi::SS_INVALID_HA;
        }
        trace_.push_back("ha " + std::to_string(sent.haId));
        break;
      }
      case aspi::SC_GET_DEV_TYPE: {
        auto* device = static_cast<aspi::SRB_GDEVBlock*>(block);
        sent.target = device->SRB_Target;
        const auto found = devices.find({device->SRB_HaId, device->SRB_Target});
        if (found != devices.end()) {
          device->SRB_DeviceType = found->second;
          status = aspi::SS_COMP;
        } else {
          status = aspi::SS_NO_DEVICE;
        }
        trace_.push_back("dev " + std::to_string(sent.haId) + ":" + std::to_string(sent.target));
        break;
      }
      case aspi::SC_GETSET_TIMEOUTS: {
        auto* timeouts = static_cast<aspi::SRB_GetSetTimeouts*>(block);
        sent.timeouts = *timeouts;
        sent.target = timeouts->SRB_Target;
        status = timeoutStatus;
        trace_.push_back("timeout " + std::to_string(timeouts->SRB_Timeout));
        break;
      }
      case aspi::SC_EXEC_SCSI_CMD: {
        auto* exec = static_cast<aspi::SRB_ExecSCSICmd*>(block);
        sent.exec = *exec;
        sent.target = exec->SRB_Target;
        const Outcome outcome = execOutcomes.empty() ? Outcome{} : execOutcomes.front();
        if (!execOutcomes.empty()) execOutcomes.erase(execOutcomes.begin());
        std::copy_n(outcome.sense.begin(), std::min(outcome.sense.size(), sizeof exec->SenseArea),
                    std::begin(exec->SenseArea));
        status = outcome.status == 0 ? aspi::SS_COMP : outcome.status;
        if (!outcome.answer.empty()) {
          std::copy(outcome.answer.begin(), outcome.answer.end(), exec->SRB_BufPointer);
          exec->SRB_BufLen = static_cast<std::uint32_t>(outcome.answer.size());
        }
        trace_.push_back("exec " + std::to_string(exec->CDBByte[0]));
        if (pendingPolls != 0) {
          pendingExec = exec;
          pendingStatus = status;
          sent_.push_back(sent);
          return aspi::SS_PENDING;  // finished later by the clock
        }
        break;
      }
      default:
        break;
    }
    header->SRB_Status = status;
    sent_.push_back(sent);
    return status;
  }
  void Release(ModuleHandle module) override { released.push_back(module); }

  // Called by the fake clock between two reads of a pending request's status.
  void Poll() {
    if (pendingExec == nullptr || pendingPolls == 0) return;
    if (--pendingPolls == 0) {
      pendingExec->SRB_Status = pendingStatus;
      pendingExec = nullptr;
    }
  }

  const std::vector<SentSrb>& sent() const { return sent_; }
  std::vector<SentSrb> SentOf(std::uint8_t cmd) const {
    std::vector<SentSrb> result;
    for (const SentSrb& srb : sent_) {
      if (srb.cmd == cmd) result.push_back(srb);
    }
    return result;
  }

  bool loadable = true;
  bool hasEntryPoints = true;
  std::uint32_t supportInfo = 0x0101;  // status SS_COMP, one adapter
  std::map<std::uint8_t, std::uint8_t> adapters;  // adapter -> HA_Unique[3]; others do not answer
  // (adapter, target) -> device type; others do not answer
  std::map<std::pair<std::uint8_t, std::uint8_t>, std::uint8_t> devices;
  std::uint8_t timeoutStatus = aspi::SS_COMP;
  std::vector<Outcome> execOutcomes;  // in order; afterwards every request completes
  // Exec requests stay pending for this many polls (a very large number: for ever).
  std::uint64_t pendingPolls = 0;
  std::vector<std::string> loadedPaths;
  ModuleHandle boundModule = 0;
  int supportInfoCalls = 0;
  std::vector<ModuleHandle> released;

 private:
  Trace& trace_;
  std::vector<SentSrb> sent_;
  aspi::SRB_ExecSCSICmd* pendingExec = nullptr;
  std::uint8_t pendingStatus = 0;
};

class FakeSystemInfo final : public SystemInfoPort {
 public:
  SystemVersion Version() override { return version; }
  std::string SystemDirectory() override { return systemDirectory; }
  std::string CurrentDirectoryLibrary() override { return ".\\wnaspi32.dll"; }

  SystemVersion version{5, 1};
  std::string systemDirectory = "C:\\WINDOWS\\SYSTEM";
};

// A clock that moves on by a fixed step at every yield.
class FakeClock final : public WaitClock {
 public:
  explicit FakeClock(FakeAspiLibrary& library) : library_(library) {}
  std::uint64_t NowMilliseconds() override { return now; }
  void Pause() override {
    ++yields;
    now += stepMilliseconds;
    library_.Poll();
  }

  std::uint64_t now = 1'000'000;
  std::uint64_t stepMilliseconds = 1;
  std::uint64_t yields = 0;

 private:
  FakeAspiLibrary& library_;
};

class FakeDriveWindow final : public DriveWindow {
 public:
  explicit FakeDriveWindow(Trace& trace) : trace_(trace) {}
  void ProcessPendingMessages() override {
    ++messageRounds;
    trace_.push_back("messages");
  }
  void SetStatusText(std::string_view text) override { statusTexts.emplace_back(text); }

  int messageRounds = 0;
  std::vector<std::string> statusTexts;

 private:
  Trace& trace_;
};

// A drive-access layer over fresh fakes.
struct DriveRig {
  DriveRig() { values.commandTimeout = 60; command.AttachWindow(&window); }

  Trace trace;
  FakePassThrough passThrough{trace};
  FakeAspiLibrary aspiLibrary{trace};
  FakeSystemInfo systemInfo;
  FakeClock clock{aspiLibrary};
  FakeDriveWindow window{trace};
  RunTimeValues values;
  Command command{CommandPorts{passThrough, aspiLibrary, systemInfo, clock}, values};

  // Puts one drive into the table as the transport's first drive.
  void UseSptiDrive(std::uint8_t slot = 0) {
    passThrough.drives[slot];
    command.useSpti = true;
    command.driveTable.handle[0] = FakePassThrough::HandleOf(slot);
    command.driveTable.driveCount = 1;
    command.driveTable.currentDrive = 0;
  }
  void UseAspiDrive(std::uint32_t address) {
    command.useSpti = false;
    command.driveTable.aspiAddress[0] = address;
    command.driveTable.driveCount = 1;
    command.driveTable.currentDrive = 0;
  }
};

}  // namespace discprog::testing
