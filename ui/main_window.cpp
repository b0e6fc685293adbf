#include "ui/main_window.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace discprog {
namespace {

std::string UpperCaseAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::string LibraryPathIn(std::string_view directory, char separator, std::string_view name,
                          std::size_t capacity) {
  if (directory.empty() || directory.size() + 1 + name.size() + 1 > capacity) return {};
  std::string path(directory);
  path += separator;
  path += name;
  return path;
}

TForm1::TForm1(Application& app, MainView& view, Host& host, Package& package, Command& command,
               ShellState& shell)
    : app_(app), view_(view), host_(host), package_(package), command_(command), shell_(shell) {
  command_.AttachWindow(this);
  // A dry run: no command that writes, moves the tray or changes the drive reaches a drive.
  command_.planOnly = shell_.checkOnly != 0;
  state_.caption = kFormCaption;
  auto& values = package_.values;
  values.writeIdBytes = package_.info.defaultWriteId;
  values.ejectFirst = package_.info.defaultEjectFirst;
  state_.versionText = UpperCaseAscii(package_.info.FirmwareVersionText());
  values.commandTimeout = package_.info.timeoutSeconds;
  package_.DetectMode();
  discovery.packageVersionChar = static_cast<std::uint8_t>(
      std::toupper(static_cast<unsigned char>(package_.info.firmwareVersion[1])));
  if (!state_.versionText.empty()) state_.updateEnabled = true;
  Show();
  DiscoverDrives();
  RecordDrives();
}

namespace {

constexpr char kNotReachedReason[] = "the run ended before this drive's turn";
constexpr char kNoAnswerReason[] = "the drive did not answer INQUIRY";

}  // namespace

void TForm1::RecordDrives() {
  auto& drives = shell_.record.drives;
  drives.clear();
  const auto listed = discovery.compatibleDrives.begin();
  const auto listedEnd = listed + std::min<std::ptrdiff_t>(discovery.compatibleCount,
                                                           std::ssize(discovery.compatibleDrives));
  for (std::uint8_t k = 0; k < discovery.drives.size(); ++k) {
    const DriveIdentity& identity = discovery.drives[k];
    DriveRecord drive;
    drive.index = k;
    drive.address = command_.DriveAddress(k);
    if (identity.identified) {
      drive.vendor = TrimmedText(identity.vendorProduct.data(), 8);
      drive.product = TrimmedText(identity.vendorProduct.data() + 8, 16);
      drive.revisionBefore = TrimmedText(identity.revision.data(), 4);
    }
    drive.compatible = std::find(listed, listedEnd, k) != listedEnd;
    if (drive.compatible) {
      drive.outcome = DriveOutcome::NotReached;
      drive.reason = kNotReachedReason;
    } else if (identity.verdict == DriveVerdict::NotReached) {
      drive.outcome = DriveOutcome::NotReached;
      drive.reason = VerdictReason(identity.verdict);
    } else {
      drive.outcome = DriveOutcome::Incompatible;
      const std::string why = identity.reason.empty() ? VerdictReason(identity.verdict) : identity.reason;
      drive.reason = !identity.answered ? kNoAnswerReason
                     : why.empty()      ? "not on the list of compatible drives"
                                        : why;
    }
    drives.push_back(std::move(drive));
  }
}

void TForm1::DiscoverDrives() {
  // The pass-through transport first, on every system; ASPI only when it finds no drive.
  command_.useSpti = true;
  command_.EnumerateDrives();
  if (command_.driveTable.driveCount == 0) {
    command_.useSpti = false;
    command_.LoadAspi();
  }
  if (command_.driveTable.driveCount == 0) {
    state_.driveListVisible = false;
    state_.controlsVisible = false;
    Show();
    Message(kNoDeviceText, kBoxCaption, BoxIcon::Information);
    return;
  }
  DriveQualifier qualifier(command_, package_, discovery, shell_.stop);
  DriveTable& table = command_.driveTable;

  // First pass: the drive list, and the drives in boot or safe mode.
  preselection = qualifier.IdentifyDrives();
  for (std::uint8_t drive = 0; drive < discovery.drives.size(); ++drive) {
    if (!discovery.drives[drive].answered) continue;
    state_.driveItems.push_back(discovery.drives[drive].listText);
    itemDrive.push_back(drive);
  }
  Show();

  // Second pass: which drives this package may update. The last one that qualifies is
  // preselected, else the last one found in boot or safe mode.
  preselection = qualifier.QualifyDrives(preselection);
  if (EndedByStop()) return;
  if (!preselection) {
    table.currentDrive = 0;
    state_.selectedItem = state_.driveItems.empty() ? -1 : 0;
    state_.controlsVisible = false;
    state_.panelText = kPanelNoCompatible;
    Show();
    return;
  }
  state_.selectedItem = ItemOfDrive(*preselection).value_or(-1);
  table.currentDrive = *preselection;
  state_.controlsVisible = true;
  ExpandTransferValues(package_.info, package_.values);
  Show();

  // Third pass: the drives to update, with the package's version number and record.
  if (!qualifier.ListCompatibleDrives()) {
    // Discovery ends the program at once: the drives after this one are never looked at, and
    // the package's own drive may be among them. Nothing was updated, which no run may report
    // as done; the run says why.
    shell_.ErrorLevel = kExitTransferFailed;
    if (const auto stopping = qualifier.stoppingDrive()) {
      const DriveIdentity& identity = discovery.drives[*stopping];
      const std::string name = command_.DriveAddress(*stopping) + " (" + identity.listText + ")";
      const std::string text =
          identity.verdict == DriveVerdict::OtherModel
              ? "The drive " + name + " reports " + identity.reason + ", not " +
                    package_.info.TargetModelText() + kDiscoveryEndedText
              : "This FW has no firmware record for the drive " + name + kDiscoveryEndedText;
      Message(text, kBoxCaption, BoxIcon::Warning);
    }
    QuitProgram();
    return;
  }
  if (EndedByStop()) return;
  table.currentDrive = *preselection;
}

bool TForm1::EndedByStop() {
  if (!discovery.stopped) return false;
  // Discovery did not finish: a hidden run, whose update would have started by itself, cannot
  // say that nothing was left to do. A window run ends as when its window is closed.
  if (shell_.hideMainForm) shell_.ErrorLevel = kExitTransferFailed;
  QuitProgram();
  return true;
}

std::optional<int> TForm1::ItemOfDrive(std::uint8_t drive) const {
  const auto at = std::find(itemDrive.begin(), itemDrive.end(), drive);
  if (at == itemDrive.end()) return std::nullopt;
  return static_cast<int>(at - itemDrive.begin());
}

void TForm1::SetStatusText(std::string_view text) {
  state_.statusText = text;
  Show();
}

void TForm1::RunHidden() {
  if (discovery.compatibleCount == 0) {
    QuitProgram();
    return;
  }
  if (shell_.stop.Raised()) {
    shell_.ErrorLevel = kExitTransferFailed;
    QuitProgram();
    return;
  }
  if (!state_.updateEnabled) {
    // Nobody can press the disabled button: the update does not start behind it.
    shell_.ErrorLevel = kExitTransferFailed;
    Message(kUpdateDisabledText, kBoxCaption, BoxIcon::Warning);
    QuitProgram();
    return;
  }
  bbFlashClick();
}

void TForm1::SleepPumped(std::uint32_t milliseconds) {
  while (milliseconds != 0) {
    if (milliseconds <= 1000) {
      host_.Sleep(milliseconds);
      return;
    }
    host_.Sleep(1000);
    milliseconds -= 1000;
    app_.ProcessMessages();
  }
}

void TForm1::QuitProgram() {
  command_.ReleaseAspi();
  app_.Terminate();
}

void TForm1::RestoreSystemMenu() {
  state_.systemMenu = true;
  Show();
}

void TForm1::RemoveSystemMenu() {
  state_.systemMenu = false;
  Show();
}

void TForm1::AbortError973() {
  shell_.ErrorLevel = kExitTransferFailed;
  Message(kError973Text, "", BoxIcon::None);
  RestoreSystemMenu();
  QuitProgram();
}

void TForm1::cbDrvChange(int itemIndex) {
  if (itemIndex < 0 || static_cast<std::size_t>(itemIndex) >= itemDrive.size()) return;
  if (procedure_ && procedure_->cycleDrive()) {
    // A cycle keeps its drive: the list goes back to it.
    SelectDrive(*procedure_->cycleDrive());
    return;
  }
  state_.selectedItem = itemIndex;
  command_.driveTable.currentDrive = itemDrive[static_cast<std::size_t>(itemIndex)];
  Show();
}

void TForm1::bbFlashClick() {
  if (procedure_) return;  // one run per program; a second press while it runs does nothing
  state_.updateEnabled = false;
  state_.exitEnabled = false;
  RemoveSystemMenu();
  state_.timer2 = true;
  Show();
  if (!PowerAllowsRun()) {
    shell_.ErrorLevel = kExitTransferFailed;
    RestoreSystemMenu();
    QuitProgram();
    return;
  }
  UpdateUser& user = *this;
  procedure_.emplace(command_, package_, zipunzip_, discovery, user);
  // The journal tells which drive an earlier run left half-written; one that cannot be read is
  // said, and the run goes on as without it.
  if (journal_.Load()) {
    procedure_->UseJournal(&journal_);
  } else {
    JournalUnavailable(journal_.problem());
  }
  const UpdateEnd end = procedure_->Run();
  if (end == UpdateEnd::Completed) {
    EndOfProcedure();
    return;
  }
  if (end == UpdateEnd::Error973) {
    AbortError973();
    return;
  }
  if (ExitCodeOf(end) != 0) shell_.ErrorLevel = ExitCodeOf(end);
  if (RestoresSystemMenu(end)) RestoreSystemMenu();
  QuitProgram();
}

void TForm1::EndOfProcedure() {
  state_.timer2 = false;
  Show();
  if (shell_.silentMode || shell_.stop.Raised()) {
    app_.Terminate();
    return;
  }
  if (!Confirm(Question::Restart, kRestartText)) {
    QuitProgram();
    return;
  }
  shell_.ErrorLevel = kExitRebootAccepted;
  // The library is released before its file is deleted, and the file is deleted only when this
  // run loaded the library from it.
  const bool libraryFromCurrentDirectory = command_.aspiFromCurrentDirectory;
  QuitProgram();
  if (libraryFromCurrentDirectory) host_.DeleteLibraryInCurrentDirectory();
  host_.RestartSystem();
}

void TForm1::btnExitClick() { QuitProgram(); }

void TForm1::FormClose() { QuitProgram(); }

void TForm1::eUpdateClick() {
  ++versionClicks;
  // While or after an update the button stays as the update left it.
  if (versionClicks == 5 && !procedure_) {
    state_.updateEnabled = true;
    Show();
  }
}

void TForm1::Timer1Timer() { ++timer1Tag; }

void TForm1::Timer2Timer() {}

void TForm1::Timer3Timer() {
  if (discovery.compatibleCount == 0) return;
  ++timer3Tag;
  state_.timer3 = false;
  timer3Tag = 0;
  Show();
}

// ---- the update procedure's questions and messages ---------------------------------------

void TForm1::Message(std::string_view text, std::string_view caption, BoxIcon icon) {
  shell_.record.messages.push_back({std::string(caption), std::string(text), "OK"});
  if (shell_.silentMode) {
    host_.Report(caption, text);
    return;
  }
  app_.MessageBox(text, caption, BoxButtons::Ok, icon);
}

bool TForm1::Unattended() const { return shell_.silentMode != 0; }

bool TForm1::StopRequested() const { return shell_.stop.Raised(); }

bool TForm1::PowerAllowsRun() {
  if (discovery.compatibleCount == 0) return true;  // nothing will be written
  const PowerSource power = host_.ReadPower();
  const bool writes = PowerAllowsWriting(power);
  shell_.record.power = PowerRecord{PowerSourceName(power.kind), power.charge, writes};
  if (writes) return true;
  const std::string reason = PowerRefusalText(power);
  std::string text = reason + ". No drive was written.";
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  for (DriveRecord& drive : shell_.record.drives) {
    if (!drive.compatible) continue;
    drive.outcome = DriveOutcome::NotReached;
    drive.reason = reason;
    drive.message = text;
  }
  if (shell_.silentMode) {
    shell_.record.messages.push_back({kBoxCaption, text, "OK"});
    SayOnStandardError(text);
  } else {
    Message(text, kBoxCaption, BoxIcon::Warning);
  }
  return false;
}

bool TForm1::CycleUnderway(bool underway) {
  if (!underway) {
    command_.ReleaseDrive();
    host_.ReleaseSleepLock();
    app_.HoldShutdown(false);
    return true;
  }
  const std::uint8_t drive = procedure_ && procedure_->cycleDrive() ? *procedure_->cycleDrive()
                                                                    : command_.driveTable.currentDrive;
  DriveRecord* record = drive < shell_.record.drives.size() ? &shell_.record.drives[drive] : nullptr;
  // Nobody else may use the drive while it is written: not a burning program, not a mount.
  const Command::DriveHold hold = command_.HoldDrive(drive);
  if (record != nullptr) {
    record->exclusive = hold == Command::DriveHold::Held    ? "held"
                        : hold == Command::DriveHold::InUse ? "inUse"
                                                            : "notAvailable";
  }
  if (hold == Command::DriveHold::InUse) return false;
  app_.HoldShutdown(true);
  std::string why;
  const bool locked = host_.TakeSleepLock(why);
  // The report keeps what a cycle could not have.
  if (!locked) {
    shell_.record.sleepLock = why;
  } else if (!shell_.record.sleepLock) {
    shell_.record.sleepLock = "held";
  }
  return true;
}

void TForm1::CycleStarted(std::uint8_t /*drive*/) {
  cycleStart_ = host_.NowMilliseconds();
  command_.writes = {};
}

void TForm1::CycleEnded(std::uint8_t drive, const CycleOutcome& outcome) {
  auto& drives = shell_.record.drives;
  if (drive >= drives.size()) return;
  DriveRecord& record = drives[drive];
  record.outcome = outcome.result;
  record.message = outcome.message.empty() ? std::nullopt : std::optional<std::string>(outcome.message);
  switch (outcome.result) {
    case DriveOutcome::Current:
      record.reason = "the drive is at the package's version";
      break;
    case DriveOutcome::Newer:
      record.reason = "the drive's version is newer than the package's";
      break;
    case DriveOutcome::Declined:
      record.reason = "the question was answered No";
      break;
    case DriveOutcome::NotReached:
      record.reason = "the run was stopped before this drive was written";
      break;
    default:
      record.reason.reset();
  }
  if (outcome.reason) record.reason = outcome.reason;
  record.resumed = outcome.resumed;
  record.revisionAfter = outcome.revisionAfter;
  record.verified = outcome.verified;
  const WriteTally& writes = command_.writes;
  record.writeCommands = writes.commands;
  record.bytes = writes.bytes;
  if (writes.commands != 0) {
    record.firstWrite = writes.first;
    record.lastWrite = writes.last;
  }
  if (cycleStart_ != 0) {
    record.seconds = static_cast<double>(host_.NowMilliseconds() - cycleStart_) / 1000.0;
  }
  cycleStart_ = 0;
  command_.writes = {};
  if (outcome.verified == false) {
    // The drive came back, but not with the package's version: the exit code stays, and the
    // administrator is told.
    host_.Report(kBoxCaption, "The drive " + record.address + " reports revision " +
                                  outcome.revisionAfter.value_or("") + " after the update, not " +
                                  package_.info.FirmwareVersionText() +
                                  ": the update is not verified.");
  }
}

void TForm1::JournalUnavailable(std::string_view why) {
  if (shell_.record.journal) return;  // said once
  shell_.record.journal = "unavailable";
  const std::string text = "The journal of updates cannot be used (" + std::string(why) +
                           "): an update cut short in this run is not known to the next one.";
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

bool TForm1::Confirm(Question question, std::string_view text) {
  const bool versionQuestion = question == Question::OlderVersion || question == Question::SameVersion ||
                               question == Question::UnknownVersion;
  auto& messages = shell_.record.messages;
  if (versionQuestion && shell_.forceYes) {
    if (shell_.silentMode) host_.Report(kBoxCaption, std::string(text) + " Yes (/y)");
    messages.push_back({kBoxCaption, std::string(text), "Yes"});
    return true;
  }
  if (shell_.silentMode) {
    // Nobody is there to answer: the answer that writes nothing, except that the eject is
    // part of the package's update.
    const bool yes = question == Question::Eject;
    host_.Report(kBoxCaption, std::string(text) + (yes ? " Yes" : " No"));
    messages.push_back({kBoxCaption, std::string(text), yes ? "Yes" : "No"});
    return yes;
  }
  const bool yes =
      app_.MessageBox(text, kBoxCaption, BoxButtons::YesNo, BoxIcon::Information) != BoxResult::No;
  messages.push_back({kBoxCaption, std::string(text), yes ? "Yes" : "No"});
  return yes;
}

void TForm1::Notify(std::string_view text, Notice notice) {
  if (notice == Notice::Warning) {
    Message(text, kWarningCaption, BoxIcon::Warning);
  } else {
    Message(text, "", BoxIcon::None);
  }
}

void TForm1::EnableProgress() {
  state_.progressEnabled = true;
  Show();
}

void TForm1::SetProgressRange(int minimum, int maximum) {
  state_.progressMin = minimum;
  state_.progressMax = maximum;
  Show();
}

void TForm1::SetProgress(int position) {
  state_.progress = position;
  Show();
}

void TForm1::SelectDrive(std::uint8_t drive) {
  state_.selectedItem = ItemOfDrive(drive).value_or(-1);
  Show();
}

void TForm1::RenameDrive(std::uint8_t drive, std::string_view text) {
  if (const auto item = ItemOfDrive(drive)) {
    state_.driveItems[static_cast<std::size_t>(*item)] = text;
    state_.selectedItem = *item;
    ++state_.driveListFocus;
    Show();
  }
}

}  // namespace discprog
