#include "ui/main_window.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "drive/scsi_codes.h"
#include "package/families.h"
#include "update/selection_key.h"

namespace discprog {
namespace {

// INQUIRY answer bytes that discovery reads.
constexpr std::size_t kIdentityByte = 8;      // vendor, product, revision: 28 characters
constexpr std::size_t kIdentityEnd = 36;
constexpr std::size_t kSafeMarkByte = 20;     // "SAFE"
constexpr std::size_t kBootMarkByte = 32;     // "BOOT"
constexpr std::size_t kVersionCharByte = 33;
constexpr std::size_t kIdByte = 36;           // six identification bytes
constexpr std::size_t kModelByte = 48;        // 0xC0 answer: the drive's model code
constexpr std::size_t kQueryModelByte = 16;   // 0xF3 0x0E answer: the same
constexpr std::size_t kModelLength = 7;       // characters compared with targetModel
constexpr std::uint32_t kVendorReadLength = 80;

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
  ListDrives();

  // Second pass: which drives this package may update. The last one that qualifies is
  // preselected, else the last one found in boot or safe mode.
  DriveTable& table = command_.driveTable;
  for (table.currentDrive = 0; table.currentDrive < table.driveCount; ++table.currentDrive) {
    if (Qualifies()) preselection = table.currentDrive;
  }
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
  for (std::uint8_t drive = 0; drive < table.driveCount; ++drive) {
    table.currentDrive = drive;
    if (!ListCompatible(drive)) return;
  }
  table.currentDrive = *preselection;
}

void TForm1::ListDrives() {
  const auto& data = command_.request.dataBuffer;
  const bool safeModeModel = IsSafeModeModel(package_.info.TargetModelText());
  for (std::uint8_t drive = 0; drive < command_.driveTable.driveCount; ++drive) {
    command_.driveTable.currentDrive = drive;
    if (command_.Inquiry(36, 0)) {
      // Vendor, product and revision, ending early at a zero byte.
      const auto first = data.begin() + kIdentityByte;
      const auto last = data.begin() + kIdentityEnd;
      state_.driveItems.emplace_back(first, std::find(first, last, std::uint8_t{0}));
      itemDrive.push_back(drive);
    }
    // On whatever the buffer holds now, also when the INQUIRY failed.
    const bool marked =
        safeModeModel ? std::equal(data.begin() + kSafeMarkByte, data.begin() + kSafeMarkByte + 4, "SAFE")
                      : std::equal(data.begin() + kBootMarkByte, data.begin() + kBootMarkByte + 4, "BOOT");
    if (marked) {
      discovery.bootMode = 1;
      preselection = drive;
    }
  }
  Show();
}

bool TForm1::Qualifies() {
  if (command_.VendorRead0F00(0) || command_.VendorRead0F00(kVendorReadLength)) return true;
  // Paired identity: the vendor INQUIRY answers other identification bytes than the plain one,
  // as three pairs of a byte and its complement. Only the buffer counts, not the results.
  const auto& data = command_.request.dataBuffer;
  command_.Inquiry(96, scsi::kControlPlain);
  std::array<std::uint8_t, 6> plain{};
  std::copy_n(data.begin() + kIdByte, plain.size(), plain.begin());
  command_.Inquiry(96, scsi::kControlVendor);
  bool allDiffer = true;
  for (std::size_t k = 0; k < plain.size(); ++k) allDiffer = allDiffer && data[kIdByte + k] != plain[k];
  if (allDiffer) discovery.vendorInquiry = 1;
  if (!discovery.vendorInquiry) return false;
  for (std::size_t k = 0; k < plain.size(); k += 2) {
    if (data[kIdByte + k] + data[kIdByte + k + 1] != 255) return false;
  }
  discovery.pairedId = 1;
  return true;
}

std::uint8_t TForm1::PackageVersionFromText() const {
  return VersionNumberFromText(package_.info.firmwareVersion,
                               IsThreeDigitModel(package_.info.TargetModelText()));
}

bool TForm1::ListCompatible(std::uint8_t drive) {
  if (discovery.bootMode) {
    Append(drive);
    return true;
  }
  if (!Qualifies()) return true;
  const auto& data = command_.request.dataBuffer;
  if (command_.Inquiry(96, scsi::kControlPlain)) discovery.driveVersionChar = data[kVersionCharByte];

  const std::string model = package_.info.TargetModelText();
  RunTimeValues& values = package_.values;
  if (IsModelCheckModel(model)) {
    SelectionKey key = ReadSelectionKey(command_, discovery.pairedId != 0);
    if (package_.packageMode == kRecordPackage) {
      if (!package_.walk.Walk(key, values.writeLength)) return true;  // no record: not listed
      discovery.packageVersionNumber = package_.walk.RecordVersionNumber();
    } else {
      discovery.packageVersionNumber = PackageVersionFromText();
      key = ReadSelectionKey(command_, discovery.pairedId != 0);
      package_.walk.selectionKey = key;
    }
    // The drive must report the package's model code (its first 7 characters).
    command_.Inquiry(96, scsi::kControlVendor);
    std::array<std::uint8_t, kModelLength> reported{};
    if (data[kModelByte] == ' ') {
      command_.VendorQuery0E();
      std::copy_n(data.begin() + kQueryModelByte, kModelLength, reported.begin());
    } else {
      std::copy_n(data.begin() + kModelByte, kModelLength, reported.begin());
    }
    // Every model of the group has 8 characters; the eighth takes no part.
    if (!std::equal(reported.begin(), reported.end(), model.begin())) {
      QuitProgram();
      return false;
    }
    Append(drive);
    return true;
  }

  const SelectionKey key = ReadSelectionKeyInquiryFirst(command_, discovery.pairedId != 0);
  if (package_.packageMode == kRecordPackage) {
    if (!package_.walk.Walk(key, values.writeLength)) {
      QuitProgram();
      return false;
    }
    discovery.packageVersionNumber = package_.walk.RecordVersionNumber();
  } else {
    package_.walk.selectionKey = key;
    discovery.packageVersionNumber = PackageVersionFromText();
  }
  Append(drive);
  return true;
}

void TForm1::Append(std::uint8_t drive) {
  discovery.compatibleDrives.push_back(drive);
  ++discovery.compatibleCount;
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
  } else {
    bbFlashClick();
  }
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
  if (shell_.silentMode) {
    app_.Terminate();
    return;
  }
  if (!Confirm(Question::Restart, kRestartText)) {
    QuitProgram();
    return;
  }
  shell_.ErrorLevel = kExitRebootAccepted;
  // The library is released before its file is deleted.
  QuitProgram();
  host_.DeleteLibraryInCurrentDirectory();
  host_.RestartSystem();
}

void TForm1::btnExitClick() { QuitProgram(); }

void TForm1::FormClose() { QuitProgram(); }

void TForm1::eUpdateClick() {
  ++versionClicks;
  if (versionClicks == 5) {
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
