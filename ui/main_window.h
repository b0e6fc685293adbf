// The main window TForm1: its constructor discovers the drives and decides which of them the
// package may update, its handlers answer the controls, and pressing Update runs the update
// procedure over the window (which answers the procedure's questions and shows its progress).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "drive/command.h"
#include "package/lh4/zipunzip.h"
#include "package/package.h"
#include "ui/application.h"
#include "ui/host.h"
#include "ui/main_view.h"
#include "ui/shell_state.h"
#include "update/journal.h"
#include "update/procedure.h"
#include "update/user.h"

namespace discprog {

inline constexpr char kFormCaption[] = " Chipburn3M v8.90";
inline constexpr char kBoxCaption[] = "Chipburn";
inline constexpr char kNoDeviceText[] =
    "You don't have administrator right to process.\n or No device is recognized!";
inline constexpr char kPanelNoCompatible[] = "No compatible device is detected!";
inline constexpr char kDiscoveryEndedText[] =
    ": the drives after it are not looked at and nothing was updated.";
inline constexpr char kUpdateDisabledText[] =
    "This package names no firmware version: the update is not started.";

class TForm1 final : public MainForm, public DriveWindow, private UpdateUser, private JournalStore {
 public:
  TForm1(Application& app, MainView& view, Host& host, Package& package, Command& command,
         ShellState& shell);

  // With the main window hidden nobody can press Update: the update starts by itself when
  // discovery found a compatible drive, and the program ends when it found none.
  void RunHidden() override;

  void SleepPumped(std::uint32_t milliseconds) override;
  void QuitProgram();
  void RestoreSystemMenu();
  void RemoveSystemMenu();
  void AbortError973();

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
  Discovery discovery;
  // The drive (DriveTable index) behind each item of the drive list. A drive whose first
  // INQUIRY failed has no item, and the items of the others keep pointing at their drives.
  std::vector<std::uint8_t> itemDrive;
  std::optional<std::uint8_t> preselection;
  std::uint8_t versionClicks = 0;
  int timer1Tag = 0;
  int timer3Tag = 0;

 private:
  void Show() { view_.Render(state_); }
  void DiscoverDrives();
  // When a stop request cut discovery short: ends the program and true.
  bool EndedByStop();
  void EndOfProcedure();
  std::optional<int> ItemOfDrive(std::uint8_t drive) const;

  // The update procedure's questions and messages.
  bool Confirm(Question question, std::string_view text) override;
  void Notify(std::string_view text, Notice notice) override;
  void EnableProgress() override;
  void SetProgressRange(int minimum, int maximum) override;
  void SetProgress(int position) override;
  int ProgressMaximum() const override { return state_.progressMax; }
  void SetStatus(std::string_view text) override { SetStatusText(text); }
  void SelectDrive(std::uint8_t drive) override;
  void RenameDrive(std::uint8_t drive, std::string_view text) override;
  std::uint64_t NowMilliseconds() override { return host_.NowMilliseconds(); }
  bool Unattended() const override;
  bool StopRequested() const override;
  bool CycleUnderway(bool underway) override;
  // Reads the power source before the run's first write: false, with the compatible drives
  // not reached and the reason said, when the run may not write on it.
  bool PowerAllowsRun();
  void CycleStarted(std::uint8_t drive) override;
  void CycleEnded(std::uint8_t drive, const CycleOutcome& outcome) override;
  void JournalUnavailable(std::string_view why) override;
  // The journal's file, through the host.
  bool ReadJournal(std::string& text, std::string& why) override { return host_.ReadJournal(text, why); }
  bool WriteJournal(std::string_view text, std::string& why) override { return host_.WriteJournal(text, why); }
  // The report's drive list from what discovery learnt.
  void RecordDrives();
  // A box of the window, or, in silent mode, a report that nobody has to answer.
  void Message(std::string_view text, std::string_view caption, BoxIcon icon);

  Application& app_;
  MainView& view_;
  Host& host_;
  Package& package_;
  Command& command_;
  ShellState& shell_;
  Zipunzip zipunzip_;
  FormState state_;
  CycleJournal journal_{static_cast<JournalStore&>(*this)};
  std::optional<UpdateProcedure> procedure_;  // once Update has been pressed
  std::uint64_t cycleStart_ = 0;
};

}  // namespace discprog
