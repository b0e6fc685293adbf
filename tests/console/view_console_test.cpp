// The console front end's progress bar: drawn in place on a terminal, one line per change
// elsewhere; what is printed after a bar drawn in place starts on a line of its own.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ui/view_console.h"

namespace discprog {
namespace {

// A pseudo-terminal in raw mode (no "\n" to "\r\n" translation): the view writes to its
// terminal side, the test reads what arrived at the other side.
class Terminal {
 public:
  Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const int side = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    if (side < 0) return;
    termios mode{};
    ::tcgetattr(side, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(side, TCSANOW, &mode);
    out_ = ::fdopen(side, "w");
  }
  ~Terminal() {
    if (out_ != nullptr) std::fclose(out_);
    if (master_ >= 0) ::close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  std::FILE* out() const { return out_; }

  // What was written since the last call.
  std::string Take() {
    std::fflush(out_);
    std::string text;
    pollfd ready{master_, POLLIN, 0};
    while (::poll(&ready, 1, text.empty() ? 500 : 50) > 0 && (ready.revents & POLLIN) != 0) {
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int master_ = -1;
  std::FILE* out_ = nullptr;
};

std::string ReadAll(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text.push_back(static_cast<char>(c));
  return text;
}

FormState Window(int progress) {
  FormState state;
  state.caption = "Title";
  state.versionText = "1.01";
  state.progress = progress;
  return state;
}

constexpr char kBar20[] = "[########................................]  20%";
constexpr char kBar50[] = "[####################....................]  50%";

class ConsoleProgressOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(terminal.out(), nullptr) << "no pseudo-terminal";
    ASSERT_TRUE(::isatty(::fileno(terminal.out())));
  }
  Terminal terminal;
  std::FILE* input = std::fopen("/dev/null", "r");
  void TearDown() override { std::fclose(input); }
};

TEST_F(ConsoleProgressOnTerminal, BarIsRedrawnInPlaceAndEndedByTheNextLine) {
  ConsoleMainView view(terminal.out());
  view.Render(Window(0));
  view.ShowWindow();
  terminal.Take();
  view.Render(Window(20));
  view.Render(Window(50));
  FormState status = Window(50);
  status.statusText = "Upload...";
  view.Render(status);
  EXPECT_EQ(terminal.Take(), std::string("\r") + kBar20 + "\r" + kBar50 + "\nStatus: Upload...\n");
}

TEST_F(ConsoleProgressOnTerminal, MessageBoxAfterABarStartsOnItsOwnLine) {
  ConsoleMainView view(terminal.out());
  ConsoleApplication app(view, input, terminal.out());
  view.Render(Window(50));
  view.ShowWindow();
  terminal.Take();
  EXPECT_EQ(app.MessageBox("Failed.", "Caption", BoxButtons::Ok, BoxIcon::Warning), BoxResult::Ok);
  EXPECT_EQ(app.MessageBox("Again?", "Caption", BoxButtons::YesNo, BoxIcon::None), BoxResult::No);
  // Only the bar's own line is ended: a box after a box gets no empty line.
  EXPECT_EQ(terminal.Take(), "\n--- (!) Caption ---\nFailed.\n[OK]\n--- Caption ---\nAgain?\n[y/n] n\n");
}

TEST_F(ConsoleProgressOnTerminal, OutputEndsWithALineEndWhenTheWindowClosesOnABar) {
  ConsoleMainView view(terminal.out());
  ConsoleApplication app(view, input, terminal.out());
  view.Render(Window(50));  // not shown yet: the loop shows the window, then input ends
  app.Run();
  const std::string out = terminal.Take();
  EXPECT_NE(out.find(std::string("\r") + kBar50), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 5), " 50%\n") << out;
}

TEST(ConsoleProgressElsewhere, EachChangeIsALineOfItsOwn) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ConsoleMainView view(file);
  view.Render(Window(0));
  view.ShowWindow();  // at 0% no bar yet
  const std::size_t shown = ReadAll(file).size();
  view.Render(Window(20));
  view.Render(Window(50));
  FormState range = Window(50);
  range.progressMin = 25;  // a new range alone moves the bar: 25 of 75
  view.Render(range);
  EXPECT_EQ(ReadAll(file).substr(shown), std::string(kBar20) + "\n" + kBar50 + "\n" +
                                             "[#############...........................]  33%\n");
  std::fclose(file);
}

}  // namespace
}  // namespace discprog
