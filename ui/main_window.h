// The main window TForm1: its constructor discovers the drives, its handlers answer the
// controls, and it holds the routines that the update procedure shares with it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "drive/command.h"
#include "package/package.h"
#include "ui/application.h"
#include "ui/host.h"
#include "ui/main_view.h"
#include "ui/shell_state.h"

namespace discprog {

inline constexpr char kFormCaption[] = " Chipburn3M v8.90";
inline constexpr char kBoxCaption[] = "Chipburn";
inline constexpr char kNoDeviceText[] =
    "You don't have administrator right to process.\n or No device is recognized!";
inline constexpr char kPanelNoCompatible[] = "No compatible device is detected!";

// Target models whose drives report safe mode at INQUIRY bytes 20-23 instead of boot mode at
// bytes 32-35.
inline constexpr std::array<std::string_view, 2> kSafeModeModels{"BLM-306-", "CKN-471-"};

class TForm1 final : public MainForm, public DriveWindow {
 public:
  TForm1(Application& app, MainView& view, Host& host, Package& package, Command& command,
         ShellState& shell);

  // With the main window hidden nobody can press Update: the update starts by itself when
  // discovery found a compatible drive, and the program ends when it found none.
  void RunHidden() override;

  void SleepPumped(std::uint32_t milliseconds);
  void QuitProgram();

  // Handlers.
  void cbDrvChange(int itemIndex) override;
  void bbFlashClick() override;
  void btnExitClick() override;
  void FormClose() override;
  void eUpdateClick() override;
  void Timer1Timer() override;
  void Timer2Timer() override;
  void Timer3Timer() override;
  const FormState& State() const override { return state_; }

  // What the drive layer asks of the window.
  void ProcessPendingMessages() override { app_.ProcessMessages(); }
  void SetStatusText(std::string_view text) override;

  // Discovery results read by the update procedure.
  std::vector<std::uint8_t> compatibleDrives;
  std::uint8_t compatibleCount = 0;
  std::uint8_t bootMode = 0;
  int preselection = -1;  // the drive the list preselects; none yet
  std::uint8_t packageVersionChar = 0;
  std::uint8_t versionClicks = 0;
  std::uint8_t currentItem = 0;
  int timer1Tag = 0;
  int timer3Tag = 0;

 private:
  void Show() { view_.Render(state_); }
  void DiscoverDrives();
  void ListDrives();

  Application& app_;
  MainView& view_;
  Host& host_;
  Package& package_;
  Command& command_;
  [[maybe_unused]] ShellState& shell_;  // the update procedure sets ErrorLevel through it
  FormState state_;
};

}  // namespace discprog
