// Which drives the package may write. This is the safety core of the program: the three passes
// of drive discovery over the drive table, and, right before a drive's first write, the check
// that the drive at that address is still the drive that qualified.
//
// A drive is judged only by its own answers in this run: the drive layer clears what a data-in
// command may fill and zeroes what the drive did not send, and a failed command counts as no
// answer. A drive may be written when it qualifies (a vendor read answers, or its vendor INQUIRY
// carries three byte/complement pairs), or when it reports boot or safe mode itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drive/command.h"
#include "package/package.h"
#include "ui/stop_request.h"
#include "update/version_order.h"

namespace discprog {

// Why a drive is, or is not, on the list of compatible drives.
enum class DriveVerdict : std::uint8_t {
  NotReached,  // discovery ended before it came to this drive
  Compatible,  // qualified by its answers and, where the package asks, its record and model
  BootMode,    // compatible: it reports boot or safe mode itself
  NotQualified,  // no vendor read answered and its vendor INQUIRY carries no identity pairs
  NoRecord,      // a record package without a record for the drive
  OtherModel,    // it reports another model code than the package's
};

// What a drive says of its model: the 7 characters of its vendor INQUIRY (bytes 48-54), or,
// where byte 48 is a blank, of its 0xF3 0x0E answer (bytes 16-22).
struct ModelAnswer {
  enum Kind : std::uint8_t {
    Same,   // the first 7 characters of the package's model
    Other,  // another model
    None,   // no model named (zeros, blanks, a short or refused answer, bytes that are no text)
  } kind = None;
  std::string text;  // what the drive named, for reports
};

// Asks the current drive for its model. For the model-check group every answer but the
// package's model is another model; for the other models a drive that names no model in
// printable text is judged by its other answers.
ModelAnswer ReadModelAnswer(Command& command, std::string_view targetModel);

// A short English reason for reports ("" for a compatible drive).
const char* VerdictReason(DriveVerdict verdict);

// What discovery learnt of one drive of the table.
struct DriveIdentity {
  bool answered = false;  // its first INQUIRY succeeded: it has an item in the drive list
  bool marked = false;    // it reported boot mode ("BOOT") or safe mode ("SAFE") itself
  bool qualified = false;
  // vendorProduct holds the drive's own answer: from its first INQUIRY, or, when that failed,
  // from the plain INQUIRY of the third pass.
  bool identified = false;
  // INQUIRY bytes 8-31 (vendor and product) as the drive sent them, zero where it sent nothing.
  std::array<std::uint8_t, 24> vendorProduct{};
  std::array<std::uint8_t, 4> revision{};  // INQUIRY bytes 32-35 of the same answer
  std::string listText;  // vendor, product and revision: the drive list's item
  DriveVerdict verdict = DriveVerdict::NotReached;
  std::string reason;  // this drive's own reason where it says more than the verdict's
  // The version of the firmware this drive gets: its record's in a record package, else the
  // package's. Its version questions compare with this, never with another drive's.
  VersionText packageVersion{};
};

// What drive discovery leaves for the update.
struct Discovery {
  std::vector<std::uint8_t> compatibleDrives;  // DriveTable indexes, in discovery order
  std::uint8_t compatibleCount = 0;
  std::uint8_t bootMode = 0;  // some drive reported boot or safe mode; each drive's own mark
                              // is DriveIdentity::marked
  std::uint8_t vendorInquiry = 0;
  std::uint8_t pairedId = 0;
  std::uint8_t packageVersionNumber = 0;
  std::uint8_t packageVersionChar = 0;
  std::uint8_t driveVersionChar = 0;
  std::vector<DriveIdentity> drives;  // by DriveTable index
  bool stopped = false;               // a stop request ended discovery before its end
};

class DriveQualifier {
 public:
  DriveQualifier(Command& command, Package& package, Discovery& discovery, const StopRequest& stop);

  // First pass: asks every drive of the table who it is (its list item) and whether it reports
  // boot or safe mode. Returns the last marked drive.
  std::optional<std::uint8_t> IdentifyDrives();
  // Second pass: the drives that qualify; returns the last of them, else `preselection`.
  std::optional<std::uint8_t> QualifyDrives(std::optional<std::uint8_t> preselection);
  // Third pass: the compatible drives, each with the version of its firmware. False when the
  // program is to end at once (a drive of another model in the model-check group, or a record
  // package without a record for a drive outside it); stoppingDrive() then names that drive.
  bool ListCompatibleDrives();
  std::optional<std::uint8_t> stoppingDrive() const { return stoppingDrive_; }

 private:
  bool Qualifies();
  bool ListCompatible(std::uint8_t drive);
  void Append(std::uint8_t drive, DriveVerdict verdict);
  bool Stopped();

  Command& command_;
  Package& package_;
  Discovery& discovery_;
  const StopRequest& stop_;
  std::optional<std::uint8_t> stoppingDrive_;
};

// Right before the first write of a cycle: asks the drive at the address who it is. True when it
// is an optical drive with the vendor and product that this address showed at discovery, and it
// either reports boot or safe mode itself (safe mode for the safe-mode models) or does not name
// another model than the package's.
bool IsStillTheQualifiedDrive(Command& command, const Discovery& discovery, std::uint8_t drive,
                              std::string_view targetModel);

}  // namespace discprog
