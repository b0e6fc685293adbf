// The update procedure: one cycle per compatible drive, from the drive list's end. A cycle
// identifies the drive, asks the version and eject questions, runs the transfer of the drive's
// model family and waits for the drive to come back. The procedure returns how it ended; the
// window turns that into the system menu, the end of the program and the exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "drive/command.h"
#include "package/families.h"
#include "package/lh4/zipunzip.h"
#include "package/package.h"
#include "update/journal.h"
#include "update/qualify.h"
#include "update/user.h"

namespace discprog {

inline constexpr char kNoMatchText[] = "The device does not match with this FW !!! ";
inline constexpr char kOlderText[] = "The FW is older than previous one. Do you want to continue?";
inline constexpr char kSameText[] = "The FW is the same as previous one. Do you want to continue?";
inline constexpr char kEjectText[] =
    "Firmware updating will start after tray eject.. Do you want to eject?";
inline constexpr char kUnsupportedText[] = "Not support this Model!\nPlease contact your vendor!";
inline constexpr char kPackageRefusedText[] =
    "This FW package cannot be written to the device!\nPlease contact your vendor!";
inline constexpr char kChecksumText[] = "Checksum error!";
inline constexpr char kUdataFailText[] = "Write All Udata fail !!!";
inline constexpr char kError911Text[] =
    "Write buffer command error Error 911!\nPlease contact your vendor!";
inline constexpr char kError912Text[] =
    "Write buffer command error Error 912!\nPlease contact your vendor!";
inline constexpr char kError913Text[] =
    "Write buffer command error Error 913!\nPlease contact your vendor!";
inline constexpr char kError973Text[] = "Error 973!!!\nPlease contact your vendor immediately!";
inline constexpr char kUploadText[] = "Upload...";
inline constexpr char kSuccessText[] = "Update Successful";
inline constexpr char kFlashMayErrorText[] =
    "Flash may error, please close this window and restart your system!";
inline constexpr char kDriveChangedText[] =
    "The drive at this address is no longer the drive that was checked at start-up.\n"
    "Nothing was written to it.";
inline constexpr char kSkippedText[] = "Drive left as it is: ";
inline constexpr char kResumeText[] =
    "The last update of this drive did not complete. The drive is written again.";
inline constexpr char kUnknownVersionText[] =
    "The drive's firmware revision cannot be compared with this FW. Do you want to continue?";
inline constexpr char kStoppedText[] = "Stopped before the next drive";
inline constexpr char kNotConfirmedText[] =
    "Stopped while waiting for the drive: its update is not confirmed.";
inline constexpr char kRestartText[] =
    "Update Successful.\nPlease re-boot your computer and that all unsaved data should be saved "
    "before rebooting the system.";

// How a run of the procedure ended.
enum class UpdateEnd {
  Completed,          // every cycle done: the end of the procedure follows
  NothingCompatible,  // no compatible drive when Update was pressed
  VersionDeclined,    // No to the older- or same-version question
  EjectDeclined,      // No to the eject question
  Unsupported,        // the package's model is in no family
  PackageRefused,     // the package's geometry does not fit the store or the data buffer
  NoRecord,           // no record of the package matches the drive
  ChecksumError,      // the record's image does not check, or could not be unpacked
  UdataFailed,        // the Udata write failed
  Error973,           // a WRITE BUFFER of a tail or main part failed
  Error911,           // family F: mode 1 failed
  Error912,           // family F: mode 6 failed
  Error913,           // family F: mode 7 failed
  FlashMayError,      // the drive does not answer after the write
  DriveChanged,       // the drive at the address is no longer the one that qualified
  Stopped,            // a stop request ended the run with a compatible drive not updated or
                      // its update not confirmed
  PlanFailed,         // a dry run: the plan of at least one drive failed
  RevisionUnknown,    // every cycle done, but an unattended run left a drive whose revision
                      // cannot be compared with its firmware's version
  DriveInUse,         // the drive could not be held exclusively: nothing was written to it
};

// The message that an end shows for its drive ("" for the ends that show none).
const char* EndText(UpdateEnd end);

// The exit code an end leaves: 5 when an update started and left a compatible drive not
// updated; 0 for success, refusals and nothing to do.
std::int32_t ExitCodeOf(UpdateEnd end);
// Whether the window gets its system menu (and close box) back before the program ends.
bool RestoresSystemMenu(UpdateEnd end);


class UpdateProcedure {
 public:
  UpdateProcedure(Command& command, Package& package, Zipunzip& zipunzip, Discovery& discovery,
                  UpdateUser& user);

  // The journal of cycles that this run notes its cycles in and reads unfinished ones from
  // (none: the run keeps no journal).
  void UseJournal(CycleJournal* journal) { journal_ = journal; }

  // Runs every cycle (the window has disabled its buttons and removed its system menu).
  UpdateEnd Run();

  // The drive the running cycle updates; none between cycles.
  std::optional<std::uint8_t> cycleDrive() const { return cycleDrive_; }

 private:
  // One drive's cycle; nullopt when an unattended run left a current or newer drive as it is.
  std::optional<UpdateEnd> Cycle(std::uint8_t drive, CycleOutcome& outcome);
  // The journal's unfinished entry for this drive, when it is the same drive.
  std::optional<JournalEntry> UnfinishedCycle(std::uint8_t drive, const std::string& address,
                                              const std::string& model) const;
  // The drive's revision: from its vendor INQUIRY now, else from its answer at discovery.
  VersionText Identify(std::uint8_t drive);
  std::optional<UpdateEnd> ConfirmVersion(VersionOrder order);
  std::optional<UpdateEnd> Transfer(const ModelFamily& family);
  std::optional<UpdateEnd> Complete(CycleOutcome& outcome);
  // The revision the drive reports now (INQUIRY answer in the buffer) and whether it is the
  // package's version.
  void KeepRevisionAfter(CycleOutcome& outcome) const;

  // The drive commands of a cycle go to the cycle's drive, whatever the list selection says.
  Command& Drive();

  Command& command_;
  Package& package_;
  Zipunzip& zipunzip_;
  Discovery& discovery_;
  UpdateUser& user_;
  std::optional<std::uint8_t> cycleDrive_;
  CycleJournal* journal_ = nullptr;
  // The version question asked in this cycle: the package's version is older than the drive's
  // (true) or the same (false).
  bool driveNewer_ = false;
  bool underway_ = false;  // CycleUnderway(true) was said for the running cycle
  bool revisionUnknownLeft_ = false;  // an unattended run left a drive it could not compare
};

}  // namespace discprog
