// The readiness wait after a firmware save: TEST UNIT READY again and again while the drive
// answers UNIT ATTENTION (sense byte 2 exactly 6). It ends at the first success, at the first
// other failure, or when UNIT ATTENTION has gone on for kReadinessLimitMilliseconds: a drive
// that never settles must not keep an unattended run for ever.
#pragma once

#include <cstdint>

#include "drive/command.h"
#include "update/user.h"

namespace discprog {

// Long enough for any drive to reboot into new firmware and report its reset, which takes a few
// seconds; a drive that still reports UNIT ATTENTION after two minutes is not coming back.
inline constexpr std::uint64_t kReadinessLimitMilliseconds = 120'000;

// Stopped: a stop request ended the wait; the drive's update is not confirmed.
enum class Readiness { Ready, OtherFailure, TimedOut, Stopped };

// Whether a stop request ends the wait: after a cycle's last write it does; a wait inside a
// write sequence (family F's pre-sequence, whose save comes before the main part) goes on as the
// sequence does, so that the commands behind it do not meet a drive that is still restarting.
enum class StopEndsWait { Yes, No };

// command must address the drive (currentDrive) already.
Readiness WaitUntilReady(Command& command, UpdateUser& user, StopEndsWait stop = StopEndsWait::Yes);

}  // namespace discprog
