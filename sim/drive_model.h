// One simulated optical drive: answers command blocks as the updater's drives do, keeps what
// WRITE BUFFER and the Udata write deliver, saves a firmware image and then reports the
// revision named in it. No files and no ASPI here: the library around it records and transports.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "package/demo_image.h"
#include "sim/description.h"

namespace discprog::sim {

// Where an image names its revision (4 printable ASCII characters): the rule the default
// package's demo image follows.
inline constexpr std::size_t kRevisionOffsetInImage = kImageRevisionOffset;
inline constexpr std::size_t kVendorQuery0ESize = 40;
inline constexpr std::size_t kVendorRead0F02Size = 128;

// The WRITE BUFFER runs are kept apart by mode and control byte.
struct RunKey {
  std::uint8_t mode = 0;
  std::uint8_t control = 0;
  auto operator<=>(const RunKey&) const = default;
};

// The bytes that the writes of one run delivered, at their drive offsets.
class Run {
 public:
  void Write(std::uint32_t offset, std::span<const std::uint8_t> data);
  bool empty() const { return extents_.empty(); }
  std::uint32_t start() const { return empty() ? 0 : extents_.front().first; }
  std::uint32_t end() const { return empty() ? 0 : extents_.back().second; }
  // Index = drive offset; holds end() bytes, zero where nothing was written.
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  // Written ranges [first, second), merged and sorted.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& extents() const { return extents_; }
  std::uint32_t writes() const { return writes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> extents_;
  std::uint32_t writes_ = 0;
};

// The image that a WRITE BUFFER mode 5 save assembles: the main run (control 0x40) at its own
// offsets, followed by the tail run (control 0): the tail's lowest offset lands at the main
// run's length (end - start), so the tail continues the image behind the main part. A tail
// without a main run stands at its own offsets. Either may be null.
std::vector<std::uint8_t> AssembleMode5Image(const Run* main, const Run* tail);

// The revision an image names, when the 4 bytes at 0x30 are printable ASCII (0x20-0x7E).
std::optional<std::string> RevisionFromImage(std::span<const std::uint8_t> image);

// The kind of command a CDB is, as fault rules and the trace name it.
CommandKind ClassifyCommand(std::span<const std::uint8_t> cdb);

// Whether the drive answers a command of this kind with data for the host (INQUIRY, the vendor
// query and the vendor reads).
bool SendsData(CommandKind kind);

enum class Completion { Good, CheckCondition, NoAnswer };

// The drive's answer to one command.
struct Reply {
  Completion completion = Completion::Good;
  std::vector<std::uint8_t> sense;  // with CheckCondition
  std::size_t dataIn = 0;           // bytes placed at the start of the host's buffer; none beyond
  // What the command changed, for the recorder.
  std::optional<RunKey> runWritten;
  std::uint32_t runOffset = 0;
  std::uint32_t runLength = 0;
  bool udataWritten = false;
  bool saved = false;  // a firmware save took place before or with this command
  bool stopRequested = false;  // the drive asks the program to stop (stopAtWriteBuffer)
};

struct IdWrite {
  std::uint8_t bufferId = 0;
  std::array<std::uint8_t, 3> offsetBytes{};  // CDB bytes 3 to 5
  std::vector<std::uint8_t> data;
};

struct Mode1Write {
  std::uint8_t bufferId = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::uint8_t control = 0;
};

struct UdataWrite {
  std::uint8_t count = 0;  // CDB byte 8
  std::uint32_t length = 0;
  std::uint32_t crc32 = 0;
};

struct SaveRecord {
  std::uint32_t command = 0;  // number of the drive's command at which it happened (from 1)
  std::string trigger;        // "mode5" (next command after mode 5 data) or "mode7"
  std::vector<RunKey> sources;
  std::vector<std::uint8_t> image;
  std::string revisionBefore;
  std::string revisionAfter;
  bool revisionFromImage = false;
};

class DriveModel {
 public:
  explicit DriveModel(DriveConfig config);

  // Runs one CDB; buffer is the host's data buffer of the request's transfer length (data out
  // is read from it, data in written to its first reply.dataIn bytes, and nothing behind them).
  Reply Execute(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> buffer);
  // An ASPI time-out request for this drive (half-seconds); false when a fault refuses it.
  bool SetTimeout(std::uint32_t halfSeconds);
  // Once this drive has answered its replacedAfter commands, its replacement takes its place
  // (this object becomes the replacement, in its described state) and true is returned. Every
  // request to the drive calls it first.
  bool ReplaceWhenDue();
  // The drive that stood at this address before the replacement, as it was then; null before.
  const DriveModel* previous() const { return previous_.get(); }
  std::uint32_t timeout() const { return timeout_; }

  const DriveConfig& config() const { return config_; }
  const std::string& revision() const { return revision_; }
  DriveMode mode() const { return mode_; }
  std::uint32_t commands() const { return commands_; }
  std::uint32_t writeBuffers() const { return writeBuffers_; }
  std::uint32_t unitAttentionPending() const { return unitAttentionPending_; }
  bool savePending() const { return savePending_; }
  bool trayOpen() const { return trayOpen_; }
  std::uint32_t ejects() const { return ejects_; }
  const std::map<RunKey, Run>& runs() const { return runs_; }
  const std::vector<IdWrite>& idWrites() const { return idWrites_; }
  const std::vector<Mode1Write>& mode1Writes() const { return mode1Writes_; }
  const std::vector<UdataWrite>& udataWrites() const { return udataWrites_; }
  const std::vector<std::uint8_t>& lastUdata() const { return lastUdata_; }
  const std::vector<SaveRecord>& saves() const { return saves_; }

 private:
  struct Classified {
    CommandKind kind = CommandKind::Other;
    std::optional<std::uint8_t> mode;
    std::uint8_t control = 0;
  };
  static Classified Classify(std::span<const std::uint8_t> cdb);
  const FaultRule* FiringFault(const Classified& command);
  void Save(std::string trigger, std::vector<RunKey> sources, std::vector<std::uint8_t> image);

  Reply Inquiry(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> buffer) const;
  Reply TestUnitReady();
  Reply StartStopUnit(std::span<const std::uint8_t> cdb);
  Reply Vendor(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> buffer);
  Reply WriteBuffer(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> buffer);

  DriveConfig config_;
  std::string revision_;
  DriveMode mode_;
  std::uint32_t timeout_ = 0;
  std::uint32_t commands_ = 0;
  std::uint32_t writeBuffers_ = 0;  // WRITE BUFFER commands received, whatever their answer
  std::vector<std::uint32_t> faultMatches_;
  std::uint32_t unitAttentionPending_ = 0;
  bool savePending_ = false;
  bool trayOpen_ = false;
  std::uint32_t ejects_ = 0;
  std::map<RunKey, Run> runs_;
  std::vector<IdWrite> idWrites_;
  std::vector<Mode1Write> mode1Writes_;
  std::vector<UdataWrite> udataWrites_;
  std::vector<std::uint8_t> lastUdata_;
  std::vector<SaveRecord> saves_;
  std::shared_ptr<const DriveModel> previous_;
};

}  // namespace discprog::sim
