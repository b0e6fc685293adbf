// Termination signals once the host watches for them: they raise the stop request instead of
// ending the process, interrupt a blocked read (so that the prompt sees them), and end a sleep
// early; a write to a pipe whose reader has gone fails instead of ending the process. The
// host gives the signals back their previous handling when it goes.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include "app/host_linux.h"

namespace discprog {
namespace {

using Clock = std::chrono::steady_clock;

bool Ignored(int signal) {
  struct sigaction current {};
  ::sigaction(signal, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

bool Default(int signal) {
  struct sigaction current {};
  ::sigaction(signal, nullptr, &current);
  return current.sa_handler == SIG_DFL;
}

TEST(StopSignals, EachRaisesTheStopRequestAndTheProcessGoesOn) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    StopRequest stop;
    const StopRequest* told = nullptr;
    {
      LinuxHost host([&told](const StopRequest& s) { told = &s; });
      host.WatchStopRequests(stop);
      EXPECT_EQ(told, &stop) << "the console is told which request to watch";
      EXPECT_FALSE(stop.Raised());
      ASSERT_EQ(::raise(signal), 0);
      EXPECT_TRUE(stop.Raised());
    }
    EXPECT_TRUE(Default(signal)) << "the previous handling is back";
  }
}

TEST(StopSignals, ASignalInterruptsABlockedReadInsteadOfRestartingIt) {
  StopRequest stop;
  LinuxHost host;
  host.WatchStopRequests(stop);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  std::promise<pthread_t> reader;
  auto result = std::async(std::launch::async, [&] {
    reader.set_value(::pthread_self());
    char byte;
    const ssize_t n = ::read(pipeEnds[0], &byte, 1);  // nothing ever arrives
    return n < 0 ? errno : 0;
  });
  const pthread_t thread = reader.get_future().get();
  // Until the read has returned: a signal that comes before the read began is lost to it.
  int outcome = -1;
  for (int i = 0; i < 200 && outcome < 0; ++i) {
    ::pthread_kill(thread, SIGTERM);
    if (result.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) outcome = result.get();
  }
  if (outcome < 0) {
    ::close(pipeEnds[1]);  // ends the read, so that the test itself ends
    result.wait();
  }
  EXPECT_EQ(outcome, EINTR) << "the read went on after the signal";
  EXPECT_TRUE(stop.Raised());
  ::close(pipeEnds[0]);
  if (outcome >= 0) ::close(pipeEnds[1]);
}

TEST(StopSignals, AWriteToAPipeWithoutReaderFailsAndTheProcessGoesOn) {
  StopRequest stop;
  {
    LinuxHost host;
    host.WatchStopRequests(stop);
    EXPECT_TRUE(Ignored(SIGPIPE));
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[0]);
    errno = 0;
    EXPECT_EQ(::write(pipeEnds[1], "0 \n", 3), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(pipeEnds[1]);
    EXPECT_FALSE(stop.Raised()) << "a closed pipe is no request to stop";
  }
  EXPECT_TRUE(Default(SIGPIPE));
}

TEST(Sleeping, EndsSoonOnceStopIsRaised) {
  StopRequest stop;
  LinuxHost host;
  host.WatchStopRequests(stop);
  std::thread raiser([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.Raise();  // from another thread, without a signal: only the flag
  });
  const auto start = Clock::now();
  host.Sleep(30000);
  const auto slept = Clock::now() - start;
  raiser.join();
  EXPECT_LT(slept, std::chrono::seconds(20)) << "the sleep ran its whole length";
  // Raised already: the next sleep does not begin.
  const auto again = Clock::now();
  host.Sleep(30000);
  EXPECT_LT(Clock::now() - again, std::chrono::seconds(20));
}

TEST(Sleeping, WithoutARequestSleepsItsLength) {
  StopRequest stop;
  LinuxHost host;
  host.WatchStopRequests(stop);
  const auto start = Clock::now();
  host.Sleep(300);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace discprog
