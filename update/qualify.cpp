#include "update/qualify.h"

#include <algorithm>

#include "drive/scsi_codes.h"
#include "package/families.h"
#include "package/package_info.h"
#include "update/selection_key.h"

namespace discprog {
namespace {

// INQUIRY answer bytes that discovery reads.
constexpr std::size_t kIdentityByte = 8;      // vendor, product, revision: 28 characters
constexpr std::size_t kIdentityEnd = 36;
constexpr std::size_t kVendorProductEnd = 32;
constexpr std::size_t kSafeMarkByte = 20;     // "SAFE"
constexpr std::size_t kBootMarkByte = 32;     // "BOOT"
constexpr std::size_t kVersionCharByte = 33;
constexpr std::size_t kIdByte = 36;           // six identification bytes
constexpr std::size_t kIdEnd = kIdByte + 6;
constexpr std::size_t kModelByte = 48;        // 0xC0 answer: the drive's model code
constexpr std::size_t kQueryModelByte = 16;   // 0xF3 0x0E answer: the same
constexpr std::size_t kModelLength = 7;       // characters compared with targetModel
constexpr std::uint32_t kVendorReadLength = 80;
constexpr std::uint8_t kDeviceTypeMask = 0x1F;

// Whether the INQUIRY answer in the buffer carries this mode's mark. Bytes the drive did not
// send are zero, so only its own answer can carry one.
bool Marked(const std::array<std::uint8_t, kDataBufferSize>& data, bool safeModeModel) {
  const std::size_t at = safeModeModel ? kSafeMarkByte : kBootMarkByte;
  const char* mark = safeModeModel ? "SAFE" : "BOOT";
  return std::equal(data.begin() + static_cast<std::ptrdiff_t>(at),
                    data.begin() + static_cast<std::ptrdiff_t>(at + 4), mark);
}

// The vendor and product that the check before the first write compares with.
void KeepIdentity(const std::array<std::uint8_t, kDataBufferSize>& data, DriveIdentity& identity) {
  std::copy(data.begin() + kIdentityByte, data.begin() + kVendorProductEnd,
            identity.vendorProduct.begin());
  std::copy(data.begin() + kVendorProductEnd, data.begin() + kIdentityEnd, identity.revision.begin());
  identity.identified = true;
}

}  // namespace

const char* VerdictReason(DriveVerdict verdict) {
  switch (verdict) {
    case DriveVerdict::Compatible:
    case DriveVerdict::BootMode:
      return "";
    case DriveVerdict::NotReached:
      return "discovery ended before this drive";
    case DriveVerdict::NotQualified:
      return "no vendor read answered and its vendor INQUIRY carries no identity pairs";
    case DriveVerdict::NoRecord:
      return "the package has no record for this drive";
    case DriveVerdict::OtherModel:
      return "the drive reports another model";
  }
  return "";
}

DriveQualifier::DriveQualifier(Command& command, Package& package, Discovery& discovery,
                               const StopRequest& stop)
    : command_(command), package_(package), discovery_(discovery), stop_(stop) {}

bool DriveQualifier::Stopped() {
  if (stop_.Raised()) discovery_.stopped = true;
  return discovery_.stopped;
}

std::optional<std::uint8_t> DriveQualifier::IdentifyDrives() {
  DriveTable& table = command_.driveTable;
  const auto& data = command_.request.dataBuffer;
  const bool safeModeModel = IsSafeModeModel(package_.info.TargetModelText());
  discovery_.drives.assign(table.driveCount, DriveIdentity{});
  std::optional<std::uint8_t> marked;
  for (std::uint8_t drive = 0; drive < table.driveCount; ++drive) {
    if (Stopped()) break;
    table.currentDrive = drive;
    DriveIdentity& identity = discovery_.drives[drive];
    if (command_.Inquiry(36, 0)) {
      identity.answered = true;
      // Vendor, product and revision, ending early at a zero byte.
      const auto first = data.begin() + kIdentityByte;
      const auto last = data.begin() + kIdentityEnd;
      identity.listText.assign(first, std::find(first, last, std::uint8_t{0}));
      KeepIdentity(data, identity);
    }
    if (Marked(data, safeModeModel)) {
      identity.marked = true;
      discovery_.bootMode = 1;
      marked = drive;
    }
  }
  return marked;
}

std::optional<std::uint8_t> DriveQualifier::QualifyDrives(std::optional<std::uint8_t> preselection) {
  DriveTable& table = command_.driveTable;
  for (table.currentDrive = 0; table.currentDrive < table.driveCount; ++table.currentDrive) {
    if (Stopped()) break;
    DriveIdentity& identity = discovery_.drives[table.currentDrive];
    if (Qualifies()) {
      identity.qualified = true;
      preselection = table.currentDrive;
    } else if (!identity.marked) {
      identity.verdict = DriveVerdict::NotQualified;  // unless the third pass finds otherwise
    }
  }
  return preselection;
}

bool DriveQualifier::Qualifies() {
  if (command_.VendorRead0F00(0) || command_.VendorRead0F00(kVendorReadLength)) return true;
  // Paired identity: the vendor INQUIRY answers other identification bytes than the plain one,
  // as three pairs of a byte and its complement. Only the bytes count, not the results; a failed
  // INQUIRY, or one that ended before byte 42, leaves zeros there.
  const auto& data = command_.request.dataBuffer;
  command_.Inquiry(96, scsi::kControlPlain);
  std::array<std::uint8_t, 6> plain{};
  std::copy_n(data.begin() + kIdByte, plain.size(), plain.begin());
  command_.Inquiry(96, scsi::kControlVendor);
  const bool ownPairs = command_.request.received >= kIdEnd;
  bool allDiffer = true;
  for (std::size_t k = 0; k < plain.size(); ++k) allDiffer = allDiffer && data[kIdByte + k] != plain[k];
  if (allDiffer) discovery_.vendorInquiry = 1;
  if (!discovery_.vendorInquiry || !ownPairs) return false;
  for (std::size_t k = 0; k < plain.size(); k += 2) {
    if (data[kIdByte + k] + data[kIdByte + k + 1] != 255) return false;
  }
  discovery_.pairedId = 1;
  return true;
}

bool DriveQualifier::ListCompatibleDrives() {
  DriveTable& table = command_.driveTable;
  for (std::uint8_t drive = 0; drive < table.driveCount; ++drive) {
    if (Stopped()) return true;
    table.currentDrive = drive;
    if (!ListCompatible(drive)) {
      stoppingDrive_ = drive;
      return false;
    }
  }
  return true;
}

bool DriveQualifier::ListCompatible(std::uint8_t drive) {
  DriveIdentity& identity = discovery_.drives[drive];
  const std::string model = package_.info.TargetModelText();
  const VersionText packageVersion = VersionFromText(package_.info.FirmwareVersionText());
  // Boot mode lists the drives that report it themselves; the others qualify as usual.
  if (discovery_.bootMode && identity.marked) {
    identity.packageVersion = packageVersion;
    Append(drive, DriveVerdict::BootMode);
    return true;
  }
  if (!Qualifies()) {
    identity.verdict = DriveVerdict::NotQualified;
    return true;
  }
  const auto& data = command_.request.dataBuffer;
  if (command_.Inquiry(96, scsi::kControlPlain)) {
    discovery_.driveVersionChar = data[kVersionCharByte];
    if (!identity.identified) KeepIdentity(data, identity);
  }

  RunTimeValues& values = package_.values;
  const bool threeDigits = IsThreeDigitModel(model);
  const auto otherModel = [&](const ModelAnswer& answer) {
    identity.verdict = DriveVerdict::OtherModel;
    identity.reason = "another model: " + answer.text;
  };
  if (IsModelCheckModel(model)) {
    SelectionKey key = ReadSelectionKey(command_, discovery_.pairedId != 0);
    if (package_.packageMode == kRecordPackage) {
      if (!package_.walk.Walk(key, values.writeLength)) {  // no record: not listed
        identity.verdict = DriveVerdict::NoRecord;
        return true;
      }
      discovery_.packageVersionNumber = package_.walk.RecordVersionNumber();
      identity.packageVersion = package_.walk.RecordVersionText();
    } else {
      discovery_.packageVersionNumber = VersionNumberFromText(package_.info.firmwareVersion, threeDigits);
      identity.packageVersion = packageVersion;
      key = ReadSelectionKey(command_, discovery_.pairedId != 0);
      package_.walk.selectionKey = key;
    }
    // The drive must report the package's model code (its first 7 characters); another model
    // ends discovery.
    const ModelAnswer answer = ReadModelAnswer(command_, model);
    if (answer.kind != ModelAnswer::Same) {
      otherModel(answer);
      return false;
    }
    Append(drive, DriveVerdict::Compatible);
    return true;
  }

  const SelectionKey key = ReadSelectionKeyInquiryFirst(command_, discovery_.pairedId != 0);
  // Another model of the same maker answers the vendor commands too: a drive that names another
  // model in its own answer is not this package's drive, and discovery goes on with the next.
  const ModelAnswer answer = ReadModelAnswer(command_, model);
  if (answer.kind == ModelAnswer::Other) {
    otherModel(answer);
    return true;
  }
  if (package_.packageMode == kRecordPackage) {
    if (!package_.walk.Walk(key, values.writeLength)) {
      identity.verdict = DriveVerdict::NoRecord;
      return false;
    }
    discovery_.packageVersionNumber = package_.walk.RecordVersionNumber();
    identity.packageVersion = package_.walk.RecordVersionText();
  } else {
    package_.walk.selectionKey = key;
    discovery_.packageVersionNumber = VersionNumberFromText(package_.info.firmwareVersion, threeDigits);
    identity.packageVersion = packageVersion;
  }
  Append(drive, DriveVerdict::Compatible);
  return true;
}

void DriveQualifier::Append(std::uint8_t drive, DriveVerdict verdict) {
  discovery_.drives[drive].verdict = verdict;
  discovery_.compatibleDrives.push_back(drive);
  ++discovery_.compatibleCount;
}

ModelAnswer ReadModelAnswer(Command& command, std::string_view targetModel) {
  const auto& data = command.request.dataBuffer;
  command.Inquiry(96, scsi::kControlVendor);
  std::array<std::uint8_t, kModelLength> reported{};
  if (data[kModelByte] == ' ') {
    command.VendorQuery0E();
    std::copy_n(data.begin() + kQueryModelByte, kModelLength, reported.begin());
  } else {
    std::copy_n(data.begin() + kModelByte, kModelLength, reported.begin());
  }
  ModelAnswer answer;
  answer.text = DisplayText(reported);
  const auto expected = [&](std::size_t k) {
    return k < targetModel.size() ? static_cast<std::uint8_t>(targetModel[k]) : std::uint8_t{0};
  };
  bool same = true;
  for (std::size_t k = 0; k < kModelLength; ++k) same = same && reported[k] == expected(k);
  if (same) {
    answer.kind = ModelAnswer::Same;
    return answer;
  }
  // Every model of the checked group has 8 characters; the eighth takes no part, and any other
  // answer is another model.
  if (IsModelCheckModel(targetModel)) {
    answer.kind = ModelAnswer::Other;
    return answer;
  }
  // The others: only a model named in printable text counts. What the drive sent ends at the
  // first zero byte; a text that agrees with the package's model as far as it goes names no
  // other model.
  const auto end = std::find(reported.begin(), reported.end(), std::uint8_t{0});
  const bool printable = std::all_of(reported.begin(), end, [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; });
  const bool blank = std::all_of(reported.begin(), end, [](std::uint8_t c) { return c == ' '; });
  if (!printable || blank) return answer;
  for (auto at = reported.begin(); at != end; ++at) {
    if (*at != expected(static_cast<std::size_t>(at - reported.begin()))) {
      answer.kind = ModelAnswer::Other;
      return answer;
    }
  }
  return answer;
}

bool IsStillTheQualifiedDrive(Command& command, const Discovery& discovery, std::uint8_t drive,
                              std::string_view targetModel) {
  if (drive >= discovery.drives.size()) return false;
  command.driveTable.currentDrive = drive;
  if (!command.Inquiry(36, scsi::kControlPlain)) return false;
  const auto& data = command.request.dataBuffer;
  if ((data[0] & kDeviceTypeMask) != kCdDvdDeviceType) return false;
  // Boot mode or not, the address must show the vendor and product it showed at discovery:
  // another maker's drive in its own boot loader is not this drive.
  const DriveIdentity& identity = discovery.drives[drive];
  if (!identity.identified || command.request.received < kVendorProductEnd ||
      !std::equal(identity.vendorProduct.begin(), identity.vendorProduct.end(),
                  data.begin() + kIdentityByte)) {
    return false;
  }
  const bool marked = Marked(data, IsSafeModeModel(targetModel));
  // A drive that was listed for its boot mark and no longer shows it runs firmware again: its
  // questions were never asked, so it is not written now.
  if (identity.marked && !marked) return false;
  if (marked) return true;
  return ReadModelAnswer(command, targetModel).kind != ModelAnswer::Other;
}

}  // namespace discprog
