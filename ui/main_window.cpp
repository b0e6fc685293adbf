#include "ui/main_window.h"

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

TForm1::TForm1(Application& app, MainView& view, Host& host, Package& package, ShellState& shell)
    : app_(app), view_(view), host_(host), package_(package), shell_(shell) {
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
  // The drive transports are not part of this build yet, so no drive is ever found: the
  // window reports it as the program does on a machine without an optical drive.
  state_.driveListVisible = false;
  state_.controlsVisible = false;
  Show();
  app_.MessageBox(kNoDeviceText, kBoxCaption, BoxButtons::Ok, BoxIcon::Information);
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

void TForm1::QuitProgram() { app_.Terminate(); }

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
