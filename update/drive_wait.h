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

// command must address the drive (currentDrive) already.
Readiness WaitUntilReady(Command& command, UpdateUser& user);

}  // namespace discprog
