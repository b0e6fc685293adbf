#include "ui/main_window.h"

#include <algorithm>
#include <cctype>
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
    // Discovery ends the program at once. A drive already listed is left not updated, which
    // an unattended run must not report as done.
    if (discovery.compatibleCount != 0) shell_.ErrorLevel = kExitTransferFailed;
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
  UpdateUser& user = *this;
  procedure_.emplace(command_, package_, zipunzip_, discovery, user);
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
  if (shell_.silentMode) {
    host_.Report(caption, text);
    return;
  }
  app_.MessageBox(text, caption, BoxButtons::Ok, icon);
}

bool TForm1::Unattended() const { return shell_.silentMode != 0; }

bool TForm1::StopRequested() const { return shell_.stop.Raised(); }

void TForm1::CycleUnderway(bool underway) { app_.HoldShutdown(underway); }

bool TForm1::Confirm(Question question, std::string_view text) {
  const bool versionQuestion = question == Question::OlderVersion || question == Question::SameVersion;
  if (versionQuestion && shell_.forceYes) {
    if (shell_.silentMode) host_.Report(kBoxCaption, std::string(text) + " Yes (/y)");
    return true;
  }
  if (shell_.silentMode) {
    // Nobody is there to answer: the answer that writes nothing, except that the eject is
    // part of the package's update.
    const bool yes = question == Question::Eject;
    host_.Report(kBoxCaption, std::string(text) + (yes ? " Yes" : " No"));
    return yes;
  }
  return app_.MessageBox(text, kBoxCaption, BoxButtons::YesNo, BoxIcon::Information) != BoxResult::No;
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
