#include "update/procedure.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "drive/scsi_codes.h"
#include "package/geometry.h"
#include "update/drive_wait.h"
#include "update/transfer.h"

namespace discprog {
namespace {

constexpr std::uint32_t kRetryPauseMilliseconds = 1000;
constexpr int kIdentityRetries = 3;
constexpr std::size_t kRevisionByte = 32;  // INQUIRY: product revision, 4 characters
constexpr std::size_t kIdentityByte = 8;   // vendor, product and revision: 28 characters
constexpr std::uint32_t kIdentityLength = 28;

}  // namespace

std::int32_t ExitCodeOf(UpdateEnd end) {
  switch (end) {
    case UpdateEnd::Completed:
    case UpdateEnd::NothingCompatible:
    case UpdateEnd::VersionDeclined:
    case UpdateEnd::EjectDeclined:
      return 0;
    default:
      return 5;
  }
}

bool RestoresSystemMenu(UpdateEnd end) {
  switch (end) {
    case UpdateEnd::VersionDeclined:
    case UpdateEnd::Unsupported:
    case UpdateEnd::PackageRefused:
    case UpdateEnd::Error973:
    case UpdateEnd::Error911:
    case UpdateEnd::Error912:
    case UpdateEnd::Error913:
    case UpdateEnd::FlashMayError:
    case UpdateEnd::DriveChanged:
      return true;
    default:
      return false;
  }
}

std::uint8_t DriveVersionNumber(const std::uint8_t* r, bool threeDigits) {
  const unsigned tens = (r[2] - 0x30u) * 10u + (r[3] - 0x30u);
  return static_cast<std::uint8_t>(threeDigits ? (r[0] - 0x30u) * 100u + tens : tens);
}

UpdateProcedure::UpdateProcedure(Command& command, Package& package, Zipunzip& zipunzip,
                                 Discovery& discovery, UpdateUser& user)
    : command_(command), package_(package), zipunzip_(zipunzip), discovery_(discovery),
      user_(user) {}

Command& UpdateProcedure::Drive() {
  if (cycleDrive_) command_.driveTable.currentDrive = *cycleDrive_;
  return command_;
}

UpdateEnd UpdateProcedure::Run() {
  if (discovery_.compatibleCount == 0) {
    user_.Notify(kNoMatchText, Notice::Plain);
    return UpdateEnd::NothingCompatible;
  }
  // A package that would make the transfer read outside its buffers never reaches a drive.
  if (!PackageFitsTransfer(package_)) {
    user_.Notify(kPackageRefusedText, Notice::Plain);
    return UpdateEnd::PackageRefused;
  }
  const std::uint8_t total = discovery_.compatibleCount;
  for (std::uint8_t cycle = 0; cycle < total; ++cycle) {
    // A stop request ends the run between drives, never inside one's write sequence.
    if (user_.StopRequested()) {
      user_.SetStatus(kStoppedText);
      return UpdateEnd::Stopped;
    }
    const std::optional<UpdateEnd> end = Cycle();
    if (underway_) {
      underway_ = false;
      user_.CycleUnderway(false);
    }
    cycleDrive_.reset();
    if (end && *end != UpdateEnd::Completed) return *end;
  }
  return UpdateEnd::Completed;
}

std::optional<UpdateEnd> UpdateProcedure::Cycle() {
  user_.EnableProgress();
  const std::uint8_t drive = discovery_.compatibleDrives[discovery_.compatibleCount - 1u];
  --discovery_.compatibleCount;
  cycleDrive_ = drive;
  user_.SelectDrive(drive);
  Drive();

  Identify();
  if (!discovery_.bootMode) {
    if (auto end = ConfirmVersion()) {
      // A No that a stop request gave (the question ends with the run) is no one's decision:
      // the drive is left not updated.
      if (user_.StopRequested()) return UpdateEnd::Stopped;
      // Nobody is there to decide for the other drives: this one is left as it is (it is at the
      // package's version or newer) and the next drive's cycle starts.
      if (*end == UpdateEnd::VersionDeclined && user_.Unattended()) {
        const std::string& name =
            drive < discovery_.drives.size() ? discovery_.drives[drive].listText : std::string();
        user_.Notify(std::string(kSkippedText) + name, Notice::Plain);
        return std::nullopt;
      }
      return *end;
    }
    if (package_.values.ejectFirst) {
      if (!user_.Confirm(Question::Eject, kEjectText)) {
        return user_.StopRequested() ? UpdateEnd::Stopped : UpdateEnd::EjectDeclined;
      }
      Drive().StartStopUnit(scsi::kEjectTray, 0);  // its result does not matter
    }
  }
  const std::string model = package_.info.TargetModelText();
  const ModelFamily* family = FamilyOfModel(model);
  if (family == nullptr) {
    user_.Notify(kUnsupportedText, Notice::Plain);
    return UpdateEnd::Unsupported;
  }
  // Nothing of this drive is written yet: a stop request still ends the run here.
  if (user_.StopRequested()) {
    user_.SetStatus(kStoppedText);
    return UpdateEnd::Stopped;
  }
  // The drive at the address must still be the drive that qualified: a drive swapped or
  // replugged since discovery, or an address that now names another device, gets nothing.
  if (!IsStillTheQualifiedDrive(command_, discovery_, drive, IsSafeModeModel(model))) {
    user_.Notify(kDriveChangedText, Notice::Plain);
    return UpdateEnd::DriveChanged;
  }
  underway_ = true;
  user_.CycleUnderway(true);
  Drive();
  if (auto end = Transfer(*family)) return *end;
  if (auto end = Complete()) return *end;
  return UpdateEnd::Completed;
}

void UpdateProcedure::Identify() {
  if (!Drive().Inquiry(96, scsi::kControlVendor)) return;  // the previous values stay
  const std::uint8_t* r = command_.request.dataBuffer.data() + kRevisionByte;
  const bool threeDigits = IsThreeDigitModel(package_.info.TargetModelText());
  const auto& version = package_.info.firmwareVersion;
  discovery_.packageVersionChar = static_cast<std::uint8_t>(version[threeDigits ? 0 : 1]);
  discovery_.driveVersionChar = r[threeDigits ? 0 : 1];
  driveVersionNumber_ = DriveVersionNumber(r, threeDigits);
}

std::optional<UpdateEnd> UpdateProcedure::ConfirmVersion() {
  if (discovery_.packageVersionChar != discovery_.driveVersionChar) return std::nullopt;
  const std::uint8_t package = discovery_.packageVersionNumber;
  if (package < driveVersionNumber_) {
    if (!user_.Confirm(Question::OlderVersion, kOlderText)) return UpdateEnd::VersionDeclined;
  } else if (package == driveVersionNumber_) {
    if (!user_.Confirm(Question::SameVersion, kSameText)) return UpdateEnd::VersionDeclined;
  }
  return std::nullopt;
}

std::optional<UpdateEnd> UpdateProcedure::Transfer(const ModelFamily& family) {
  FamilyTransfer transfer(command_, package_, zipunzip_, discovery_, user_);
  return transfer.Run(family);
}

std::optional<UpdateEnd> UpdateProcedure::Complete() {
  user_.SetProgress(user_.ProgressMaximum() * 4 / 5);
  if (WaitUntilReady(Drive(), user_) == Readiness::Stopped) {
    user_.SetStatus(kNotConfirmedText);
    return UpdateEnd::Stopped;
  }
  user_.SetProgress(user_.ProgressMaximum());
  user_.SetStatus(kSuccessText);
  auto& data = command_.request.dataBuffer;
  if (Drive().Inquiry(96, scsi::kControlPlain)) {
    std::array<std::uint8_t, kIdentityLength + 1> text{};
    CopyBytes(data, kIdentityByte, kIdentityLength, text);
    const auto* chars = reinterpret_cast<const char*>(text.data());
    user_.RenameDrive(*cycleDrive_, std::string_view(chars, std::strlen(chars)));
    return std::nullopt;
  }
  user_.SleepPumped(kRetryPauseMilliseconds);
  for (int attempt = 0; attempt < kIdentityRetries; ++attempt) {
    // The drive answers again; its list item keeps the old text.
    if (Drive().Inquiry(96, scsi::kControlPlain)) return std::nullopt;
  }
  user_.Notify(kFlashMayErrorText, Notice::Plain);
  return UpdateEnd::FlashMayError;
}

}  // namespace discprog
