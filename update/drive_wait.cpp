/*
 * Polls TEST UNIT READY until the drive answers, fails some other way, overstays the limit or,
 * when allowed, is asked to stop.
 */
#include "update/drive_wait.h"

#include "drive/scsi_codes.h"

namespace discprog {

Readiness WaitUntilReady(Command& command, UpdateUser& user, StopEndsWait stop) {
  const std::uint64_t start = user.NowMilliseconds();
  for (;;) {
    if (command.TestUnitReady()) return Readiness::Ready;
    // Only UNIT ATTENTION keeps the wait going; the time limit and the stop request are looked at
    // only after one.
    if (command.request.senseData[2] != scsi::kSenseUnitAttention) return Readiness::OtherFailure;
    if (user.NowMilliseconds() - start >= kReadinessLimitMilliseconds) return Readiness::TimedOut;
    if (stop == StopEndsWait::Yes && user.StopRequested()) return Readiness::Stopped;
  }
}

}  // namespace discprog
