// The Linux console front end: the window's state printed as it changes, a progress bar on a
// terminal, message boxes as prompts (y/n; end of input answers No; OK boxes need no answer),
// and a message loop over standard input in which end of input closes the window.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "ui/application.h"
#include "ui/main_view.h"
#include "ui/stop_request.h"

namespace discprog {

class ConsoleMainView final : public MainView {
 public:
  explicit ConsoleMainView(std::FILE* out) : out_(out) {}
  void Render(const FormState& state) override;
  // Called by the application: from then on the window is visible and changes are printed.
  void ShowWindow();
  void PrintAll();
  // Ends the line of a progress bar drawn in place on a terminal, so that whatever is printed
  // next (a message box, a prompt) starts on a line of its own.
  void EndProgressLine();
  bool visible() const { return visible_; }

 private:
  void PrintChanges(const FormState* before, const FormState& now);
  std::FILE* out_;
  bool visible_ = false;
  bool progressOpen_ = false;
  std::optional<FormState> shown_;  // what the console last printed
  FormState latest_;
};

class ConsoleApplication final : public Application {
 public:
  ConsoleApplication(ConsoleMainView& view, std::FILE* in, std::FILE* out);
  ~ConsoleApplication() override;

  void Initialize() override {}
  void SetShowMainForm(bool show) override { showMainForm_ = show; }
  void SetTitle(std::string_view title) override;
  void SetMainForm(FormEvents& form) override { form_ = &form; }
  void Run() override;
  void ProcessMessages() override;
  void Terminate() override { terminated_ = true; }
  bool Terminated() const override { return terminated_; }
  BoxResult MessageBox(std::string_view text, std::string_view caption, BoxButtons buttons,
                       BoxIcon icon) override;
  void ShowException(const std::exception& error) override;

  // A raised stop request ends the run as closing the window does: the prompt and the message
  // loop stop waiting for input (a signal interrupts the wait), and a question answers No.
  void WatchStop(const StopRequest& stop) { stop_ = &stop; }

 private:
  bool Stopped() const { return stop_ != nullptr && stop_->Raised(); }
  // How long one wait for input lasts at most while a stop request is watched: a request that
  // arrives just before the wait began is seen after this long.
  int WaitLimit(int milliseconds) const;
  bool ReadLine(std::string& line);  // false at end of input or once stopped
  void HandleCommand(const std::string& line);
  void AcceptRaise();
  void FireTimers();
  int MillisecondsToNextTimer() const;

  ConsoleMainView& view_;
  std::FILE* in_;
  std::FILE* out_;
  FormEvents* form_ = nullptr;
  const StopRequest* stop_ = nullptr;
  bool showMainForm_ = true;
  bool terminated_ = false;
  bool inputEnded_ = false;
  std::string pending_;  // bytes read from input but not yet a whole line
  int instanceSocket_ = -1;
  std::string title_;
  using Clock = std::chrono::steady_clock;
  Clock::time_point next1_{}, next2_{}, next3_{};
};

}  // namespace discprog
