// What a run did, drive by drive: the record that the window and the update procedure fill in,
// the JSON report that /report:PATH writes, and the lines a silent run or a dry run prints.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/package.h"

namespace discprog {

inline constexpr char kProgramName[] = "discprog";
inline constexpr char kProgramVersion[] = "8.90";
inline constexpr int kReportSchema = 1;

enum class DriveOutcome : std::uint8_t {
  Incompatible,  // discovery did not accept it
  NotReached,    // compatible, but the run ended before its cycle
  Updated,
  Current,    // at the package's version: left as it is
  Newer,      // above the package's version: left as it is
  Declined,   // a person answered No
  Failed,     // its cycle started and did not complete
  WouldUpdate,  // a dry run: the update would start and send the planned writes
};

// The report's name of an outcome ("updated", "notReached", ...).
const char* OutcomeName(DriveOutcome outcome);

using CdbBytes = std::array<std::uint8_t, 12>;

struct DriveRecord {
  int index = 0;
  std::string address;  // "/dev/sr0", "\\.\D:", "aspi 0:1:0"
  std::string vendor;
  std::string product;
  std::string revisionBefore;
  bool compatible = false;
  std::optional<std::string> reason;  // why not compatible, or why skipped
  DriveOutcome outcome = DriveOutcome::Incompatible;
  std::optional<std::string> revisionAfter;
  std::optional<bool> verified;
  std::uint32_t writeCommands = 0;  // WRITE BUFFER commands sent (a dry run: planned)
  std::uint64_t bytes = 0;          // their data bytes
  double seconds = 0;
  std::optional<std::string> message;  // the box text of its end
  // Its cycle's hold of the drive: "held" (exclusively), "inUse" (another program had it: not
  // written), "notAvailable" (its transport has no exclusive access); none when no cycle came to
  // its first write.
  std::optional<std::string> exclusive;
  // A dry run's plan: the first and the last WRITE BUFFER command.
  std::optional<CdbBytes> firstWrite;
  std::optional<CdbBytes> lastWrite;
  bool resumed = false;  // an unfinished cycle of an earlier run was done again (or, /check, would be)
};

// The power source before the run's first write.
struct PowerRecord {
  std::string source;         // "external", "battery", "none" or "unknown"
  std::optional<int> charge;  // percent
  bool writes = true;         // whether the run writes on it
};

struct MessageRecord {
  std::string caption;
  std::string text;
  std::string answer;  // "Yes", "No" or "OK"
};

struct PackageRecord {
  std::string model;
  std::string version;
  std::string kind;    // "raw" or "record"
  std::string family;  // the model family's letter; empty when the model is in none
  std::uint32_t imageSize = 0;
  std::string sha256;
};

// A run's report. It is written first right after the options are read, with ended and exitCode
// null (a reader that finds that knows the run began and has not ended: it runs, or was killed),
// and again at the end.
struct RunRecord {
  std::string host;
  std::string started;
  std::optional<std::string> ended;
  std::vector<std::string> arguments;  // without the program's own path
  std::string run;                     // "window", "hidden", "silent" or "check"
  std::optional<PowerRecord> power;    // none when no update started
  // The sleep lock of the cycles: "held", or why none could be had; none when no cycle came to
  // its first write.
  std::optional<std::string> sleepLock;
  PackageRecord package;
  std::vector<DriveRecord> drives;
  std::vector<MessageRecord> messages;
  // "unavailable" when the journal of cycles could not be read or written in this run.
  std::optional<std::string> journal;
  std::optional<std::int32_t> exitCode;
};

// The package's part of the report; sha256 is over the store's first imageSize bytes (the
// image, or the records, that the package carries).
PackageRecord DescribePackage(const Package& package);
// A drive's text field as the report shows it: up to the first zero byte, without trailing
// blanks.
std::string TrimmedText(const std::uint8_t* bytes, std::size_t length);
// What the package information alone tells: model, version, family and image size.
PackageRecord DescribePackageInfo(const PackageInfo& info);

// The report as JSON text (UTF-8; a byte that is not part of a UTF-8 sequence is taken as
// Latin-1), ending with a line end.
std::string RunRecordJson(const RunRecord& record);

// A JSON string literal of text.
std::string JsonString(std::string_view text);

// The current time in UTC, ISO 8601 to the second ("2026-12-13T15:04:05Z").
std::string UtcTimestamp();

// One line per drive that a person or a deployment tool's log reads: the drive, its revision
// before and after, the outcome, and the message of a failure.
std::string DriveLine(const DriveRecord& drive);
// A dry run's plan of one drive: family, WRITE BUFFER commands, bytes, the first and the last
// command; for other outcomes the drive line alone.
std::vector<std::string> PlanLines(const DriveRecord& drive, std::string_view family);

// A dry run's lines before its first write: the power source and whether the run would write on
// it, and the sleep lock of its cycles. None for what was not looked at.
std::vector<std::string> BeforeWriteLines(const RunRecord& record);

// "3B 05 00 ..." (12 bytes).
std::string CdbText(const CdbBytes& cdb);

}  // namespace discprog
