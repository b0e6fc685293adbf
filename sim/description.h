// The description of the simulated drives: what each drive answers, how it fails, and where the
// simulator writes what it saw. Read from a JSON file (format in sim/README.md).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace discprog::sim {

// The command kinds that fault rules name.
enum class CommandKind {
  Inquiry,
  TestUnitReady,
  StartStopUnit,
  VendorQuery0E,
  VendorRead0F00,
  VendorRead0F02,
  VendorWrite0F85,
  WriteBuffer,
  Other,     // any other CDB
  Timeouts,  // the ASPI time-out request (no CDB)
};

std::string_view CommandKindName(CommandKind kind);

// Fixed-format sense bytes (key in byte 2, ASC in 12, ASCQ in 13).
std::vector<std::uint8_t> MakeSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);

// One fault: the commands it matches, which of them fail, and how.
struct FaultRule {
  std::optional<CommandKind> kind;      // none: every SCSI command (never a time-out request)
  std::optional<std::uint8_t> mode;     // WRITE BUFFER mode (CDB byte 1, low five bits)
  std::optional<std::uint8_t> control;  // control byte: INQUIRY byte 5, WRITE BUFFER byte 9
  std::optional<std::uint32_t> nth;     // only the nth match (from 1); none: every match
  bool afterSave = false;               // matches only once the drive has saved a firmware
  bool noAnswer = false;                // the drive does not answer (selection time-out)
  std::vector<std::uint8_t> sense;      // else CHECK CONDITION with these sense bytes
};

enum class DriveMode { Normal, Boot, Safe };

// The whole INQUIRY answer; a drive may send fewer bytes (inquiryLength).
inline constexpr std::size_t kInquiryAnswerSize = 96;

struct DriveConfig {
  std::string name;  // directory of its files; "drive-<adapter>-<target>" unless given
  std::uint8_t adapter = 0;
  std::uint8_t target = 0;
  std::uint8_t deviceType = 5;
  std::string vendor = "SIMDRIVE";        // up to 8 characters, INQUIRY bytes 8-15
  std::string product = "DVD-RW FKY485";  // up to 16 characters, bytes 16-31
  std::string revision = "1.00";          // up to 4 characters, bytes 32-35
  DriveMode mode = DriveMode::Normal;     // Boot: "BOOT" at 32-35; Safe: "SAFE" at 20-23
  std::string model = "FKY-485-";         // its first 7 characters: the model code
  bool modelInVendorQuery = false;        // blank at byte 48 of the 0xC0 answer; model in 0x0E
  std::array<std::uint8_t, 6> id{};       // INQUIRY bytes 36-41, control 0
  std::array<std::uint8_t, 6> idC0{};     // INQUIRY bytes 36-41, control 0xC0
  std::array<bool, 2> read0F00{true, true};  // 0xF3 0x0F 0x00 with length 0, with any other
  std::array<std::uint8_t, 3> key0F02{};     // 0xF3 0x0F 0x02 answer bytes 122, 124, 126
  std::uint32_t unitAttentionAfterSave = 1;  // UNIT ATTENTION answers after every save
  bool neverReady = false;                   // after a save TEST UNIT READY never succeeds
  std::vector<std::uint8_t> notReadySense = MakeSense(0x02, 0x04, 0x00);
  std::uint32_t inquiryLength = kInquiryAnswerSize;  // INQUIRY bytes the drive sends at most
  std::vector<FaultRule> faults;
  // The drive asks the program it serves to stop (as a termination request from outside does)
  // when its nth WRITE BUFFER arrives, before it answers that command: a stop that lands inside
  // a write sequence by construction, whatever the machine's speed.
  std::optional<std::uint32_t> stopAtWriteBuffer;
  // Another drive at the same address: once this one has answered replacedAfter SCSI commands,
  // the replacement answers every later request, from its own described state. Its name is
  // "<name>-replacement" unless given; it has no replacement of its own.
  std::optional<std::uint32_t> replacedAfter;
  std::shared_ptr<const DriveConfig> replacement;
};

struct AdapterConfig {
  std::uint8_t maxTargets = 8;  // HA_Unique[3]
  bool answers = true;          // whether it answers the host adapter inquiry
};

struct Description {
  std::filesystem::path outputDir;  // absolute, or relative to the current directory
  bool record = true;               // false: no trace and no drive files at all
  std::vector<AdapterConfig> adapters;
  std::optional<std::uint8_t> supportStatus;  // GetASPI32SupportInfo status when overridden
  // Whether SRB_BufLen reports the bytes a drive sent after a data-in request; false: it keeps
  // the transfer length, as ASPI layers that do not report the count leave it.
  bool reportsReceivedLength = true;
  std::vector<DriveConfig> drives;
};

class DescriptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses a description; relative paths in it are taken from baseDir. Throws DescriptionError
// naming the offending field.
Description ParseDescription(std::string_view jsonText, const std::filesystem::path& baseDir);

// Reads and parses the file; outputs default to "simdrive-out" beside it.
Description LoadDescription(const std::filesystem::path& file);

}  // namespace discprog::sim
