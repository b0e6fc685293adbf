// The sleep lock of a cycle against a private system bus whose logind is python3-dbusmock's
// template: Inhibit is called with the cycle's what, who, why and mode; the lock is listed for
// as long as the update's write sequence runs and is gone after the cycle; without a bus the run
// is told why and goes on.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <systemd/sd-bus.h>

#include "app/host_linux.h"
#include "tests/program_fixture.h"

extern char** environ;

namespace discprog {
namespace {

using testing::Drives;
using testing::Program;
using testing::SimDrive;

using Inhibitor = std::tuple<std::string, std::string, std::string, std::string>;

pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd = -1) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  pid_t pid = -1;
  const int result = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return result == 0 ? pid : -1;
}

// A private bus, its address in DBUS_SYSTEM_BUS_ADDRESS, and the mock logind on it.
class MockLogind : public ::testing::Test {
 protected:
  void SetUp() override {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    daemon_ = Spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, pipeFds[1]);
    ::close(pipeFds[1]);
    ASSERT_GT(daemon_, 0) << "dbus-daemon (package dbus-daemon) cannot be started";
    std::string address;
    char c;
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(pipeFds[0]);
    ASSERT_FALSE(address.empty());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    mock_ = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "logind"});
    ASSERT_GT(mock_, 0);
    // Up when its name answers.
    for (int attempt = 0; attempt < 200 && !LogindAnswers(); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(LogindAnswers()) << "the mock logind did not come up on the private bus";
  }
  void TearDown() override {
    for (pid_t pid : {mock_, daemon_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  bool LogindAnswers() {
    std::vector<Inhibitor> list;
    return ListInhibitors(list);
  }

  // The inhibitors that the mock logind holds now.
  static bool ListInhibitors(std::vector<Inhibitor>& list) {
    list.clear();
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    bool ok = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "ListInhibitors", &error, &reply,
                                 "") >= 0;
    if (ok && sd_bus_message_enter_container(reply, 'a', "(ssssuu)") >= 0) {
      const char *what, *who, *why, *mode;
      std::uint32_t uid, pid;
      while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
        list.emplace_back(what, who, why, mode);
      }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return ok;
  }

  // The mock drops a lock when its descriptor's last copy is closed, on its own loop: wait a
  // little for the list to show it.
  static std::vector<Inhibitor> InhibitorsAfterRelease() {
    std::vector<Inhibitor> list;
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (ListInhibitors(list) && list.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return list;
  }

  pid_t daemon_ = -1;
  pid_t mock_ = -1;
};

const Inhibitor kExpected{"sleep:shutdown:idle:handle-lid-switch:handle-suspend-key:handle-hibernate-key",
                          "discprog", "Updating drive firmware", "block"};

TEST_F(MockLogind, TheLockIsTakenWithItsArgumentsAndEndsWithItsDescriptor) {
  LinuxHost host;
  std::string why;
  ASSERT_TRUE(host.TakeSleepLock(why)) << why;
  std::vector<Inhibitor> list;
  ASSERT_TRUE(ListInhibitors(list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], kExpected);
  host.ReleaseSleepLock();
  EXPECT_TRUE(InhibitorsAfterRelease().empty());
  // A second cycle takes a lock of its own.
  ASSERT_TRUE(host.TakeSleepLock(why)) << why;
  ASSERT_TRUE(ListInhibitors(list));
  EXPECT_EQ(list.size(), 1u);
}

// The host of a whole update: the fake's files and clock, the real sleep lock.
class LockingHost final : public Host {
 public:
  LockingHost(testing::FakeHost& fake, LinuxHost& real) : fake_(fake), real_(real) {}
  bool RaiseRunningCopy(std::string_view title) override { return fake_.RaiseRunningCopy(title); }
  bool DirectoryExists(const std::string& path) override { return fake_.DirectoryExists(path); }
  bool ForceDirectories(const std::string& path) override { return fake_.ForceDirectories(path); }
  std::unique_ptr<TextLog> CreateTextLog(const std::string& path) override { return fake_.CreateTextLog(path); }
  std::string FixedLogDirectory() const override { return fake_.FixedLogDirectory(); }
  std::string FixedLogPath() const override { return fake_.FixedLogPath(); }
  void Sleep(std::uint32_t milliseconds) override { fake_.Sleep(milliseconds); }
  std::uint64_t NowMilliseconds() override { return fake_.NowMilliseconds(); }
  void DeleteLibraryInCurrentDirectory() override {}
  void RestartSystem() override {}
  void WatchStopRequests(StopRequest& stop) override { fake_.WatchStopRequests(stop); }
  void Report(std::string_view caption, std::string_view text) override { fake_.Report(caption, text); }
  bool TakeSleepLock(std::string& why) override { return real_.TakeSleepLock(why); }
  void ReleaseSleepLock() override { real_.ReleaseSleepLock(); }

 private:
  testing::FakeHost& fake_;
  LinuxHost& real_;
};

TEST_F(MockLogind, AnUpdateHoldsTheLockThroughItsWholeWriteSequence) {
  Program p(Drives({SimDrive(1, "1.00")}));
  LinuxHost real;
  LockingHost host(p.host, real);
  std::vector<std::size_t> heldAtWrite;  // inhibitors listed at each 25th WRITE BUFFER
  std::size_t writes = 0;
  p.aspi.onCommand = [&](const testing::SentCommand& c) {
    if (!c.IsWriteBuffer() || writes++ % 25 != 0) return;
    std::vector<Inhibitor> list;
    heldAtWrite.push_back(ListInhibitors(list) ? list.size() : 99);
  };
  p.shell.silentMode = 1;
  p.shell.hideMainForm = 1;
  p.StartDriveLayer();
  p.form = std::make_unique<TForm1>(p.app, p.view, host, p.package, *p.command, p.shell);
  p.form->RunHidden();
  EXPECT_EQ(p.shell.ErrorLevel, 0);
  EXPECT_EQ(p.drive(0).revision(), "1.01");
  ASSERT_GT(writes, 100u);
  EXPECT_EQ(heldAtWrite, std::vector<std::size_t>(heldAtWrite.size(), 1u));
  EXPECT_EQ(p.shell.record.sleepLock, "held");
  EXPECT_TRUE(InhibitorsAfterRelease().empty());
}

TEST(NoSystemBus, TheLockIsRefusedWithItsReason) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/discprog-no-bus", 1);
  LinuxHost host;
  std::string why;
  EXPECT_FALSE(host.TakeSleepLock(why));
  EXPECT_NE(why.find("no system bus"), std::string::npos) << why;
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace discprog
