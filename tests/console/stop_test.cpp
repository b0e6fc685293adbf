// A termination request at the console: the message loop that waits for input ends as closing
// the window does, and a prompt that waits for an answer takes No, whether the request came with
// a signal that interrupted the wait or was only raised. Input stays open and silent throughout:
// nothing but the request can end the wait.
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ui/view_console.h"

namespace discprog {
namespace {

class CountingForm final : public FormEvents {
 public:
  void cbDrvChange(int) override {}
  void bbFlashClick() override {}
  void btnExitClick() override {}
  void FormClose() override { ++closes; }
  void eUpdateClick() override {}
  void Timer1Timer() override {}
  void Timer2Timer() override {}
  void Timer3Timer() override {}
  const FormState& State() const override { return state; }
  FormState state;
  int closes = 0;
};

StopRequest* signalled = nullptr;
extern "C" void RaiseFromSignal(int) { signalled->Raise(); }

// Standard input that never ends and never says anything, an output file, and a stop request
// that a signal handler (installed as the updater does: no SA_RESTART) raises.
class ConsoleStop : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(input_), 0);
    in = ::fdopen(input_[0], "r");
    out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    signalled = &stop;
    struct sigaction action {};
    action.sa_handler = RaiseFromSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, &previous_);
  }
  void TearDown() override {
    ::sigaction(SIGTERM, &previous_, nullptr);
    signalled = nullptr;
    if (input_[1] >= 0) ::close(input_[1]);
    std::fclose(in);
    std::fclose(out);
  }

  // Runs what into a thread of its own, then asks it to stop: with a signal to that thread
  // (GetParam) or by raising the request alone. True when it returned; otherwise the input is
  // ended so that the test itself ends.
  template <typename Action>
  bool StopWhile(Action what) {
    std::promise<pthread_t> started;
    auto done = std::async(std::launch::async, [&] {
      started.set_value(::pthread_self());
      what();
    });
    const pthread_t thread = started.get_future().get();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let it begin to wait
    if (GetParam()) {
      ::pthread_kill(thread, SIGTERM);
    } else {
      stop.Raise();
    }
    const bool ended = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) {
      ::close(input_[1]);
      input_[1] = -1;
      done.wait();
    }
    return ended;
  }

  std::string Output() {
    std::fflush(out);
    std::rewind(out);
    std::string text;
    for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text.push_back(static_cast<char>(c));
    return text;
  }

  StopRequest stop;
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;

 private:
  int input_[2] = {-1, -1};
  struct sigaction previous_ {};
};

TEST_P(ConsoleStop, TheMessageLoopEndsAsClosingTheWindowDoes) {
  ConsoleMainView view(out);
  ConsoleApplication app(view, in, out);
  CountingForm form;
  app.SetMainForm(form);
  app.WatchStop(stop);
  EXPECT_TRUE(StopWhile([&] { app.Run(); })) << "the loop went on waiting for input";
  EXPECT_TRUE(stop.Raised());
  EXPECT_EQ(form.closes, 1);
  EXPECT_TRUE(app.Terminated());
}

TEST_P(ConsoleStop, APromptTakesNoAndLaterPromptsDoNotWait) {
  ConsoleMainView view(out);
  ConsoleApplication app(view, in, out);
  app.WatchStop(stop);
  BoxResult answer = BoxResult::Yes;
  EXPECT_TRUE(StopWhile([&] {
    answer = app.MessageBox("Restart now?", "Caption", BoxButtons::YesNo, BoxIcon::None);
  })) << "the prompt went on waiting for an answer";
  EXPECT_EQ(answer, BoxResult::No);
  EXPECT_EQ(app.MessageBox("Again?", "Caption", BoxButtons::YesNo, BoxIcon::None), BoxResult::No);
  EXPECT_EQ(Output(), "--- Caption ---\nRestart now?\n[y/n] n\n--- Caption ---\nAgain?\n[y/n] n\n");
}

INSTANTIATE_TEST_SUITE_P(SignalOrFlag, ConsoleStop, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return row.param ? std::string("Signal") : std::string("RaisedOnly");
                         });

}  // namespace
}  // namespace discprog
