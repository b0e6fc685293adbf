// A request from outside to end the run: a termination signal, a console control event, the end
// of the user's session. Raised from a signal handler or another thread; the run reads it
// between drive commands and never in the middle of a drive's write sequence.
#pragma once

#include <atomic>

namespace discprog {

class StopRequest {
 public:
  StopRequest() = default;
  StopRequest(const StopRequest& other) noexcept : raised_(other.Raised()) {}
  StopRequest& operator=(const StopRequest& other) noexcept {
    raised_.store(other.Raised());
    return *this;
  }

  // Safe in a signal handler: a lock-free store.
  void Raise() noexcept { raised_.store(true); }
  bool Raised() const noexcept { return raised_.load(); }

 private:
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::atomic<bool> raised_{false};
};

}  // namespace discprog
