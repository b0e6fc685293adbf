// What the update procedure asks of the person (or the policy) in front of it: questions,
// messages, the progress bar, the status line, the drive list, and time. The main window
// implements it; an unattended run answers through the same door without waiting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/run_report.h"

namespace discprog {

inline constexpr char kQuestionCaption[] = "Chipburn";
inline constexpr char kWarningCaption[] = "Warning";
// A drive that cannot be held exclusively for its cycle: the report's reason and the message.
inline constexpr char kDriveInUseReason[] = "in use by another program (mounted, or opened exclusively)";
inline constexpr char kDriveInUseText[] =
    "The drive is in use by another program (mounted, or opened exclusively).\n"
    "Nothing was written to it.";

// UnknownVersion: an unattended run asks whether to write a drive whose revision cannot be
// compared with its firmware's version ("/y" answers Yes, else nobody does).
enum class Question { OlderVersion, SameVersion, UnknownVersion, Eject, Restart };

// An OK-only message: no caption of its own, or the warning caption with its icon.
enum class Notice { Plain, Warning };

// How one drive's cycle ended, for the run's report.
struct CycleOutcome {
  DriveOutcome result = DriveOutcome::Failed;
  std::string message;  // the text the run showed for this drive's end; empty when none
  std::optional<std::string> reason;  // why it was left, where the outcome alone does not say
  bool resumed = false;  // an unfinished cycle of an earlier run is done again
  // After an update: the revision that the drive reports now, and whether it is the package's
  // version (by the version question's rule).
  std::optional<std::string> revisionAfter;
  std::optional<bool> verified;
};

class UpdateUser {
 public:
  virtual ~UpdateUser() = default;

  // A Yes/No question with the caption "Chipburn" and the information icon. False only when
  // the answer is No.
  virtual bool Confirm(Question question, std::string_view text) = 0;
  // An OK-only message.
  virtual void Notify(std::string_view text, Notice notice) = 0;

  virtual void EnableProgress() = 0;
  virtual void SetProgressRange(int minimum, int maximum) = 0;
  virtual void SetProgress(int position) = 0;
  virtual int ProgressMaximum() const = 0;
  virtual void SetStatus(std::string_view text) = 0;

  // The drive list shows the drive (DriveTable index) that a cycle updates.
  virtual void SelectDrive(std::uint8_t drive) = 0;
  // Its list item takes the drive's new identity; the list shows it and takes the focus.
  virtual void RenameDrive(std::uint8_t drive, std::string_view text) = 0;

  // Sleeps, letting the window handle its messages after every full second.
  virtual void SleepPumped(std::uint32_t milliseconds) = 0;
  virtual std::uint64_t NowMilliseconds() = 0;

  // Nobody answers: a drive that is current or newer is left as it is and the run goes on with
  // the next drive, instead of ending the run.
  virtual bool Unattended() const = 0;
  // A signal, console event or end of session asked the run to end. Read between drive
  // commands, never inside a drive's write sequence.
  virtual bool StopRequested() const = 0;
  // A drive's write sequence and its completion are under way (true) or over (false). The cycle
  // holds the drive exclusively and keeps the system from sleep and shutdown; false when the
  // drive cannot be held (another program uses it): nothing of it may be written then. Over
  // (false) is said in either case.
  virtual bool CycleUnderway(bool underway) = 0;

  // The journal of cycles cannot be read or written (why): the run goes on without it.
  virtual void JournalUnavailable(std::string_view /*why*/) {}

  // A drive's cycle begins, and how it ended. Also said for every compatible drive when the
  // package is refused before any cycle.
  virtual void CycleStarted(std::uint8_t /*drive*/) {}
  virtual void CycleEnded(std::uint8_t /*drive*/, const CycleOutcome& /*outcome*/) {}
};

}  // namespace discprog
