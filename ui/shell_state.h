// The option flags and the exit code that the shell owns and the window reads and sets.
#pragma once

#include <cstdint>

#include "ui/stop_request.h"
#include "update/run_report.h"

namespace discprog {

// Exit codes.
inline constexpr std::int32_t kExitTransferFailed = 5;
inline constexpr std::int32_t kExitRebootAccepted = 3010;
// Another copy is running (the code that deployment tools retry); a Linux shell sees 82.
inline constexpr std::int32_t kExitAnotherRun = 1618;

struct ShellState {
  std::uint8_t silentMode = 0;
  std::uint8_t hideMainForm = 0;
  std::uint8_t logToFixedPath = 0;
  // "/y": the older- and same-version questions are answered Yes without asking.
  std::uint8_t forceYes = 0;
  // "/check": a dry run that reads the drives and writes nothing.
  std::uint8_t checkOnly = 0;
  std::int32_t ErrorLevel = 0;
  // What the run did, drive by drive (the report of "/report:PATH" and the closing lines).
  RunRecord record;
  // Raised by a signal or a console event; the window and the update procedure end the run at
  // the next point where no write sequence is cut.
  StopRequest stop;
};

}  // namespace discprog
