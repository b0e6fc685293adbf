/*
 * Console front end. ConsoleMainView keeps the latest FormState and, once shown, prints only the
 * sections that changed since its last print. ConsoleApplication runs a poll loop over standard
 * input and a Unix socket bound to the title's address, and fires the form's three timers. It
 * turns typed commands into the form's handlers and shows message boxes as prompts. A watched stop
 * request caps every wait, so the loop closes the window soon after the request is raised.
 */
#include "ui/view_console.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "ui/instance_linux.h"

namespace discprog {
namespace {

// Strips leading and trailing whitespace; an all-space string becomes empty.
std::string Trim(std::string text) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
  text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// ---- view -------------------------------------------------------------------------------

void ConsoleMainView::Render(const FormState& state) {
  // The state is stored even while hidden, so ShowWindow and PrintAll can print it later.
  latest_ = state;
  if (!visible_) return;
  // With nothing printed yet, the null "before" makes every section count as changed.
  PrintChanges(shown_ ? &*shown_ : nullptr, state);
  shown_ = state;
}

void ConsoleMainView::ShowWindow() {
  visible_ = true;
  PrintAll();
}

void ConsoleMainView::PrintAll() {
  if (!visible_) return;
  PrintChanges(nullptr, latest_);
  shown_ = latest_;
}

void ConsoleMainView::EndProgressLine() {
  if (progressOpen_) std::fputc('\n', out_);
  progressOpen_ = false;
}

void ConsoleMainView::PrintChanges(const FormState* before, const FormState& now) {
  const bool all = before == nullptr;
  // A pointer to a member picks the field compared. With no "before", every field is changed.
  auto changed = [&](auto member) { return all || before->*member != now.*member; };
  // On a terminal the bar is redrawn in place with '\r'; otherwise each update prints a line of
  // its own.
  const bool terminal = ::isatty(::fileno(out_)) != 0;

  if (changed(&FormState::caption)) {
    EndProgressLine();
    std::fprintf(out_, "=== %s ===\n", now.caption.c_str());
  }
  if (changed(&FormState::driveItems) || changed(&FormState::selectedItem) ||
      changed(&FormState::driveListVisible)) {
    EndProgressLine();
    if (now.driveListVisible) {
      std::fprintf(out_, "Drives:\n");
      for (std::size_t i = 0; i < now.driveItems.size(); ++i) {
        const bool selected = static_cast<int>(i) == now.selectedItem;
        std::fprintf(out_, " %c %zu: %s\n", selected ? '>' : ' ', i, now.driveItems[i].c_str());
      }
    }
  }
  if (changed(&FormState::versionText)) {
    EndProgressLine();
    std::fprintf(out_, "Update F/W to %s\n", now.versionText.c_str());
  }
  if (changed(&FormState::controlsVisible) || changed(&FormState::panelText) ||
      changed(&FormState::updateEnabled) || changed(&FormState::exitEnabled)) {
    EndProgressLine();
    if (now.controlsVisible) {
      std::fprintf(out_, "[%s] [%s]\n", now.updateEnabled ? "Update" : "Update (disabled)",
                   now.exitEnabled ? "Exit" : "Exit (disabled)");
    } else {
      std::fprintf(out_, "%s\n", now.panelText.c_str());
    }
  }
  if (changed(&FormState::progress) || changed(&FormState::progressMin) ||
      changed(&FormState::progressMax)) {
    // A span of at least 1 avoids dividing by zero when max equals min. Example: min 0, max 200,
    // progress 50 gives 25 %, which fills 10 of the 40 cells.
    const int span = std::max(1, now.progressMax - now.progressMin);
    const int percent = std::clamp((now.progress - now.progressMin) * 100 / span, 0, 100);
    // A full print skips a 0 % bar, but any change prints, including one back to 0.
    if (!all || percent != 0) {
      constexpr int kWidth = 40;
      const int filled = percent * kWidth / 100;
      std::string bar(static_cast<std::size_t>(filled), '#');
      bar.append(static_cast<std::size_t>(kWidth - filled), '.');
      if (terminal) {
        std::fprintf(out_, "\r[%s] %3d%%", bar.c_str(), percent);
        progressOpen_ = true;
      } else {
        std::fprintf(out_, "[%s] %3d%%\n", bar.c_str(), percent);
      }
    }
  }
  // A full print skips an empty status, while a change to empty is printed.
  if (changed(&FormState::statusText) && !(all && now.statusText.empty())) {
    EndProgressLine();
    std::fprintf(out_, "Status: %s\n", now.statusText.c_str());
  }
  std::fflush(out_);
}

// ---- application ----------------------------------------------------------------------------

ConsoleApplication::ConsoleApplication(ConsoleMainView& view, std::FILE* in, std::FILE* out)
    : view_(view), in_(in), out_(out) {}

ConsoleApplication::~ConsoleApplication() {
  if (instanceSocket_ >= 0) ::close(instanceSocket_);
}

// Only the first successful bind keeps a socket; later calls just change title_. If bind or listen
// fails, the socket is closed and AcceptRaise does nothing.
void ConsoleApplication::SetTitle(std::string_view title) {
  title_ = title;
  if (instanceSocket_ >= 0) return;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  sockaddr_un address;
  const socklen_t length = InstanceAddress(title, address);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return;
  }
  instanceSocket_ = fd;
}

// The socket is non-blocking, so accept4 fails once no connection waits, which ends the loop. Each
// peer is closed unread.
void ConsoleApplication::AcceptRaise() {
  if (instanceSocket_ < 0) return;
  for (;;) {
    const int peer = ::accept4(instanceSocket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;
    ::close(peer);
    // Another copy was started: it ended and asked this one to come to the front.
    if (view_.visible()) {
      view_.EndProgressLine();
      std::fprintf(out_, "\n");
      view_.PrintAll();
    }
  }
}

// Returns -1, meaning poll waits without limit, when no timer is on, and 0 when a timer is due.
// Otherwise it rounds up: 3.4 ms truncates to 3, then +1 gives 4, so poll does not wake before the
// deadline.
int ConsoleApplication::MillisecondsToNextTimer() const {
  if (!form_) return -1;
  const FormState& s = form_->State();
  const auto now = Clock::now();
  Clock::time_point next = Clock::time_point::max();
  if (s.timer1) next = std::min(next, next1_);
  if (s.timer2) next = std::min(next, next2_);
  if (s.timer3) next = std::min(next, next3_);
  if (next == Clock::time_point::max()) return -1;
  if (next <= now) return 0;
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1;
}

// Each timer is rescheduled from now, so a late tick fires once rather than catching up. State is
// read again before each timer because a handler may switch timers off.
void ConsoleApplication::FireTimers() {
  if (!form_) return;
  const auto now = Clock::now();
  using std::chrono::milliseconds;
  if (form_->State().timer1 && now >= next1_) {
    next1_ = now + milliseconds(1000);
    form_->Timer1Timer();
  }
  if (form_->State().timer2 && now >= next2_) {
    next2_ = now + milliseconds(1000);
    form_->Timer2Timer();
  }
  if (form_->State().timer3 && now >= next3_) {
    next3_ = now + milliseconds(10);
    form_->Timer3Timer();
  }
}

void ConsoleApplication::ProcessMessages() {
  AcceptRaise();
  FireTimers();
}

// With a stop watched, a wait lasts at most 200 ms, and an unlimited wait (-1) also becomes 200.
// Example: 1000 gives 200, 50 stays 50.
int ConsoleApplication::WaitLimit(int milliseconds) const {
  constexpr int kStopCheck = 200;
  if (stop_ == nullptr) return milliseconds;
  return milliseconds < 0 ? kStopCheck : std::min(milliseconds, kStopCheck);
}

// Returns one line without its newline. At end of input, a last unterminated piece is returned
// once, and after that the result is false.
bool ConsoleApplication::ReadLine(std::string& line) {
  for (;;) {
    if (Stopped()) {
      // What was typed and not yet taken is not acted on any more.
      inputEnded_ = true;
      pending_.clear();
      return false;
    }
    const auto newline = pending_.find('\n');
    if (newline != std::string::npos) {
      line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return true;
    }
    if (inputEnded_) {
      if (pending_.empty()) return false;
      line.swap(pending_);
      pending_.clear();
      return true;
    }
    const int fd = ::fileno(in_);
    // Without a watched stop, read blocks until input arrives.
    if (stop_ != nullptr) {
      pollfd input{fd, POLLIN, 0};
      const int ready = ::poll(&input, 1, WaitLimit(-1));
      // A timeout, or a signal that interrupts the wait, goes back to checking stop.
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;  // the loop looks at stop again
    }
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;  // the loop looks at stop again
    // End of file, or a read error other than EINTR, both count as end of input.
    if (n <= 0) {
      inputEnded_ = true;
    } else {
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
}

// Commands are trimmed and matched case-insensitively. A command for a hidden or disabled control
// is dropped without a message.
void ConsoleApplication::HandleCommand(const std::string& raw) {
  const std::string line = Lower(Trim(raw));
  if (line.empty() || !form_) return;
  const FormState& s = form_->State();
  if (line == "u" || line == "update") {
    if (s.controlsVisible && s.updateEnabled) form_->bbFlashClick();
  } else if (line == "x" || line == "exit") {
    if (s.controlsVisible && s.exitEnabled) form_->btnExitClick();
  } else if (line == "q" || line == "close") {
    if (s.systemMenu) {
      form_->FormClose();
      Terminate();
    }
  } else if (line == "v" || line == "version") {
    form_->eUpdateClick();
  } else if (line == "l" || line == "list") {
    view_.PrintAll();
  } else if (std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isdigit(c); })) {
    // Fewer than four digits keeps stoi far from overflow. An item past the list's end is ignored,
    // so "12" with three drives does nothing.
    if (s.driveListVisible && line.size() < 4) {
      const int item = std::stoi(line);
      if (item < static_cast<int>(s.driveItems.size())) form_->cbDrvChange(item);
    }
  } else {
    view_.EndProgressLine();
    std::fprintf(out_,
                 "Commands: u (Update), x (Exit), q (close the window), N (select drive N), "
                 "v (click the version box), l (list)\n");
    std::fflush(out_);
  }
}

// Timers 1 and 2 first fire 1000 ms after start, and timer 3 after 10 ms.
void ConsoleApplication::Run() {
  if (terminated_) return;
  if (showMainForm_) view_.ShowWindow();
  const auto start = Clock::now();
  next1_ = start + std::chrono::milliseconds(1000);
  next2_ = next1_;
  next3_ = start + std::chrono::milliseconds(10);

  while (!terminated_) {
    pollfd fds[2] = {{::fileno(in_), POLLIN, 0}, {instanceSocket_, POLLIN, 0}};
    // The instance socket is polled only once it has been bound.
    const nfds_t count = instanceSocket_ >= 0 ? 2 : 1;
    if ((inputEnded_ && pending_.empty()) || Stopped()) {
      // End of input, or a termination request, is the window being closed.
      inputEnded_ = true;
      pending_.clear();
      if (form_) form_->FormClose();
      Terminate();
      break;
    }
    const int ready = ::poll(fds, count, WaitLimit(MillisecondsToNextTimer()));
    // A poll error other than EINTR leaves the loop without calling FormClose.
    if (ready < 0 && errno != EINTR) break;
    if (Stopped()) continue;  // closes the window above, before any timer fires again
    ProcessMessages();
    if (terminated_) break;
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      std::string line;
      if (ReadLine(line)) HandleCommand(line);
    }
  }
  // What follows the program (a shell prompt) starts on a line of its own.
  view_.EndProgressLine();
  std::fflush(out_);
}

// The heading uses the caption, else the title, else "Message". An OK box returns at once. A
// yes/no box asks until it gets y/yes or n/no. End of input or a stop answers No and echoes "n".
BoxResult ConsoleApplication::MessageBox(std::string_view text, std::string_view caption,
                                         BoxButtons buttons, BoxIcon icon) {
  view_.EndProgressLine();  // the box starts on a line of its own, not behind a drawn bar
  std::string heading(caption.empty() ? title_ : std::string(caption));
  if (heading.empty()) heading = "Message";
  const char* mark = icon == BoxIcon::Warning ? "(!) " : icon == BoxIcon::Information ? "(i) " : "";
  std::fprintf(out_, "--- %s%s ---\n%.*s", mark, heading.c_str(), static_cast<int>(text.size()), text.data());
  if (text.empty() || text.back() != '\n') std::fputc('\n', out_);
  if (buttons == BoxButtons::Ok) {
    std::fprintf(out_, "[OK]\n");
    std::fflush(out_);
    return BoxResult::Ok;
  }
  for (;;) {
    std::fprintf(out_, "[y/n] ");
    std::fflush(out_);
    std::string line;
    if (!ReadLine(line)) {
      std::fprintf(out_, "n\n");
      std::fflush(out_);
      return BoxResult::No;
    }
    const std::string answer = Lower(Trim(line));
    if (answer == "y" || answer == "yes") return BoxResult::Yes;
    if (answer == "n" || answer == "no") return BoxResult::No;
  }
}

// The open bar line on standard output is ended first so the error text does not land behind it.
void ConsoleApplication::ShowException(const std::exception& error) {
  view_.EndProgressLine();
  std::fflush(out_);
  std::fprintf(stderr, "%s\n", error.what());
  std::fflush(stderr);
}

}  // namespace discprog
