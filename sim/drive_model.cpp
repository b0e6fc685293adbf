/*
 * Emulates one drive's answers to command blocks. Execute first lets a due replacement take over,
 * then performs a pending mode 5 save, then lets the first firing fault rule, then a pending unit
 * attention, override the command's own handler. WRITE BUFFER data accumulates in Runs keyed by
 * mode and control byte. Mode 5 data is saved when the next command that is not a mode 5 block
 * arrives, while mode 7 saves at once. Save takes the revision from the image, returns the drive
 * to Normal mode and arms unit attentions. Fault match counters persist across calls, and
 * SetTimeout advances them too.
 */
#include "sim/drive_model.h"

#include <algorithm>
#include <array>

#include "drive/scsi_codes.h"
#include "package/bytes.h"
#include "sim/sim_bytes.h"

namespace discprog::sim {
namespace {

// The updater's own names for what it sends.
constexpr std::uint8_t kInquiry = scsi::kOpInquiry;
constexpr std::uint8_t kTestUnitReady = scsi::kOpTestUnitReady;
constexpr std::uint8_t kStartStopUnit = scsi::kOpStartStopUnit;
constexpr std::uint8_t kVendor = scsi::kOpVendor;
constexpr std::uint8_t kWriteBuffer = scsi::kOpWriteBuffer;
constexpr std::uint8_t kVendorControl = scsi::kControlVendor;  // INQUIRY: the vendor answer; mode 5: the id write
constexpr std::uint8_t kMainControl = scsi::kControlMain;
constexpr std::uint8_t kTailControl = scsi::kControlPlain;

using Cdb = std::array<std::uint8_t, 16>;

// CDB fields.
namespace cdb_offset {
constexpr std::size_t kOpcode = 0;
constexpr std::size_t kInquiryFlags = 1;       // bit 0: vital product data
constexpr std::size_t kInquiryAllocation = 4;
constexpr std::size_t kInquiryControl = 5;
constexpr std::size_t kStartStopBits = 4;      // bit 1: load/eject, bit 0: start
constexpr std::size_t kVendorSub1 = 1;
constexpr std::size_t kVendorSub2 = 2;
constexpr std::size_t kVendorLength = 7;       // 16 bits
constexpr std::size_t kVendorCount = 8;        // the Udata write's count byte
constexpr std::size_t kWriteBufferMode = 1;    // low five bits
constexpr std::size_t kWriteBufferId = 2;
constexpr std::size_t kWriteBufferOffset = 3;  // 24 bits
constexpr std::size_t kWriteBufferLength = 6;  // 24 bits
constexpr std::size_t kWriteBufferControl = 9;
}  // namespace cdb_offset

// A refusal carries sense only; dataIn stays 0, so the host's buffer is untouched.
Reply CheckCondition(std::vector<std::uint8_t> sense) {
  Reply reply;
  reply.completion = Completion::CheckCondition;
  reply.sense = std::move(sense);
  return reply;
}

// Sense key 0x05 with the given ASC and ASCQ 0; callers pass 0x20, 0x24 or 0x2C.
Reply IllegalRequest(std::uint8_t asc) { return CheckCondition(MakeSense(0x05, asc, 0x00)); }

// Copies a text into a blank-padded field.
void PutText(std::span<std::uint8_t> answer, std::size_t offset, std::size_t width, std::string_view text) {
  // Text longer than width is cut, shorter text is blank-padded, and empty text gives an all-blank
  // field; there is no bounds check, so the caller keeps offset + width within answer.
  for (std::size_t i = 0; i < width; ++i) {
    answer[offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{' '};
  }
}

// Places an answer at the start of the host's buffer, cut at the allocation length.
std::size_t Answer(std::span<const std::uint8_t> answer, std::size_t allocation, std::span<std::uint8_t> buffer) {
  // For example, a 96-byte answer, allocation 36 and a 255-byte buffer copy 36 bytes, which become
  // the reply's dataIn.
  const std::size_t n = std::min({answer.size(), allocation, buffer.size()});
  std::copy_n(answer.begin(), n, buffer.begin());
  return n;
}

std::uint32_t GetBe24(const Cdb& cdb, std::size_t offset) {
  // Byte offset is the high byte; for example, bytes 01 02 03 give 0x010203.
  return (std::uint32_t{cdb[offset]} << 16) | GetBe16(cdb, offset + 1);
}

}  // namespace

void Run::Write(std::uint32_t offset, std::span<const std::uint8_t> data) {
  // An empty write neither counts nor adds an extent, so a run fed only empty writes stays
  // empty().
  if (data.empty()) return;
  const std::uint32_t end = offset + static_cast<std::uint32_t>(data.size());
  // Growth zero-fills, so gaps between written ranges read as 0. A later write over the same
  // offsets replaces the earlier bytes.
  if (bytes_.size() < end) bytes_.resize(end, 0);
  std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  ++writes_;
  extents_.emplace_back(offset, end);
  std::sort(extents_.begin(), extents_.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;
  for (const auto& e : extents_) {
    // Touching ranges merge because of <=; for example, [0,10) and [10,20) become [0,20).
    if (!merged.empty() && e.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, e.second);
    } else {
      merged.push_back(e);
    }
  }
  extents_ = std::move(merged);
}

std::vector<std::uint8_t> AssembleMode5Image(const Run* main, const Run* tail) {
  const bool hasMain = main != nullptr && !main->empty();
  const bool hasTail = tail != nullptr && !tail->empty();
  // Without a main run the tail keeps its own layout, with index = drive offset and zeros before
  // its start. With neither run the image is empty.
  if (!hasMain) return hasTail ? tail->bytes() : std::vector<std::uint8_t>{};
  std::vector<std::uint8_t> image = main->bytes();
  if (!hasTail) return image;
  // For example, main [0,0x8000) and tail extent [0,0x100) give base 0x8000, so the tail's bytes
  // fill 0x8000-0x80FF of a 0x8100-byte image.
  const std::size_t base = main->end() - main->start();
  for (const auto& [first, last] : tail->extents()) {
    const std::size_t at = base + (first - tail->start());
    if (image.size() < at + (last - first)) image.resize(at + (last - first), 0);
    // The tail's bytes are indexed by drive offset, so each extent is taken from its own offsets.
    // Gaps between tail extents stay zero.
    const auto source = std::span(tail->bytes()).subspan(first, last - first);
    std::copy(source.begin(), source.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return image;
}

std::optional<std::string> RevisionFromImage(std::span<const std::uint8_t> image) {
  // A too-short image, or any non-printable byte, gives no revision, and Save then keeps the
  // current one.
  if (image.size() < kRevisionOffsetInImage + 4) return std::nullopt;
  std::string revision;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint8_t c = image[kRevisionOffsetInImage + i];
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    revision += static_cast<char>(c);
  }
  return revision;
}

CommandKind ClassifyCommand(std::span<const std::uint8_t> cdb) {
  Cdb b{};
  // A CDB shorter than 16 bytes is zero-padded, so missing bytes read as 0. A vendor opcode with
  // an unknown sub-pair becomes Other, which Execute refuses.
  std::copy_n(cdb.begin(), std::min(cdb.size(), b.size()), b.begin());
  switch (b[cdb_offset::kOpcode]) {
    case kInquiry: return CommandKind::Inquiry;
    case kTestUnitReady: return CommandKind::TestUnitReady;
    case kStartStopUnit: return CommandKind::StartStopUnit;
    case kWriteBuffer: return CommandKind::WriteBuffer;
    case kVendor:
    {
      const std::uint8_t sub1 = b[cdb_offset::kVendorSub1];
      const std::uint8_t sub2 = b[cdb_offset::kVendorSub2];
      if (sub1 == 0x0E && sub2 == 0x14) return CommandKind::VendorQuery0E;
      if (sub1 == 0x0F && sub2 == 0x00) return CommandKind::VendorRead0F00;
      if (sub1 == 0x0F && sub2 == 0x02) return CommandKind::VendorRead0F02;
      if (sub1 == 0x0F && sub2 == 0x85) return CommandKind::VendorWrite0F85;
      return CommandKind::Other;
    }
    default: return CommandKind::Other;
  }
}

// The 0x0F 0x85 write is absent because its data flows from the host.
bool SendsData(CommandKind kind) {
  switch (kind) {
    case CommandKind::Inquiry:
    case CommandKind::VendorQuery0E:
    case CommandKind::VendorRead0F00:
    case CommandKind::VendorRead0F02: return true;
    default: return false;
  }
}

// revision_ and mode_ read config_ after it is moved in, which works because config_ is declared
// first. faultMatches_ keeps one counter per rule.
DriveModel::DriveModel(DriveConfig config)
    : config_(std::move(config)), revision_(config_.revision), mode_(config_.mode),
      faultMatches_(config_.faults.size(), 0) {}

// mode is set only for WRITE BUFFER, so a rule naming a mode never matches other commands. control
// stays 0 for kinds other than INQUIRY and WRITE BUFFER, so a rule with control 0 matches those.
DriveModel::Classified DriveModel::Classify(std::span<const std::uint8_t> cdb) {
  Cdb b{};
  std::copy_n(cdb.begin(), std::min(cdb.size(), b.size()), b.begin());
  Classified c;
  c.kind = ClassifyCommand(cdb);
  if (c.kind == CommandKind::Inquiry) c.control = b[cdb_offset::kInquiryControl];
  if (c.kind == CommandKind::WriteBuffer) {
    c.mode = static_cast<std::uint8_t>(b[cdb_offset::kWriteBufferMode] & 0x1F);
    c.control = b[cdb_offset::kWriteBufferControl];
  }
  return c;
}

// Every matching rule's counter advances even when an earlier rule already fires, so nth counts
// that rule's own matches, and the first firing rule in description order wins. For example, with
// nth 2 on TEST UNIT READY, only the second such command fails, and the third does not.
const FaultRule* DriveModel::FiringFault(const Classified& command) {
  const FaultRule* firing = nullptr;
  for (std::size_t i = 0; i < config_.faults.size(); ++i) {
    const FaultRule& rule = config_.faults[i];
    // A rule without a kind matches every SCSI command but never a time-out request.
    if (rule.kind ? *rule.kind != command.kind : command.kind == CommandKind::Timeouts) continue;
    if (rule.mode && command.mode != rule.mode) continue;
    if (rule.control && command.control != *rule.control) continue;
    // afterSave rules start counting only from the first save.
    if (rule.afterSave && saves_.empty()) continue;
    ++faultMatches_[i];
    if (firing == nullptr && (!rule.nth || *rule.nth == faultMatches_[i])) firing = &rule;
  }
  return firing;
}

void DriveModel::Save(std::string trigger, std::vector<RunKey> sources, std::vector<std::uint8_t> image) {
  SaveRecord save;
  // commands_ was already incremented in Execute, so this is the 1-based number of the triggering
  // command.
  save.command = commands_;
  save.trigger = std::move(trigger);
  save.sources = std::move(sources);
  save.revisionBefore = revision_;
  if (const auto named = RevisionFromImage(image)) {
    revision_ = *named;
    save.revisionFromImage = true;
  }
  save.revisionAfter = revision_;
  save.image = std::move(image);
  mode_ = DriveMode::Normal;  // the drive now runs the saved firmware
  unitAttentionPending_ = config_.unitAttentionAfterSave;
  saves_.push_back(std::move(save));
}

// The old model is moved into a const snapshot before *this is reassigned, because assignment
// destroys config_. previous_ is set only afterwards, since the assignment overwrites it too. The
// replacement starts with commands_ at 0.
bool DriveModel::ReplaceWhenDue() {
  // For example, with replacedAfter 3 the call before the fourth request sees commands_ 3, so that
  // request is the replacement's.
  if (!config_.replacement || !config_.replacedAfter || commands_ < *config_.replacedAfter) return false;
  auto previous = std::make_shared<const DriveModel>(std::move(*this));
  *this = DriveModel(*previous->config_.replacement);
  previous_ = std::move(previous);
  return true;
}

Reply DriveModel::Execute(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> buffer) {
  ReplaceWhenDue();
  const Classified command = Classify(cdb);
  ++commands_;

  // Mode 5 data is saved once the drive sees a command that is not a further mode 5 block.
  bool saved = false;
  // A pending save fires on any command other than another mode 5 WRITE BUFFER, including the id
  // write (mode 5, vendor control) and commands a fault then refuses. Because it runs before
  // FiringFault, afterSave rules already match this very command.
  if (savePending_ && !(command.kind == CommandKind::WriteBuffer && command.mode == scsi::kModeDownloadSave)) {
    savePending_ = false;
    std::vector<RunKey> sources;
    // Only keys with data are listed in sources, with main before tail.
    const auto find = [&](RunKey key) -> const Run* {
      const auto it = runs_.find(key);
      if (it == runs_.end() || it->second.empty()) return nullptr;
      sources.push_back(key);
      return &it->second;
    };
    const Run* main = find({scsi::kModeDownloadSave, kMainControl});
    const Run* tail = find({scsi::kModeDownloadSave, kTailControl});
    Save("mode5", sources, AssembleMode5Image(main, tail));
    saved = true;
  }

  Reply reply;
  if (const FaultRule* fault = FiringFault(command)) {
    reply.completion = fault->noAnswer ? Completion::NoAnswer : Completion::CheckCondition;
    if (!fault->noAnswer) reply.sense = fault->sense;
  } else if (unitAttentionPending_ > 0 && command.kind != CommandKind::Inquiry) {
    --unitAttentionPending_;
    // Power on, reset or bus device reset.
    reply = CheckCondition(MakeSense(scsi::kSenseUnitAttention, 0x29, 0x00));
  } else {
    switch (command.kind) {
      case CommandKind::Inquiry: reply = Inquiry(cdb, buffer); break;
      case CommandKind::TestUnitReady: reply = TestUnitReady(); break;
      case CommandKind::StartStopUnit: reply = StartStopUnit(cdb); break;
      case CommandKind::VendorQuery0E:
      case CommandKind::VendorRead0F00:
      case CommandKind::VendorRead0F02:
      case CommandKind::VendorWrite0F85: reply = Vendor(cdb, buffer); break;
      case CommandKind::WriteBuffer: reply = WriteBuffer(cdb, buffer); break;
      case CommandKind::Other:
      case CommandKind::Timeouts: reply = IllegalRequest(0x20); break;  // invalid operation code
    }
  }
  // A save is flagged either from the pending mode 5 save above or from a mode 7 save inside
  // WriteBuffer.
  reply.saved = reply.saved || saved;
  // The comparison is true only when stopAtWriteBuffer is set; for example, with 3, the third
  // WRITE BUFFER's reply asks to stop, after that command has been handled.
  if (command.kind == CommandKind::WriteBuffer && ++writeBuffers_ == config_.stopAtWriteBuffer) {
    reply.stopRequested = true;
  }
  return reply;
}

// A time-out request does not raise commands_, but it can still trigger a replacement and advances
// the counters of Timeouts rules. When refused, timeout_ is unchanged.
bool DriveModel::SetTimeout(std::uint32_t halfSeconds) {
  ReplaceWhenDue();
  Classified request;
  request.kind = CommandKind::Timeouts;
  if (FiringFault(request) != nullptr) return false;
  timeout_ = halfSeconds;
  return true;
}

Reply DriveModel::Inquiry(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> buffer) const {
  Cdb b{};
  std::copy_n(cdb.begin(), std::min(cdb.size(), b.size()), b.begin());
  if (b[cdb_offset::kInquiryFlags] & 0x01) return IllegalRequest(0x24);  // no vital product data pages
  std::array<std::uint8_t, kInquiryAnswerSize> a{};
  a[0] = static_cast<std::uint8_t>(config_.deviceType & 0x1F);
  a[1] = 0x80;  // removable medium
  a[3] = 0x02;  // response data format
  // Additional length: what follows byte 4 in the answer this drive sends.
  a[4] = static_cast<std::uint8_t>(std::max<std::size_t>(std::min<std::size_t>(config_.inquiryLength, a.size()), 5) - 5);
  PutText(a, 8, 8, config_.vendor);
  PutText(a, 16, 16, config_.product);
  PutText(a, 32, 4, revision_);
  // Boot overwrites the revision field, while Safe overwrites product bytes 20-23.
  if (mode_ == DriveMode::Boot) PutText(a, 32, 4, "BOOT");
  if (mode_ == DriveMode::Safe) PutText(a, 20, 4, "SAFE");
  const bool vendorAnswer = b[cdb_offset::kInquiryControl] == kVendorControl;
  const auto& id = vendorAnswer ? config_.idC0 : config_.id;
  std::copy(id.begin(), id.end(), a.begin() + 36);
  // An empty view blanks bytes 48-54.
  if (vendorAnswer) PutText(a, 48, 7, config_.modelInVendorQuery ? std::string_view{} : std::string_view(config_.model).substr(0, 7));
  // A drive with a short answer sends only its first inquiryLength bytes.
  Reply reply;
  // The allocation is a single CDB byte, so at most 255 bytes are sent.
  reply.dataIn = Answer(std::span(a).first(std::min<std::size_t>(config_.inquiryLength, a.size())),
                        b[cdb_offset::kInquiryAllocation], buffer);
  return reply;
}

Reply DriveModel::TestUnitReady() {
  // Before any save, TEST UNIT READY succeeds even for a neverReady drive.
  if (config_.neverReady && !saves_.empty()) return CheckCondition(config_.notReadySense);
  return {};
}

Reply DriveModel::StartStopUnit(std::span<const std::uint8_t> cdb) {
  // A CDB too short to hold byte 4 changes nothing. Each eject counts, even with the tray already
  // open.
  const std::uint8_t bits = cdb.size() > cdb_offset::kStartStopBits ? cdb[cdb_offset::kStartStopBits] : 0;
  if (bits & 0x02) {  // load/eject
    const bool load = (bits & 0x01) != 0;
    if (!load) ++ejects_;
    trayOpen_ = !load;
  }
  return {};
}

Reply DriveModel::Vendor(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> buffer) {
  Cdb b{};
  std::copy_n(cdb.begin(), std::min(cdb.size(), b.size()), b.begin());
  // Bytes 7-8 are read big-endian.
  const std::size_t allocation = GetBe16(b, cdb_offset::kVendorLength);
  const std::uint8_t sub2 = b[cdb_offset::kVendorSub2];
  Reply reply;
  // The 0x0E query ignores the allocation; its 40-byte answer, with the model at byte 16, is
  // limited only by the buffer.
  if (b[cdb_offset::kVendorSub1] == 0x0E) {
    std::array<std::uint8_t, kVendorQuery0ESize> a{};
    PutText(a, 16, config_.model.size(), config_.model);
    reply.dataIn = Answer(a, a.size(), buffer);
  } else if (sub2 == 0x00) {
    // Entry 0 covers a zero-length request and entry 1 any other. An accepted read answers with
    // zeros.
    if (!config_.read0F00[allocation == 0 ? 0 : 1]) return IllegalRequest(0x20);
    std::fill_n(buffer.begin(), std::min(allocation, buffer.size()), std::uint8_t{0});
    reply.dataIn = std::min(allocation, buffer.size());
  } else if (sub2 == 0x02) {
    std::array<std::uint8_t, kVendorRead0F02Size> a{};
    // Each key byte is followed by its complement; for example, 0x5A at 122 gives 0xA5 at 123.
    for (std::size_t k = 0; k < 3; ++k) {
      a[122 + 2 * k] = config_.key0F02[k];
      a[123 + 2 * k] = static_cast<std::uint8_t>(~config_.key0F02[k]);
    }
    reply.dataIn = Answer(a, allocation, buffer);
  } else {  // 0x85: the Udata block
    // The whole buffer is the data out. lastUdata_ keeps only the latest block, while udataWrites_
    // keeps each write's count, length and Crc32.
    lastUdata_.assign(buffer.begin(), buffer.end());
    udataWrites_.push_back({b[cdb_offset::kVendorCount], static_cast<std::uint32_t>(buffer.size()), Crc32(buffer)});
    reply.udataWritten = true;
  }
  return reply;
}

Reply DriveModel::WriteBuffer(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> buffer) {
  Cdb b{};
  std::copy_n(cdb.begin(), std::min(cdb.size(), b.size()), b.begin());
  using namespace cdb_offset;
  const auto mode = static_cast<std::uint8_t>(b[kWriteBufferMode] & 0x1F);
  const std::uint8_t bufferId = b[kWriteBufferId];
  const std::uint32_t offset = GetBe24(b, kWriteBufferOffset);
  const std::uint32_t length = GetBe24(b, kWriteBufferLength);
  const std::uint8_t control = b[kWriteBufferControl];
  // The parameter list length must match what the host sends.
  if (length != buffer.size()) return IllegalRequest(0x24);
  const std::span<const std::uint8_t> data = buffer;

  Reply reply;
  const auto write = [&](RunKey key) {
    runs_[key].Write(offset, data);
    reply.runWritten = key;
    reply.runOffset = offset;
    reply.runLength = length;
  };
  switch (mode) {
    case scsi::kModeVendor:
      // Only the parameters are recorded; the data is not kept.
      mode1Writes_.push_back({bufferId, offset, length, control});
      break;
    case scsi::kModeDownloadSave:
      // An id write keeps the raw offset bytes and neither fills a run nor arms a save. A
      // zero-length mode 5 block does neither.
      if (control == kVendorControl) {
        idWrites_.push_back({bufferId,
                             {b[kWriteBufferOffset], b[kWriteBufferOffset + 1], b[kWriteBufferOffset + 2]},
                             {data.begin(), data.end()}});
      } else if (length != 0) {
        write({scsi::kModeDownloadSave, control});
        savePending_ = true;
      }
      break;
    case scsi::kModeDownloadOffsetsSave: {
      // Mode 7 data goes to the kModeDownloadOffsets run with the same control, which the default
      // case also fills. The run is never cleared, so a later mode 7 save includes earlier bytes
      // again. A zero-length mode 7 saves what is already downloaded.
      const RunKey key{scsi::kModeDownloadOffsets, control};
      if (length != 0) write(key);
      const auto it = runs_.find(key);
      if (it == runs_.end() || it->second.empty()) return IllegalRequest(0x2C);  // nothing downloaded
      Save("mode7", {key}, it->second.bytes());
      reply.saved = true;
      break;
    }
    default:
      // Other modes are stored only, and never saved.
      if (length != 0) write({mode, control});
      break;
  }
  return reply;
}

}  // namespace discprog::sim
