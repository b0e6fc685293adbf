// Finding a running copy through its abstract socket: a copy that answers, no copy, and a copy
// that never accepts (stopped or hung) with its queue of waiting connections full, which must
// not hold a later copy in connect.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <random>
#include <string>

#include "app/host_linux.h"
#include "ui/instance_linux.h"

namespace discprog {
namespace {

std::string UniqueTitle() { return "discprog-host-test-" + std::to_string(std::random_device{}()); }

// A socket bound to the title's name that listens with the given queue and never accepts.
class Listener {
 public:
  Listener(const std::string& title, int backlog) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address;
    const socklen_t length = InstanceAddress(title, address);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(fd_, backlog) == 0;
  }
  ~Listener() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool ok() const { return ok_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  bool ok_ = false;
};

TEST(RunningCopy, NoCopyIsNotFound) {
  LinuxHost host;
  EXPECT_FALSE(host.RaiseRunningCopy(UniqueTitle()));
}

TEST(RunningCopy, AnsweringCopyIsFoundAndAskedToComeToTheFront) {
  const std::string title = UniqueTitle();
  Listener listener(title, 4);
  ASSERT_TRUE(listener.ok());
  LinuxHost host;
  EXPECT_TRUE(host.RaiseRunningCopy(title));
  const int peer = ::accept(listener.fd(), nullptr, nullptr);
  ASSERT_GE(peer, 0);
  char buffer[16] = {};
  const auto n = ::recv(peer, buffer, sizeof buffer, 0);
  ::close(peer);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "raise\n");
}

TEST(RunningCopy, HungCopyWithAFullQueueIsFoundWithoutWaiting) {
  const std::string title = UniqueTitle();
  Listener listener(title, 1);
  ASSERT_TRUE(listener.ok());
  // Far more copies than the queue holds; each must come back and say that a copy runs.
  auto copies = std::async(std::launch::async, [&title] {
    LinuxHost host;
    int found = 0;
    for (int i = 0; i < 8; ++i) found += host.RaiseRunningCopy(title) ? 1 : 0;
    return found;
  });
  const bool ended = copies.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  listener.Close();  // frees a copy that hangs in connect, so that the test itself ends
  ASSERT_TRUE(ended) << "a later copy hung in connect";
  EXPECT_EQ(copies.get(), 8);
}

}  // namespace
}  // namespace discprog
