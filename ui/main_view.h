// The main window's two doors: the view draws the form state; the events interface is how the
// view (or the console, or a test) reaches the window's handlers.
#pragma once

#include "ui/form_state.h"

namespace discprog {

class MainView {
 public:
  virtual ~MainView() = default;
  virtual void Render(const FormState& state) = 0;
};

class FormEvents {
 public:
  virtual ~FormEvents() = default;
  virtual void cbDrvChange(int itemIndex) = 0;
  virtual void bbFlashClick() = 0;
  virtual void btnExitClick() = 0;
  virtual void FormClose() = 0;
  virtual void eUpdateClick() = 0;
  virtual void Timer1Timer() = 0;
  virtual void Timer2Timer() = 0;
  virtual void Timer3Timer() = 0;
  virtual const FormState& State() const = 0;
};

// The main window as the entry point sees it: its events, and the start of a run whose window
// stays hidden.
class MainForm : public FormEvents {
 public:
  virtual void RunHidden() = 0;
};

}  // namespace discprog
