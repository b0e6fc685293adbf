/*
 * Turns each ASPI request block into an answer from the simulated drives and writes one JSON trace
 * line per request, numbered by a shared sequence counter. Send reads only SRB_Cmd and hands the
 * block to the handler for that command, which reads it as its own SRB type. Every drive lookup
 * lets the matched drive ReplaceWhenDue first, so a request meets whatever answers at the address
 * now. Requests that reached a drive are passed to the recorder after they are traced.
 * StartSession builds the simulator from the description file, and falls back to an empty or
 * failed simulator, so it returns one on every path.
 */
#include "sim/aspi_sim.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <span>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "drive/aspi_srb.h"
#include "sim/sim_bytes.h"

namespace discprog::sim {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A time-out request with 0xFF in SRB_HaId or SRB_Target matches every adapter or every target.
constexpr std::uint8_t kWildcard = 0xFF;
constexpr std::uint8_t kScsiIdOfAdapter = 7;
// The largest transfer that host adapter inquiry reports, written lowest byte first into HA_Unique
// bytes 4-7 as 00 00 01 00.
constexpr std::uint32_t kMaxTransfer = 0x10000;

// Both bits set gives "both" and neither bit gives "none".
std::string_view DirectionName(std::uint8_t flags) {
  const bool in = (flags & aspi::SRB_DIR_IN) != 0;
  const bool out = (flags & aspi::SRB_DIR_OUT) != 0;
  if (in && out) return "both";
  if (in) return "in";
  if (out) return "out";
  return "none";
}

// Fills exactly width bytes and writes no terminating zero: longer text is cut and shorter text is
// padded with spaces, so "AB" in a width of 4 gives 'A','B',' ',' '.
void PutPadded(std::uint8_t* field, std::size_t width, std::string_view text) {
  for (std::size_t i = 0; i < width; ++i) field[i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{' '};
}

}  // namespace

// There is one DriveModel per described drive, in description order. The recorder is built after
// the loop because it is handed the filled drive list.
AspiSimulator::AspiSimulator(Description description, bool recordFiles) : description_(std::move(description)) {
  for (const auto& config : description_.drives) drives_.emplace_back(config);
  if (recordFiles) recorder_ = std::make_unique<Recorder>(description_.outputDir, drives_);
}

// Built by the private default constructor, so it has no adapters, no drives and no recorder, and
// only failed_ sets it apart.
std::unique_ptr<AspiSimulator> AspiSimulator::Failed() {
  std::unique_ptr<AspiSimulator> sim(new AspiSimulator());
  sim->failed_ = true;
  return sim;
}

void AspiSimulator::Trace(const std::string& line) {
  if (recorder_) recorder_->Trace(line);
}

// Returns the first drive at the address, and the description allows only one per address. The LUN
// plays no part here. It returns null when nothing is described there.
DriveModel* AspiSimulator::FindDrive(std::uint8_t adapter, std::uint8_t target) {
  for (auto& drive : drives_) {
    if (drive.config().adapter == adapter && drive.config().target == target) {
      drive.ReplaceWhenDue();
      return &drive;
    }
  }
  return nullptr;
}

// The count is capped at 255. Status precedence: SS_COMP with adapters or kStatusNoAdapters
// without, then a described supportStatus, then a failed start, which also reports zero adapters.
// For example, two adapters with no override give (SS_COMP << 8) | 2.
std::uint32_t AspiSimulator::SupportInfo() {
  const auto count = static_cast<std::uint8_t>(std::min<std::size_t>(description_.adapters.size(), 0xFF));
  std::uint8_t status = count != 0 ? aspi::SS_COMP : kStatusNoAdapters;
  if (description_.supportStatus) status = *description_.supportStatus;
  if (failed_) status = kStatusFailedInit;
  const std::uint32_t result = (std::uint32_t{status} << 8) | (failed_ ? 0u : count);
  Json entry;
  entry["seq"] = ++sequence_;
  entry["op"] = "supportInfo";
  entry["adapters"] = failed_ ? 0u : count;
  entry["status"] = status;
  Trace(entry.dump());
  return result;
}

std::uint32_t AspiSimulator::Send(void* srb) {
  // A null block is refused at once without touching memory. The same value goes into the trace
  // and the return.
  if (srb == nullptr) {
    Trace(Json{{"seq", ++sequence_}, {"op", "null"}, {"status", kStatusInvalidSrb}}.dump());
    return kStatusInvalidSrb;
  }
  auto* header = static_cast<aspi::SRB_Header*>(srb);
  switch (header->SRB_Cmd) {
    case aspi::SC_HA_INQUIRY: return HostAdapterInquiry(srb);
    case aspi::SC_GET_DEV_TYPE: return GetDeviceType(srb);
    case aspi::SC_EXEC_SCSI_CMD: return Execute(srb);
    case aspi::SC_GETSET_TIMEOUTS: return Timeouts(srb);
    default: break;
  }
  // An unknown command gets SS_INVALID_CMD both in SRB_Status and as the return value.
  header->SRB_Status = aspi::SS_INVALID_CMD;
  Trace(Json{{"seq", ++sequence_}, {"op", "unknown"}, {"cmd", header->SRB_Cmd}, {"status", aspi::SS_INVALID_CMD}}.dump());
  return aspi::SS_INVALID_CMD;
}

std::uint32_t AspiSimulator::HostAdapterInquiry(void* srb) {
  auto* s = static_cast<aspi::SRB_HAInquiry*>(srb);
  const std::uint8_t ha = s->SRB_HaId;
  Json entry{{"seq", ++sequence_}, {"op", "haInquiry"}, {"ha", ha}};
  // SS_INVALID_HA covers both an index past the described adapters and an adapter described with
  // answers false.
  if (ha >= description_.adapters.size() || !description_.adapters[ha].answers) {
    s->SRB_Status = aspi::SS_INVALID_HA;
  } else {
    const AdapterConfig& adapter = description_.adapters[ha];
    s->HA_Count = static_cast<std::uint8_t>(description_.adapters.size());
    s->HA_SCSI_ID = kScsiIdOfAdapter;
    PutPadded(s->HA_ManagerId, sizeof s->HA_ManagerId, "ASPI for WIN32");
    PutPadded(s->HA_Identifier, sizeof s->HA_Identifier, "SIMULATED DRIVES");
    // HA_Unique is zeroed first, so only byte 3 (max targets) and bytes 4-7 (the transfer limit)
    // carry values.
    std::fill(std::begin(s->HA_Unique), std::end(s->HA_Unique), std::uint8_t{0});
    s->HA_Unique[3] = adapter.maxTargets;
    for (std::size_t i = 0; i < 4; ++i) s->HA_Unique[4 + i] = static_cast<std::uint8_t>(kMaxTransfer >> (8 * i));
    s->HA_Rsvd1 = 0;
    s->SRB_Status = aspi::SS_COMP;
    entry["maxTargets"] = adapter.maxTargets;
  }
  entry["status"] = s->SRB_Status;
  Trace(entry.dump());
  return s->SRB_Status;
}

std::uint32_t AspiSimulator::GetDeviceType(void* srb) {
  auto* s = static_cast<aspi::SRB_GDEVBlock*>(srb);
  const std::uint8_t ha = s->SRB_HaId;
  const std::uint8_t target = s->SRB_Target;
  const std::uint8_t lun = s->SRB_Lun;
  Json entry{{"seq", ++sequence_}, {"op", "getDevType"}, {"ha", ha}, {"target", target}, {"lun", lun}};
  DriveModel* drive = FindDrive(ha, target);
  // Only LUN 0 has a device, so any other LUN gets SS_NO_DEVICE even at a described drive's
  // address. Unlike Execute, the return equals SRB_Status.
  if (ha >= description_.adapters.size()) {
    s->SRB_Status = aspi::SS_INVALID_HA;
  } else if (drive == nullptr || lun != 0) {
    s->SRB_Status = aspi::SS_NO_DEVICE;
  } else {
    s->SRB_DeviceType = drive->config().deviceType;
    s->SRB_Status = aspi::SS_COMP;
    entry["drive"] = drive->config().name;
    entry["deviceType"] = drive->config().deviceType;
  }
  entry["status"] = s->SRB_Status;
  Trace(entry.dump());
  return s->SRB_Status;
}

std::uint32_t AspiSimulator::Execute(void* srb) {
  auto* s = static_cast<aspi::SRB_ExecSCSICmd*>(srb);
  const std::uint8_t ha = s->SRB_HaId;
  const std::uint8_t target = s->SRB_Target;
  const std::uint8_t lun = s->SRB_Lun;
  const std::uint8_t flags = s->SRB_Flags;
  const std::uint32_t length = s->SRB_BufLen;
  std::uint8_t* const data = s->SRB_BufPointer;
  const std::size_t cdbLength = s->SRB_CDBLen;
  // Until the outcome is written at the end, the block reads as pending, with clear host and
  // target status.
  s->SRB_Status = aspi::SS_PENDING;
  s->SRB_HaStat = 0;
  s->SRB_TargStat = 0;

  Json entry{{"seq", ++sequence_}, {"op", "exec"}, {"ha", ha}, {"target", target}, {"lun", lun}};
  // The drive at the address now (a replacement takes its place before this request).
  DriveModel* drive = FindDrive(ha, target);
  if (drive != nullptr && lun == 0) entry["drive"] = drive->config().name;
  // The CDB span is cut to the CDBByte array, so classification and trace never read past it. An
  // SRB_CDBLen above that size is still refused below.
  const std::span<const std::uint8_t> cdb(s->CDBByte, std::min<std::size_t>(cdbLength, sizeof s->CDBByte));
  const CommandKind kind = ClassifyCommand(cdb);
  entry["cdb"] = HexBytes(cdb);
  entry["kind"] = CommandKindName(kind);
  entry["flags"] = flags;
  entry["dir"] = DirectionName(flags);
  entry["len"] = length;
  // Outgoing data is checksummed only when there is a buffer or nothing to send. With zero length
  // it is the CRC of no bytes.
  if ((flags & aspi::SRB_DIR_OUT) != 0 && (data != nullptr || length == 0)) {
    entry["crc32"] = Hex32(Crc32(std::span<const std::uint8_t>(data, data ? length : 0)));
  }

  std::uint8_t status = aspi::SS_COMP;
  Reply reply;
  // Checks run in this order: adapter, device, then the block's own fields. So a bad CDB length
  // sent to a missing device reports SS_NO_DEVICE.
  if (ha >= description_.adapters.size()) {
    status = aspi::SS_INVALID_HA;
  } else if (drive == nullptr || lun != 0) {
    status = aspi::SS_NO_DEVICE;
  } else if (cdbLength == 0 || cdbLength > sizeof s->CDBByte || (length != 0 && data == nullptr)) {
    status = kStatusInvalidSrb;
  } else {
    reply = drive->Execute(cdb, std::span<std::uint8_t>(data, data ? length : 0));
    // A data-in request reports how much the drive sent: SRB_BufLen becomes that count when it
    // is less than the transfer length (0 for a failed command). The bytes behind it are
    // left as the caller had them.
    if ((flags & aspi::SRB_DIR_IN) != 0 || SendsData(kind)) {
      // With a transfer length of 96, a drive that sent 36 bytes gives sent = 36, and one that
      // sent 200 is capped at 96. SRB_BufLen is only rewritten when the description asks for it.
      const auto sent = static_cast<std::uint32_t>(std::min<std::size_t>(reply.dataIn, length));
      if (description_.reportsReceivedLength) s->SRB_BufLen = sent;
      entry["sent"] = sent;
    }
    // Good leaves SS_COMP. A check condition fills the caller's sense area. No answer is reported
    // as a host selection time-out with no sense.
    switch (reply.completion) {
      case Completion::Good: break;
      case Completion::CheckCondition: {
        status = aspi::SS_ERR;
        s->SRB_TargStat = kTargetStatusCheckCondition;
        // The area is zeroed over the length the caller asked for, capped at its size, and then
        // the reply's sense is copied over its start. For example, SRB_SenseLen 14 with 18 sense
        // bytes copies 14.
        const std::size_t n = std::min<std::size_t>(s->SRB_SenseLen, sizeof s->SenseArea);
        std::fill_n(s->SenseArea, n, std::uint8_t{0});
        std::copy_n(reply.sense.begin(), std::min(n, reply.sense.size()), s->SenseArea);
        entry["sense"] = HexBytes(std::span<const std::uint8_t>(s->SenseArea, n));
        break;
      }
      case Completion::NoAnswer:
        status = aspi::SS_ERR;
        s->SRB_HaStat = kHostStatusSelectionTimeout;
        break;
    }
  }
  s->SRB_Status = status;
  entry["status"] = status;
  entry["haStat"] = s->SRB_HaStat;
  entry["targetStatus"] = s->SRB_TargStat;
  if (reply.saved) entry["saved"] = true;
  if (reply.stopRequested) entry["stopRequested"] = true;
  Trace(entry.dump());
  // Only requests that reached the drive update the drive files; refused requests are traced but
  // not recorded.
  if (drive != nullptr && recorder_ && status != aspi::SS_INVALID_HA && status != aspi::SS_NO_DEVICE && status != kStatusInvalidSrb) {
    recorder_->DriveChanged(*drive, reply);
  }
  // The hook runs after both the trace line and the recorder update, so both already hold the
  // stopping request.
  if (reply.stopRequested && stopHook_) stopHook_();
  // A request that reached the drive was queued: the caller polls SRB_Status, which already
  // holds the outcome. Requests that went nowhere are refused at once.
  return status == aspi::SS_COMP || status == aspi::SS_ERR ? aspi::SS_PENDING : status;
}

// Setting applies the time-out to every matched drive and keeps going past a refusal, but any
// refusal makes the status SS_ERR. Getting returns the first match in description order. The LUN
// is only traced. Every matched drive goes to the recorder with an empty reply, whatever the
// status.
std::uint32_t AspiSimulator::Timeouts(void* srb) {
  auto* s = static_cast<aspi::SRB_GetSetTimeouts*>(srb);
  const std::uint8_t ha = s->SRB_HaId;
  const std::uint8_t target = s->SRB_Target;
  const std::uint8_t flags = s->SRB_Flags;
  const std::uint32_t timeout = s->SRB_Timeout;
  const bool set = (flags & aspi::SRB_DIR_OUT) != 0;
  Json entry{{"seq", ++sequence_}, {"op", "timeouts"}, {"ha", ha}, {"target", target}, {"lun", s->SRB_Lun},
             {"flags", flags}, {"set", set}};
  std::vector<DriveModel*> matched;
  for (auto& drive : drives_) {
    if ((ha == kWildcard || drive.config().adapter == ha) && (target == kWildcard || drive.config().target == target)) {
      drive.ReplaceWhenDue();
      matched.push_back(&drive);
    }
  }
  std::uint8_t status = aspi::SS_COMP;
  // A wildcard adapter skips the adapter check, so matching no drive then gives SS_NO_DEVICE.
  if (ha != kWildcard && ha >= description_.adapters.size()) {
    status = aspi::SS_INVALID_HA;
  } else if (matched.empty()) {
    status = aspi::SS_NO_DEVICE;
  } else if (set) {
    for (DriveModel* drive : matched) {
      if (!drive->SetTimeout(timeout)) status = aspi::SS_ERR;
    }
    entry["timeout"] = timeout;
  } else {
    s->SRB_Timeout = matched.front()->timeout();
    entry["timeout"] = matched.front()->timeout();
  }
  s->SRB_Status = status;
  entry["status"] = status;
  Trace(entry.dump());
  if (recorder_) {
    for (DriveModel* drive : matched) recorder_->DriveChanged(*drive, Reply{});
  }
  return status;
}

fs::path DescriptionPath(const std::optional<std::string>& variable) {
  if (!variable || variable->empty()) return fs::path(kDescriptionFileName);
  fs::path path(*variable);
  std::error_code ec;
  // With the error_code form, a path that does not exist or cannot be checked is returned
  // unchanged, and StartSession reports it.
  if (fs::is_directory(path, ec)) path /= kDescriptionFileName;
  return path;
}

// A missing file, or one whose existence cannot be checked, gives a simulator with no drives and
// no recording. A file that cannot be read or parsed gives Failed(), which makes
// GetASPI32SupportInfo report kStatusFailedInit. Recording follows the description's record field.
std::unique_ptr<AspiSimulator> StartSession(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    std::cerr << "simdrive: no drive description " << path.string() << " (set " << kDescriptionVariable
              << " or put " << kDescriptionFileName << " in the current directory): no drives\n";
    return std::make_unique<AspiSimulator>(Description{}, false);
  }
  try {
    Description description = LoadDescription(path);
    const bool record = description.record;
    return std::make_unique<AspiSimulator>(std::move(description), record);
  } catch (const DescriptionError& e) {
    std::cerr << "simdrive: " << path.string() << ": " << e.what() << "\n";
  }
  return AspiSimulator::Failed();
}

}  // namespace discprog::sim
