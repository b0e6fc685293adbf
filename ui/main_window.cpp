#include "ui/main_window.h"

#include <algorithm>
#include <cctype>

namespace discprog {
namespace {

std::string UpperCaseAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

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
  packageVersionChar = static_cast<std::uint8_t>(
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
    app_.MessageBox(kNoDeviceText, kBoxCaption, BoxButtons::Ok, BoxIcon::Information);
    return;
  }
  ListDrives();
}

void TForm1::ListDrives() {
  const auto& data = command_.request.dataBuffer;
  const std::string model = package_.info.TargetModelText();
  const bool safeModeModel =
      std::find(kSafeModeModels.begin(), kSafeModeModels.end(), model) != kSafeModeModels.end();
  for (std::uint8_t drive = 0; drive < command_.driveTable.driveCount; ++drive) {
    command_.driveTable.currentDrive = drive;
    if (command_.Inquiry(36, 0)) {
      // Vendor, product and revision: bytes 8 to 35, ending early at a zero byte.
      const auto first = data.begin() + 8;
      state_.driveItems.emplace_back(first, std::find(first, data.begin() + 36, std::uint8_t{0}));
    }
    // On whatever the buffer holds now, also when the INQUIRY failed.
    const bool marked = safeModeModel ? std::equal(data.begin() + 20, data.begin() + 24, "SAFE")
                                      : std::equal(data.begin() + 32, data.begin() + 36, "BOOT");
    if (marked) {
      bootMode = 1;
      preselection = drive;
    }
  }
  Show();
}

void TForm1::SetStatusText(std::string_view text) {
  state_.statusText = text;
  Show();
}

void TForm1::RunHidden() {
  if (compatibleCount == 0) {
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

void TForm1::cbDrvChange(int itemIndex) {
  currentItem = static_cast<std::uint8_t>(itemIndex);
  state_.selectedItem = itemIndex;
  Show();
}

void TForm1::bbFlashClick() {
  // Without a drive there is nothing to update.
  if (compatibleCount == 0) return;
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
  if (compatibleCount == 0) return;
  ++timer3Tag;
  state_.timer3 = false;
  timer3Tag = 0;
  Show();
}

}  // namespace discprog
