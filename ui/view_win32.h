// The Windows front end: the application window (hidden, carrying the application title by
// which a second copy finds the first, and answering the end of the user's session), the main
// window with its controls, the message loop and modal message boxes.
#pragma once

#include <windows.h>
#undef MessageBox  // the application object has a method of that name

#include <atomic>
#include <string>

#include "ui/application.h"
#include "ui/main_view.h"
#include "ui/stop_request.h"

namespace discprog {

class Win32MainView;

class Win32Application final : public Application {
 public:
  explicit Win32Application(Win32MainView& view) : view_(view) {}
  ~Win32Application() override;

  void Initialize() override;
  void SetShowMainForm(bool show) override { showMainForm_ = show; }
  void SetTitle(std::string_view title) override;
  void SetMainForm(FormEvents& form) override;
  void Run() override;
  void ProcessMessages() override;
  void Terminate() override;
  bool Terminated() const override { return terminated_; }
  BoxResult MessageBox(std::string_view text, std::string_view caption, BoxButtons buttons,
                       BoxIcon icon) override;
  void ShowException(const std::exception& error) override;

  // While held, a shutdown or log-off is refused: the application window carries a shutdown
  // block reason and answers FALSE to WM_QUERYENDSESSION. Releasing the hold ends the run when
  // a stop was requested meanwhile.
  void HoldShutdown(bool hold) override;
  bool ShutdownHeld() const { return held_.load(); }

  // From now on a raised stop ends the message loop as soon as no hold is in place, and the end
  // of the user's session raises it.
  void WatchStop(StopRequest& stop) { stop_ = &stop; }
  // Tells the loop to look at the stop request; safe from any thread (a console event's).
  void WakeForStop();

  HWND appWindow() const { return appWindow_.load(); }

  // The reason a held shutdown shows.
  static constexpr wchar_t kShutdownBlockReason[] = L"Updating drive firmware";

 private:
  static LRESULT CALLBACK AppProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleAppMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Ends the loop when a stop is requested and nothing holds the run.
  void StopWhenFree();

  Win32MainView& view_;
  std::atomic<HWND> appWindow_{nullptr};
  bool showMainForm_ = true;
  bool terminated_ = false;
  std::string title_;
  StopRequest* stop_ = nullptr;
  std::atomic<bool> held_{false};
};

class Win32MainView final : public MainView {
 public:
  ~Win32MainView() override;
  void Render(const FormState& state) override;

  // Creates the window (hidden) owned by the application window.
  void Create(HWND owner, FormEvents& events);
  void ShowWindow();
  HWND window() const { return form_; }

 private:
  static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK VersionBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR data);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void Apply(const FormState& state, bool all);
  void SizeDriveList();
  // Gives the input focus back to the control that had it when the window was deactivated
  // (cbDrv when none had).
  void RestoreFocus();

  FormEvents* events_ = nullptr;
  HWND form_ = nullptr;
  HWND cbDrv_ = nullptr, label2_ = nullptr, eUpdate_ = nullptr, panel1_ = nullptr, pCtrl_ = nullptr;
  HWND bbFlash_ = nullptr, btnExit_ = nullptr, progress_ = nullptr, status_ = nullptr;
  HWND focus_ = nullptr;  // the control with the focus when the window was last deactivated
  HFONT font11_ = nullptr, font13_ = nullptr, font11Bold_ = nullptr, font13Bold_ = nullptr;
  FormState shown_;
  FormState pending_;
  bool created_ = false;
};

}  // namespace discprog
