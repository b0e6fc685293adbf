// Host services: the platform operations of the program itself (single instance, sleeping,
// directories, the exit-code log). One implementation per operating system and a recording
// fake in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/stop_request.h"

namespace discprog {

// Where the machine takes its power from, as the system tells it.
struct PowerSource {
  enum class Kind : std::uint8_t {
    Unknown,    // no source could be read
    External,   // mains or USB power is connected
    Battery,    // running on battery
    NoBattery,  // the system knows no battery and no external supply: a desktop's mains
  };
  Kind kind = Kind::Unknown;
  std::optional<int> charge;  // percent, of the batteries together; none when unknown
};

// A battery below this charge (percent) never feeds a firmware write.
inline constexpr int kMinimumBatteryCharge = 25;

// Whether a run may write with this power: external power, no battery and an unknown source go
// on; a battery needs kMinimumBatteryCharge or more (a battery of unknown charge does not).
bool PowerAllowsWriting(const PowerSource& power);
// The report's name of the source: "external", "battery", "none" or "unknown".
const char* PowerSourceName(PowerSource::Kind kind);
// The power source from the fields of Windows' SYSTEM_POWER_STATUS: ACLineStatus (0 offline,
// 1 online, 255 unknown), BatteryFlag (128: no system battery, 255: unknown) and
// BatteryLifePercent (255: unknown).
PowerSource PowerFromSystemStatus(std::uint8_t acLineStatus, std::uint8_t batteryFlag,
                                  std::uint8_t batteryLifePercent);
// A line on standard error (a silent run's refusals).
void SayOnStandardError(std::string_view line);
// Why a run does not write on this power ("on battery at 12 %: connect the power supply").
std::string PowerRefusalText(const PowerSource& power);

// An open text stream that receives the exit-code line. Closed when destroyed.
class TextLog {
 public:
  virtual ~TextLog() = default;
  // Writes "%d \n" (the line end in the platform's text mode).
  virtual void WriteExitCode(std::int32_t errorLevel) = 0;
};

class Host {
 public:
  virtual ~Host() = default;

  // Looks for a running copy that carries the application title; when one is found, brings it
  // to the front and returns true.
  virtual bool RaiseRunningCopy(std::string_view title) = 0;

  virtual bool DirectoryExists(const std::string& path) = 0;
  // Creates the directory with all missing parents; true when it exists afterwards.
  virtual bool ForceDirectories(const std::string& path) = 0;
  // Creates or empties a text file and opens it for writing; nullptr when that fails.
  virtual std::unique_ptr<TextLog> CreateTextLog(const std::string& path) = 0;

  // The directory of the fixed-path exit-code log and the path of the log inside it.
  virtual std::string FixedLogDirectory() const = 0;
  virtual std::string FixedLogPath() const = 0;

  virtual void Sleep(std::uint32_t milliseconds) = 0;
  // A steady clock (the readiness wait's limit).
  virtual std::uint64_t NowMilliseconds() = 0;

  // Deletes the ASPI library file in the current directory ("<dir>\Wnaspi32.dll" on Windows,
  // "<dir>/wnaspi32.so" on Linux) after an accepted restart. Nothing is deleted when the path
  // does not fit the platform's buffer.
  virtual void DeleteLibraryInCurrentDirectory() = 0;
  // Enables the shutdown right and asks the system to restart by force.
  virtual void RestartSystem() = 0;

  // From now on, termination signals (Windows: console control events) raise stop instead of
  // ending the process, and a closed output pipe no longer ends it.
  virtual void WatchStopRequests(StopRequest& stop) = 0;

  // An unattended run's message, which no box shows: written where an administrator finds it.
  virtual void Report(std::string_view caption, std::string_view text) = 0;

  // The machine's name, for the run's report.
  virtual std::string HostName() { return {}; }
  // Writes text as the whole new content of path: into a new file in the same directory, then
  // renamed over path, so that a reader finds the old content or the new, and a link at path is
  // replaced, never written through. False, with the reason in why, when that fails.
  virtual bool WriteFileWhole(const std::string& /*path*/, std::string_view /*text*/, std::string& why) {
    why = "this system cannot write it";
    return false;
  }
  // A line for the person or the deployment tool that started the run: standard output on
  // Linux, standard error on Windows.
  virtual void PrintLine(std::string_view /*line*/) {}

  // The journal of update cycles (only root or administrators may change it): its whole text,
  // empty when there is none yet; and its replacement. False, with the reason, when it cannot
  // be read or written, or is not to be trusted.
  virtual bool ReadJournal(std::string& /*text*/, std::string& why) {
    why = "this system keeps no journal";
    return false;
  }
  virtual bool WriteJournal(std::string_view /*text*/, std::string& why) {
    why = "this system keeps no journal";
    return false;
  }

  // The power source right now.
  virtual PowerSource ReadPower() { return {}; }
  // Holds off sleep, hibernation, the lid, idle and shutdown until ReleaseSleepLock. False, with
  // the reason in why, when the system gives no such lock (the run goes on without it).
  virtual bool TakeSleepLock(std::string& why) {
    why = "this system gives no sleep lock";
    return false;
  }
  virtual void ReleaseSleepLock() {}
};

// The path "<directory><separator><name>" when it fits a buffer of capacity bytes with its
// terminating 0; empty otherwise (also for an empty directory).
std::string LibraryPathIn(std::string_view directory, char separator, std::string_view name,
                          std::size_t capacity);

}  // namespace discprog
