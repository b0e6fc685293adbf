// The application object: title, main-window visibility, message loop, pending messages,
// termination, message boxes and the exception box. The Windows implementation is a real
// message loop; the Linux one is a console front end; tests use a recording fake.
#pragma once

#include <exception>
#include <string_view>

namespace discprog {

class FormEvents;

enum class BoxButtons { Ok, YesNo };
enum class BoxIcon { None, Information, Warning };
enum class BoxResult { Ok, Yes, No };

class Application {
 public:
  virtual ~Application() = default;

  virtual void Initialize() = 0;
  virtual void SetShowMainForm(bool show) = 0;
  // Every copy carries the title; a second copy finds the first by it.
  virtual void SetTitle(std::string_view title) = 0;
  // The main window: the loop shows it (unless told not to) and sends it its events.
  virtual void SetMainForm(FormEvents& form) = 0;

  // Runs the message loop until Terminate (or the main window closes).
  virtual void Run() = 0;
  // Lets window handlers run for the messages that are waiting now.
  virtual void ProcessMessages() = 0;
  // Asks the message loop to end once control returns to it.
  virtual void Terminate() = 0;
  virtual bool Terminated() const = 0;

  // A modal message box. An empty caption shows the system's default title.
  virtual BoxResult MessageBox(std::string_view text, std::string_view caption, BoxButtons buttons,
                               BoxIcon icon) = 0;
  // While held, the system's shutdown or log-off is refused (Windows: a shutdown block reason and
  // FALSE to WM_QUERYENDSESSION): a drive's write sequence is under way.
  virtual void HoldShutdown(bool /*hold*/) {}

  // The standard box for an exception that reached the start-up handler.
  virtual void ShowException(const std::exception& error) = 0;
};

}  // namespace discprog
