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

const char* EndText(UpdateEnd end) {
  switch (end) {
    case UpdateEnd::Unsupported:
      return kUnsupportedText;
    case UpdateEnd::PackageRefused:
      return kPackageRefusedText;
    case UpdateEnd::NoRecord:
      return kNoMatchText;
    case UpdateEnd::ChecksumError:
      return kChecksumText;
    case UpdateEnd::UdataFailed:
      return kUdataFailText;
    case UpdateEnd::Error973:
      return kError973Text;
    case UpdateEnd::Error911:
      return kError911Text;
    case UpdateEnd::Error912:
      return kError912Text;
    case UpdateEnd::Error913:
      return kError913Text;
    case UpdateEnd::FlashMayError:
      return kFlashMayErrorText;
    case UpdateEnd::DriveChanged:
      return kDriveChangedText;
    case UpdateEnd::DriveInUse:
      return kDriveInUseText;
    case UpdateEnd::Stopped:
      return kNotConfirmedText;
    case UpdateEnd::EjectDeclined:
      return kEjectText;
    default:
      return "";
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
    case UpdateEnd::DriveInUse:
      return true;
    default:
      return false;
  }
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
    for (std::uint8_t k = 0; k < discovery_.compatibleCount; ++k) {
      CycleOutcome refused;
      refused.result = DriveOutcome::Failed;
      refused.message = kPackageRefusedText;
      user_.CycleEnded(discovery_.compatibleDrives[k], refused);
    }
    return UpdateEnd::PackageRefused;
  }
  const std::uint8_t total = discovery_.compatibleCount;
  bool planFailed = false;
  for (std::uint8_t cycle = 0; cycle < total; ++cycle) {
    // A stop request ends the run between drives, never inside one's write sequence.
    if (user_.StopRequested()) {
      user_.SetStatus(kStoppedText);
      return UpdateEnd::Stopped;
    }
    const std::uint8_t drive = discovery_.compatibleDrives[discovery_.compatibleCount - 1u];
    user_.CycleStarted(drive);
    CycleOutcome outcome;
    const std::optional<UpdateEnd> end = Cycle(drive, outcome);
    if (underway_) {
      underway_ = false;
      user_.CycleUnderway(false);
    }
    cycleDrive_.reset();
    user_.CycleEnded(drive, outcome);
    if (!end || *end == UpdateEnd::Completed) continue;
    // A dry run plans every drive: one whose plan fails does not keep the others unplanned.
    if (command_.planOnly && *end != UpdateEnd::Stopped) {
      planFailed = true;
      continue;
    }
    return *end;
  }
  if (planFailed) return UpdateEnd::PlanFailed;
  return revisionUnknownLeft_ ? UpdateEnd::RevisionUnknown : UpdateEnd::Completed;
}

std::optional<UpdateEnd> UpdateProcedure::Cycle(std::uint8_t drive, CycleOutcome& outcome) {
  const auto ended = [&](UpdateEnd end, DriveOutcome result, std::string_view message) {
    outcome.result = result;
    outcome.message = message;
    return end;
  };
  user_.EnableProgress();
  --discovery_.compatibleCount;
  cycleDrive_ = drive;
  user_.SelectDrive(drive);
  Drive();

  const DriveIdentity* identity = drive < discovery_.drives.size() ? &discovery_.drives[drive] : nullptr;
  const std::string name = identity != nullptr ? identity->listText : std::string();
  const std::string address = command_.DriveAddress(drive);
  const std::string model = package_.info.TargetModelText();
  const VersionText revision = Identify(drive);
  const bool marked = identity != nullptr && identity->marked;
  // A cycle of this drive that a run began and never finished: what the drive reports now may be
  // a half-written image's revision, so it is written again without the version questions.
  const std::optional<JournalEntry> unfinished = UnfinishedCycle(drive, address, model);
  if (unfinished) {
    outcome.resumed = true;
    outcome.reason = "the last update of this drive, started " + unfinished->started +
                     ", did not complete: it is written again";
    if (!user_.Unattended()) user_.Notify(kResumeText, Notice::Plain);
  }
  // Only a drive that reports boot or safe mode itself skips the questions: its revision says
  // nothing of its firmware. The drives beside it are asked about as usual.
  if (!unfinished && !marked) {
    const VersionText packageVersion = identity != nullptr ? identity->packageVersion : VersionText{};
    const VersionOrder order =
        CompareVersions(packageVersion, revision, IsThreeDigitModel(package_.info.TargetModelText()));
    // Nobody is there to decide whether a revision that cannot be compared is older or newer:
    // the drive is left as it is, unless "/y" answers for the person.
    if (order == VersionOrder::Incomparable && user_.Unattended() &&
        !user_.Confirm(Question::UnknownVersion, kUnknownVersionText)) {
      if (user_.StopRequested()) return ended(UpdateEnd::Stopped, DriveOutcome::NotReached, kStoppedText);
      const std::string text = std::string(kSkippedText) + name;
      user_.Notify(text, Notice::Plain);
      outcome.result = DriveOutcome::Declined;
      outcome.message = text;
      outcome.reason = "its revision \"" + VersionDisplay(revision) +
                       "\" cannot be compared with the version \"" + VersionDisplay(packageVersion) +
                       "\" of its firmware: left as it is (/y writes it)";
      revisionUnknownLeft_ = true;
      return std::nullopt;
    }
    if (auto end = ConfirmVersion(order)) {
      // A No that a stop request gave (the question ends with the run) is no one's decision:
      // the drive is left not updated.
      if (user_.StopRequested()) return ended(UpdateEnd::Stopped, DriveOutcome::NotReached, kStoppedText);
      // Nobody is there to decide for the other drives: this one is left as it is (it is at the
      // package's version or newer) and the next drive's cycle starts.
      if (*end == UpdateEnd::VersionDeclined && user_.Unattended()) {
        const std::string text = std::string(kSkippedText) + name;
        user_.Notify(text, Notice::Plain);
        outcome.result = driveNewer_ ? DriveOutcome::Newer : DriveOutcome::Current;
        outcome.message = text;
        return std::nullopt;
      }
      return ended(*end, DriveOutcome::Declined, driveNewer_ ? kOlderText : kSameText);
    }
  }
  if (!marked) {
    // A dry run moves no tray.
    if (package_.values.ejectFirst && !command_.planOnly) {
      if (!user_.Confirm(Question::Eject, kEjectText)) {
        return user_.StopRequested()
                   ? ended(UpdateEnd::Stopped, DriveOutcome::NotReached, kStoppedText)
                   : ended(UpdateEnd::EjectDeclined, DriveOutcome::Declined, kEjectText);
      }
      Drive().StartStopUnit(scsi::kEjectTray, 0);  // its result does not matter
    }
  }
  const ModelFamily* family = FamilyOfModel(model);
  if (family == nullptr) {
    user_.Notify(kUnsupportedText, Notice::Plain);
    return ended(UpdateEnd::Unsupported, DriveOutcome::Failed, kUnsupportedText);
  }
  // Nothing of this drive is written yet: a stop request still ends the run here.
  if (user_.StopRequested()) {
    user_.SetStatus(kStoppedText);
    return ended(UpdateEnd::Stopped, DriveOutcome::NotReached, kStoppedText);
  }
  // The drive at the address must still be the drive that qualified: a drive swapped or
  // replugged since discovery, or an address that now names another device, gets nothing.
  if (!IsStillTheQualifiedDrive(command_, discovery_, drive, model)) {
    user_.Notify(kDriveChangedText, Notice::Plain);
    return ended(UpdateEnd::DriveChanged, DriveOutcome::Failed, kDriveChangedText);
  }
  // The drive is held for its cycle, and the system kept awake, before anything of it is
  // written or noted: a drive that another program uses gets nothing.
  underway_ = true;
  if (!user_.CycleUnderway(true)) {
    outcome.reason = kDriveInUseReason;
    user_.Notify(kDriveInUseText, Notice::Plain);
    return ended(UpdateEnd::DriveInUse, DriveOutcome::NotReached, kDriveInUseText);
  }
  // From the first write on, the cycle is in the journal until the drive is back: a run cut in
  // between leaves it unfinished for the next run.
  if (journal_ != nullptr && !command_.planOnly) {
    JournalEntry entry;
    entry.address = address;
    if (identity != nullptr && identity->identified) {
      entry.vendor = TrimmedText(identity->vendorProduct.data(), 8);
      entry.product = TrimmedText(identity->vendorProduct.data() + 8, 16);
      entry.revisionBefore = TrimmedText(identity->revision.data(), 4);
    }
    entry.model = model;
    entry.version = identity != nullptr ? VersionDisplay(identity->packageVersion) : std::string();
    const PackageRecord described = DescribePackage(package_);
    entry.sha256 = described.sha256;
    entry.family = described.family;
    entry.started = UtcTimestamp();
    if (!journal_->Begin(entry)) user_.JournalUnavailable(journal_->problem());
  }
  Drive();
  command_.writes = {};
  if (auto end = Transfer(*family)) return ended(*end, DriveOutcome::Failed, EndText(*end));
  // A dry run ends the drive's cycle with its plan: nothing was written, nothing to wait for.
  if (command_.planOnly) return ended(UpdateEnd::Completed, DriveOutcome::WouldUpdate, "");
  if (auto end = Complete(outcome)) return ended(*end, DriveOutcome::Failed, EndText(*end));
  if (journal_ != nullptr && journal_->problem().empty() && !journal_->Finish(address, model)) {
    user_.JournalUnavailable(journal_->problem());
  }
  outcome.result = DriveOutcome::Updated;
  return UpdateEnd::Completed;
}

std::optional<JournalEntry> UpdateProcedure::UnfinishedCycle(std::uint8_t drive, const std::string& address,
                                                              const std::string& model) const {
  if (journal_ == nullptr || drive >= discovery_.drives.size()) return std::nullopt;
  auto entry = journal_->Unfinished(address, model);
  if (!entry) return std::nullopt;
  // The same drive: the vendor and product it showed then, or its boot loader at that address.
  const DriveIdentity& identity = discovery_.drives[drive];
  if (identity.marked) return entry;
  if (identity.identified && entry->vendor == TrimmedText(identity.vendorProduct.data(), 8) &&
      entry->product == TrimmedText(identity.vendorProduct.data() + 8, 16)) {
    return entry;
  }
  return std::nullopt;
}

VersionText UpdateProcedure::Identify(std::uint8_t drive) {
  VersionText revision{};
  if (Drive().Inquiry(96, scsi::kControlVendor)) {
    std::copy_n(command_.request.dataBuffer.begin() + kRevisionByte, revision.size(), revision.begin());
  } else if (drive < discovery_.drives.size()) {
    // This drive's own revision from discovery, never what another drive's cycle left.
    revision = discovery_.drives[drive].revision;
  }
  return revision;
}

std::optional<UpdateEnd> UpdateProcedure::ConfirmVersion(VersionOrder order) {
  driveNewer_ = order == VersionOrder::PackageOlder;
  if (order == VersionOrder::PackageOlder) {
    if (!user_.Confirm(Question::OlderVersion, kOlderText)) return UpdateEnd::VersionDeclined;
  } else if (order == VersionOrder::Same) {
    if (!user_.Confirm(Question::SameVersion, kSameText)) return UpdateEnd::VersionDeclined;
  }
  return std::nullopt;
}

std::optional<UpdateEnd> UpdateProcedure::Transfer(const ModelFamily& family) {
  FamilyTransfer transfer(command_, package_, zipunzip_, discovery_, user_);
  return transfer.Run(family);
}

std::optional<UpdateEnd> UpdateProcedure::Complete(CycleOutcome& outcome) {
  user_.SetProgress(user_.ProgressMaximum() * 4 / 5);
  if (WaitUntilReady(Drive(), user_) == Readiness::Stopped) {
    user_.SetStatus(kNotConfirmedText);
    return UpdateEnd::Stopped;
  }
  user_.SetProgress(user_.ProgressMaximum());
  user_.SetStatus(kSuccessText);
  auto& data = command_.request.dataBuffer;
  if (Drive().Inquiry(96, scsi::kControlPlain)) {
    KeepRevisionAfter(outcome);
    std::array<std::uint8_t, kIdentityLength + 1> text{};
    CopyBytes(data, kIdentityByte, kIdentityLength, text);
    const auto* chars = reinterpret_cast<const char*>(text.data());
    user_.RenameDrive(*cycleDrive_, std::string_view(chars, std::strlen(chars)));
    return std::nullopt;
  }
  user_.SleepPumped(kRetryPauseMilliseconds);
  for (int attempt = 0; attempt < kIdentityRetries; ++attempt) {
    // The drive answers again; its list item keeps the old text.
    if (Drive().Inquiry(96, scsi::kControlPlain)) {
      KeepRevisionAfter(outcome);
      return std::nullopt;
    }
  }
  user_.Notify(kFlashMayErrorText, Notice::Plain);
  return UpdateEnd::FlashMayError;
}

void UpdateProcedure::KeepRevisionAfter(CycleOutcome& outcome) const {
  const std::uint8_t* r = command_.request.dataBuffer.data() + kRevisionByte;
  const auto* chars = reinterpret_cast<const char*>(r);
  outcome.revisionAfter = std::string(chars, std::find(chars, chars + 4, '\0'));
  const bool threeDigits = IsThreeDigitModel(package_.info.TargetModelText());
  // The version question's rule: the drive now reports its firmware's version.
  VersionText after{};
  std::copy_n(r, after.size(), after.begin());
  const std::uint8_t drive = cycleDrive_.value_or(0);
  const VersionText expected = drive < discovery_.drives.size() ? discovery_.drives[drive].packageVersion
                                                                : VersionText{};
  outcome.verified = CompareVersions(expected, after, threeDigits) == VersionOrder::Same;
}

}  // namespace discprog
