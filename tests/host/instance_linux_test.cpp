// Finding a running copy through its abstract socket: a copy that answers, no copy, and a copy
// that never accepts (stopped or hung) with its queue of waiting connections full, which must
// not hold a later copy in connect. A listener of another user on the name is no running copy,
// whether it answers or lets its queue fill up.
#include <gtest/gtest.h>
#include <filesystem>
#include <fcntl.h>
#include <sys/file.h>

#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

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

TEST(RunningCopy, TheKernelTellsTheUserOfAListenerOnTheName) {
  const std::string title = UniqueTitle();
  EXPECT_EQ(InstanceListenerUser(title), std::nullopt) << "nobody listens yet";
  Listener listener(title, 4);
  ASSERT_TRUE(listener.ok());
  EXPECT_EQ(InstanceListenerUser(title), ::geteuid());
  EXPECT_EQ(InstanceListenerUser(title + "x"), std::nullopt) << "another name";
}

constexpr uid_t kNobody = 65534;

// A process of uid 65534 that listens on the title's name until Finish, then reports whether a
// copy asked it to come to the front.
class ForeignListener {
 public:
  ForeignListener(const std::string& title, int backlog) {
    int ready[2];
    int done[2];
    if (::pipe(ready) != 0 || ::pipe(done) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      char status = 'k';
      int fd = -1;
      sockaddr_un address;
      const socklen_t length = InstanceAddress(title, address);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0) {
        status = 'u';
      } else {
        // Made after the change of user, so that the socket is the other user's.
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
            ::listen(fd, backlog) != 0) {
          status = 'b';
        }
      }
      if (::write(ready[1], &status, 1) != 1 || status != 'k') ::_exit(1);
      char go = 0;
      if (::read(done[0], &go, 1) != 1) ::_exit(1);
      // Whatever the copies sent that the queue held: "raise" must not be among it.
      char heard = 'n';
      for (;;) {
        const int peer = ::accept4(fd, nullptr, nullptr, 0);
        if (peer < 0) break;
        char buffer[16];
        if (::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT) > 0) heard = 'r';
        ::close(peer);
      }
      if (::write(ready[1], &heard, 1) != 1) ::_exit(1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    ready_ = ready[0];
    done_ = done[1];
    if (child_ < 0 || ::read(ready_, &status_, 1) != 1) status_ = 'f';
  }
  ~ForeignListener() {
    if (done_ >= 0) ::close(done_);
    if (ready_ >= 0) ::close(ready_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  // 'k' listening; 'u' no change of user; 'b' no bind or listen; 'f' no child.
  char status() const { return status_; }
  // Ends the listener; true when some copy sent it "raise".
  bool Finish() {
    const char go = 'g';
    char heard = 0;
    if (::write(done_, &go, 1) != 1 || ::read(ready_, &heard, 1) != 1) ADD_FAILURE() << "listener gone";
    return heard == 'r';
  }

 private:
  pid_t child_ = -1;
  int ready_ = -1;
  int done_ = -1;
  char status_ = 'f';
};

class ForeignCopy : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can start a listener as uid 65534";
  }
};

TEST_P(ForeignCopy, IsNoRunningCopyAndTheRunSaysSo) {
  const bool fullQueue = GetParam();
  const std::string title = UniqueTitle();
  ForeignListener listener(title, fullQueue ? 0 : 4);
  ASSERT_EQ(listener.status(), 'k');
  EXPECT_EQ(InstanceListenerUser(title), kNobody);
  std::vector<int> waiting;  // connections that fill the queue
  if (fullQueue) {
    for (int i = 0; i < 64; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_un address;
      const socklen_t length = InstanceAddress(title, address);
      const bool queued = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
      if (!queued) {
        ::close(fd);
        break;
      }
      waiting.push_back(fd);
    }
    ASSERT_FALSE(waiting.empty());
    ASSERT_LT(waiting.size(), 64u) << "the queue never filled";
  }
  LinuxHost host;
  ::testing::internal::CaptureStderr();
  const bool found = host.RaiseRunningCopy(title);
  const std::string said = ::testing::internal::GetCapturedStderr();
  for (const int fd : waiting) ::close(fd);
  EXPECT_FALSE(found) << "a listener of uid 65534 was taken for the running copy";
  EXPECT_NE(said.find("uid 65534"), std::string::npos) << said;
  EXPECT_NE(said.find("goes on as the only copy"), std::string::npos) << said;
  EXPECT_FALSE(listener.Finish()) << "the other user's program was asked to come to the front";
}

class RootCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the lock file and the other user need root";
  }
};

// Another user holding the name must not let two root runs update drives at once: the second
// root copy finds the first through its lock file.
TEST_F(RootCopies, ASecondStillEndsWhileAnotherUserHoldsTheName) {
  const std::string title = UniqueTitle();
  char pattern[] = "/tmp/instance_lock_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string locks = pattern;
  ForeignListener listener(title, 4);
  ASSERT_EQ(listener.status(), 'k');
  {
    LinuxHost first;
    first.SetLockDirectory(locks);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(first.RaiseRunningCopy(title)) << "the first root copy goes on";
    LinuxHost second;
    second.SetLockDirectory(locks);
    EXPECT_TRUE(second.RaiseRunningCopy(title)) << "a second root copy ran beside the first";
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Another copy of this program runs as root"), std::string::npos) << said;
  }
  // Once the first copy has ended, the next one goes on.
  LinuxHost next;
  next.SetLockDirectory(locks);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(next.RaiseRunningCopy(title));
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(listener.Finish());
  std::filesystem::remove_all(locks);
}

TEST_F(RootCopies, ALockFileThatIsNotRootsIsNotUsed) {
  const std::string title = UniqueTitle();
  char pattern[] = "/tmp/instance_lock_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string locks = pattern;
  // Planted by another user before any copy ran: a lock on it would prove nothing.
  std::string path = locks + "/discprog-";
  for (const char c : title) {
    constexpr char kHex[] = "0123456789abcdef";
    path += kHex[static_cast<unsigned char>(c) >> 4];
    path += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  path += ".lock";
  const int planted = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(planted, 0);
  ASSERT_EQ(::fchown(planted, kNobody, kNobody), 0);
  ASSERT_EQ(::flock(planted, LOCK_EX), 0);  // the other user holds it
  LinuxHost host;
  host.SetLockDirectory(locks);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(host.RaiseRunningCopy(title)) << "a lock of another user's file ended the run";
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("not a file of root's"), std::string::npos) << said;
  ::close(planted);
  std::filesystem::remove_all(locks);
}

INSTANTIATE_TEST_SUITE_P(AnsweringOrFull, ForeignCopy, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return row.param ? std::string("QueueFull") : std::string("Answering");
                         });

}  // namespace
}  // namespace discprog
