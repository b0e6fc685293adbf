/*
 * Drives one model family's firmware download through a Command. Run picks the image source (an
 * unpacked record or the raw store) and sets up progress. It then runs the optional record check,
 * identification write, Udata write, tail part and main part in that order, stopping at the first
 * step that returns an end. Family F takes its own path: vendor mode, offset downloads, then a
 * final save. source_ is shared state set before any block is sent, so SendBlock reads from
 * whichever image the running sequence chose.
 */
#include "update/transfer.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "drive/scsi_codes.h"
#include "package/demo_image.h"
#include "package/word_sum.h"
#include "update/drive_wait.h"
#include "update/selection_key.h"

namespace discprog {
namespace {

// The one model whose path knows the pre-sequence.
constexpr char kPreSequenceModel[] = "LXG-483-";
// Pause after the pre-sequence's save, before the drive is polled for readiness.
constexpr std::uint32_t kPreSequenceSleepMilliseconds = 5000;
constexpr std::uint32_t kUdataCount = 0x20;

// The sum is taken in 64 bits, so 32-bit offsets cannot wrap. For example, offset 0xFFFFFFFF plus
// length 2 gives 0x100000001, which is above any size.
bool Fits(std::uint64_t offset, std::uint64_t length, std::size_t size) {
  return offset + length <= size;
}

}  // namespace

bool CopyBytes(std::span<const std::uint8_t> src, std::uint32_t index, std::uint32_t len,
               std::span<std::uint8_t> dst) {
  // dst needs len + 1 bytes for the terminating zero. That sum is also done in 64 bits, so len
  // 0xFFFFFFFF does not wrap to 0.
  if (!Fits(index, len, src.size()) || std::uint64_t{len} + 1 > dst.size()) return false;
  std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(index), len, dst.begin());
  dst[len] = 0;
  return true;
}

FamilyTransfer::FamilyTransfer(Command& command, Package& package, Zipunzip& zipunzip,
                               const Discovery& discovery, UpdateUser& user)
    : command_(command), package_(package), zipunzip_(zipunzip), discovery_(discovery),
      user_(user), source_(package.store) {}

std::optional<UpdateEnd> FamilyTransfer::Run(const ModelFamily& family) {
  if (family.ownSequence) return FamilyF();
  // A record image is used only when the family supports it and the package is a record package.
  // Otherwise blocks come from the raw store.
  const bool recordImage = family.recordImage && package_.packageMode == kRecordPackage;
  // source_ must be set before any SendBlock call, because every later part copies from it.
  source_ = recordImage ? std::span<const std::uint8_t>(package_.unpackBuffer) : package_.store;
  CommonStart(family);
  if (recordImage) {
    if (auto end = PrepareRecordImage(family.checkLength)) return end;
  }
  if (family.sendsIdBytes && package_.values.writeIdBytes) {
    WriteIdentificationBytes(IdOffsetSource::SelectionBytes);
  }
  if (family.udataWrite && (package_.info.packageFlags & kFlagUdataWrite) != 0) {
    if (auto end = UdataWrite()) return end;
  }
  // A tailEnd of zero means the family has no tail part. The counted form takes a byte count and
  // sends a short final block. The plain form sends only whole blocks.
  if (family.tailEnd != 0) {
    const auto end = family.countedTail ? CountedTailPart(family.tailStart, family.tailEnd - family.tailStart)
                                        : TailPart(family.tailStart, family.tailEnd);
    if (end) return end;
  } else if (family.udataWrite) {
    // Family G moves the bar as far as the others do after their tail.
    user_.SetProgress(static_cast<int>(package_.values.commandTimeout / 5));
  }
  // The main part always runs last, and its result is the sequence's result.
  return MainPart(family.mainLength);
}

void FamilyTransfer::CommonStart(const ModelFamily& family) {
  // The bar's range is the command timeout. Later steps move it to a fifth after the tail, a third
  // at half the main part, and four fifths of the maximum at its end.
  user_.SetProgressRange(0, static_cast<int>(package_.values.commandTimeout));
  if (family.progressFromZero) user_.SetProgress(0);
  user_.SetStatus(kUploadText);
}

std::optional<UpdateEnd> FamilyTransfer::PrepareRecordImage(std::uint32_t checkLength) {
  // The key is read with drive commands, so the drive is queried before any block is written.
  const SelectionKey key = ReadSelectionKey(command_, discovery_.pairedId != 0);
  if (!package_.walk.Walk(key, package_.values.writeLength)) {
    user_.Notify(kNoMatchText, Notice::Plain);
    return UpdateEnd::NoRecord;
  }
  // A record that cannot be unpacked leaves the buffer as an earlier drive's record left it:
  // that image must never reach this drive, so it fails like a bad check.
  const bool unpacked = zipunzip_.UnpackRecord(package_);
  const std::span<const std::uint8_t> image(package_.unpackBuffer);
  // checkLength must fit inside the unpacked image, and the 16-bit word sum over that prefix must
  // be zero.
  if (!unpacked || checkLength > image.size() || WordSum16(image.first(checkLength)) != 0) {
    user_.Notify(kChecksumText, Notice::Plain);
    return UpdateEnd::ChecksumError;
  }
  return std::nullopt;
}

void FamilyTransfer::WriteIdentificationBytes(IdOffsetSource source) {
  const auto& store = package_.store;
  const std::uint64_t id = std::uint64_t{package_.values.udataPos} + kUdataIdOffset;
  // The six bytes are staged in the data buffer first. If they lie outside the store, nothing is
  // sent.
  if (!CopyBytes(store, static_cast<std::uint32_t>(id), 6, command_.request.dataBuffer)) return;
  // The three offset bytes of the command are taken at positions 0, 2 and 4, either from the
  // walk's selection position or from the identification bytes themselves.
  const std::uint64_t from = source == IdOffsetSource::SelectionBytes
                                 ? std::uint64_t{package_.walk.selectPos}
                                 : id;
  // from + 4 is the last byte read, so from + 5 must not exceed the store size.
  if (from + 5 > store.size()) return;
  const auto at = [&](std::uint64_t k) { return store[static_cast<std::size_t>(from + k)]; };
  command_.WriteBufferBytes(scsi::kModeDownloadSave, 0, at(0), at(2), at(4), 6,
                            scsi::kControlVendor);
}

bool FamilyTransfer::SendBlock(std::uint32_t sourceOffset, std::uint32_t driveOffset,
                               std::uint32_t length, std::uint8_t control) {
  // A block that lies outside the source, or does not fit the data buffer, is not sent and counts
  // as a failed write.
  if (!CopyBytes(source_, sourceOffset, length, command_.request.dataBuffer)) return false;
  return command_.WriteBuffer(scsi::kModeDownloadSave, 0, driveOffset, length, control);
}

std::optional<UpdateEnd> FamilyTransfer::TailPart(std::uint32_t start, std::uint32_t end) {
  RunTimeValues& v = package_.values;
  v.writeLength = end;
  v.writeChunk = kFamilyBlockSize;
  // Only whole blocks are sent. For example, start 0 and end 20480 with 8 KiB blocks gives 2
  // blocks, and the last 4096 bytes are not sent.
  const std::uint32_t blocks = (v.writeLength - start) / v.writeChunk;
  for (std::uint32_t i = 0; i < blocks; ++i) {
    // Source offsets run from start, while drive offsets run from writeBase.
    if (!SendBlock(start + i * v.writeChunk, v.writeBase + i * v.writeChunk, v.writeChunk,
                   scsi::kControlPlain)) {
      return UpdateEnd::Error973;
    }
  }
  user_.SetProgress(static_cast<int>(v.commandTimeout / 5));
  return std::nullopt;
}

std::optional<UpdateEnd> FamilyTransfer::CountedTailPart(std::uint32_t start, std::uint32_t length) {
  RunTimeValues& v = package_.values;
  v.writeLength = length;  // counts the bytes still to send
  v.writeChunk = kFamilyBlockSize;
  v.writtenBytes = 0;
  while (v.writeLength != 0) {
    // The final block is the remainder. For example, length 20480 sends 8192, 8192, then 4096.
    const std::uint32_t block = v.writeLength >= v.writeChunk ? v.writeChunk : v.writeLength;
    if (!SendBlock(start + v.writtenBytes, v.writeBase + v.writtenBytes, block,
                   scsi::kControlPlain)) {
      return UpdateEnd::Error973;
    }
    v.writeLength -= block;
    v.writtenBytes += block;
  }
  user_.SetProgress(static_cast<int>(v.commandTimeout / 5));
  return std::nullopt;
}

std::optional<UpdateEnd> FamilyTransfer::MainPart(std::uint32_t length) {
  RunTimeValues& v = package_.values;
  v.writeLength = length;
  v.writeChunk = kFamilyBlockSize;
  v.writtenBytes = 0;
  // A remainder smaller than a block is not sent.
  const std::uint32_t blocks = v.writeLength / v.writeChunk;
  for (std::uint32_t i = 0; i < blocks; ++i) {
    // Each main block is read from and written to the same offset.
    const std::uint32_t offset = v.writeBase + i * v.writeChunk;
    if (!SendBlock(offset, offset, v.writeChunk, scsi::kControlMain)) return UpdateEnd::Error973;
    v.writtenBytes += v.writeChunk;
    // The bar moves only when exactly half, or all, of the length has been written. For example,
    // length 65536 is 8 blocks, and the half mark fires at 32768. If half is not a whole number of
    // blocks, that step is skipped.
    if (v.writtenBytes == v.writeLength / 2) {
      user_.SetProgress(static_cast<int>(v.commandTimeout / 3));
    } else if (v.writtenBytes == v.writeLength) {
      user_.SetProgress(user_.ProgressMaximum() * 4 / 5);
    }
  }
  return std::nullopt;
}

std::optional<UpdateEnd> FamilyTransfer::UdataWrite() {
  // kUdataSize bytes from udataPos are staged and sent with the vendor write. Either step failing
  // ends the sequence with a warning.
  if (!CopyBytes(package_.store, package_.values.udataPos, kUdataSize, command_.request.dataBuffer) ||
      !command_.VendorWrite0F85(kUdataSize, kUdataCount)) {
    user_.Notify(kUdataFailText, Notice::Warning);
    return UpdateEnd::UdataFailed;
  }
  return std::nullopt;
}

std::optional<UpdateEnd> FamilyTransfer::FamilyF() {
  using namespace scsi;
  RunTimeValues& v = package_.values;
  // Family F always sends from the raw store, never from an unpacked record.
  source_ = package_.store;
  const ModelFamily& family = *FamilyByLetter("F");
  CommonStart(family);
  // Shows the failure text and hands back the end, so each failed step both notifies and returns.
  auto fail = [&](UpdateEnd end, const char* text) {
    user_.Notify(text, Notice::Plain);
    return end;
  };
  const std::uint8_t flags = package_.info.packageFlags;
  // The pre-sequence runs only for one target model, and only when the package flag asks for it.
  // It consists of vendor mode, the first chunk as an offset download, then a save.
  if (package_.info.TargetModelText() == kPreSequenceModel && (flags & kFlagPreSequence) != 0) {
    if (!command_.WriteBuffer(kModeVendor, 1, 0, 0, kControlPlain)) {
      return fail(UpdateEnd::Error911, kError911Text);
    }
    if (!CopyBytes(source_, 0, v.writeChunk, command_.request.dataBuffer) ||
        !command_.WriteBuffer(kModeDownloadOffsets, 0, 0, v.writeChunk, kControlMain)) {
      return fail(UpdateEnd::Error912, kError912Text);
    }
    if (!command_.WriteBuffer(kModeDownloadOffsetsSave, 0, 0, 0, kControlMain)) {
      return fail(UpdateEnd::Error913, kError913Text);
    }
    // A dry run saved nothing: there is no restart to wait for.
    if (!command_.planOnly) {
      // The sleep gives the drive time to restart after the save. The bar is set to four fifths
      // before the drive is polled for readiness.
      user_.SleepPumped(kPreSequenceSleepMilliseconds);
      user_.SetProgress(user_.ProgressMaximum() * 4 / 5);
      WaitUntilReady(command_, user_, StopEndsWait::No);
    }
  }
  if (v.writeIdBytes) WriteIdentificationBytes(IdOffsetSource::IdentificationBytes);
  // The package's Udata flag switches the control byte of every download and of the final save.
  const std::uint8_t control = (flags & kFlagUdataWrite) != 0 ? kControlFlagged : kControlPlain;
  if (!command_.WriteBuffer(kModeVendor, 1, 0, 0, kControlPlain)) {
    return fail(UpdateEnd::Error911, kError911Text);
  }
  // A remainder smaller than a chunk is not sent.
  const std::uint32_t blocks = v.writeLength / v.writeChunk;
  // Each block uses the same offset for the source and the drive address.
  for (std::uint32_t i = 0; i < blocks; ++i) {
    const std::uint32_t offset = v.writeBase + i * v.writeChunk;
    if (!CopyBytes(source_, offset, v.writeChunk, command_.request.dataBuffer) ||
        !command_.WriteBuffer(kModeDownloadOffsets, 0, offset, v.writeChunk, control)) {
      return fail(UpdateEnd::Error912, kError912Text);
    }
  }
  // The save follows all blocks and is sent with the same control byte.
  if (!command_.WriteBuffer(kModeDownloadOffsetsSave, 0, 0, 0, control)) {
    return fail(UpdateEnd::Error913, kError913Text);
  }
  return std::nullopt;
}

}  // namespace discprog
