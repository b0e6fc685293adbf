/*
 * Finds the package inside an updater program and reads it for the tools. FindStore searches the
 * program's bytes for the locator that LocatorBytes rebuilds. It requires exactly one occurrence,
 * enough bytes behind it for the whole block, and the package marker in its place. LoadProgram
 * then keeps the file's bytes and the store's offset in a ProgramFile, whose accessors cut the
 * store and the package information out of those bytes. ListRecords drives a RecordWalk over the
 * store record by record, copying each header's fields and the walk's state into a RecordEntry.
 * UnpackEntry replays a saved walk to unpack one record into a new store-sized buffer.
 */
#include "tools/package_file.h"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "package/bytes.h"
#include "package/lh4/zipunzip.h"
#include "tools/file_io.h"
#include "tools/text.h"

namespace discprog::tool {
namespace {

// The block's bytes from the locator to the marker's NUL.
constexpr std::size_t kBlockEnd = kStoreOffsetInBlock + kPackageMarkerOffset + kMarkerLength + 1;

bool MarkerInPlace(std::span<const std::uint8_t> file, std::size_t store) {
  // The loop runs to kMarkerLength inclusive, so the marker's terminating NUL must match as well.
  // FindStore calls this only after checking that kBlockEnd bytes follow the locator.
  for (std::size_t i = 0; i <= kMarkerLength; ++i) {
    if (file[store + kPackageMarkerOffset + i] != static_cast<std::uint8_t>(kPackageMarkerText[i])) return false;
  }
  return true;
}

}  // namespace

std::array<std::uint8_t, 6> LocatorBytes() {
  // Kept shifted by one in the program file and shifted back through a volatile read, so that
  // no compiler folds it into the plain text.
  static volatile std::uint8_t shift = 1;
  constexpr std::uint8_t kShifted[6] = {'[' + 1, '[' + 1, '[' + 1, '-' + 1, '-' + 1, '>' + 1};
  std::array<std::uint8_t, 6> bytes{};
  // Each byte is reduced by the volatile shift, which is read again on every call.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(kShifted[i] - shift);
  return bytes;
}

std::vector<std::size_t> FindLocators(std::span<const std::uint8_t> file) {
  const auto locator = LocatorBytes();
  std::vector<std::size_t> found;
  auto at = file.begin();
  // The search resumes one byte after each hit, so overlapping occurrences are counted too.
  while ((at = std::search(at, file.end(), locator.begin(), locator.end())) != file.end()) {
    found.push_back(static_cast<std::size_t>(at - file.begin()));
    ++at;
  }
  return found;
}

std::optional<std::size_t> FindStore(std::span<const std::uint8_t> file, std::string& error) {
  const auto locator = LocatorBytes();
  const std::string locatorText(locator.begin(), locator.end());
  const auto found = FindLocators(file);
  if (found.empty()) {
    error = "no package locator \"" + locatorText + "\": not an updater program";
    return std::nullopt;
  }
  // More than one locator is refused; the message names the first two offsets and adds "..." when
  // there are more.
  if (found.size() > 1) {
    error = "the package locator \"" + locatorText + "\" occurs " + std::to_string(found.size()) +
            " times (at file offsets " + Hex(static_cast<std::uint32_t>(found[0]), 8) + " and " +
            Hex(static_cast<std::uint32_t>(found[1]), 8) + (found.size() > 2 ? " ..." : "") +
            "): cannot tell which one marks the package";
    return std::nullopt;
  }
  const std::size_t locatorAt = found[0];
  // The locator was found inside the file, so this subtraction cannot wrap.
  if (file.size() - locatorAt < kBlockEnd) {
    error = "truncated: the package block at file offset " + Hex(static_cast<std::uint32_t>(locatorAt), 8) +
            " needs " + std::to_string(kBlockEnd) + " bytes, the file has " +
            std::to_string(file.size() - locatorAt) + " from there";
    return std::nullopt;
  }
  // The store begins kStoreOffsetInBlock bytes after the locator.
  const std::size_t store = locatorAt + kStoreOffsetInBlock;
  if (!MarkerInPlace(file, store)) {
    error = "not built from our updater: the package marker \"" + std::string(kPackageMarkerText) +
            "\" is not at store offset " + Hex(kPackageMarkerOffset, 6);
    return std::nullopt;
  }
  return store;
}

std::span<const std::uint8_t> ProgramFile::store() const {
  return std::span<const std::uint8_t>(bytes).subspan(storeOffset, kStoreSize);
}

std::span<std::uint8_t> ProgramFile::mutableStore() { return std::span(bytes).subspan(storeOffset, kStoreSize); }

std::span<const std::uint8_t, kPackageInfoSize> ProgramFile::infoBytes() const {
  // A fixed-extent span of the package information, kPackageInfoOffset bytes into the store.
  return std::span<const std::uint8_t>(bytes).subspan(storeOffset + kPackageInfoOffset).first<kPackageInfoSize>();
}

std::span<std::uint8_t, kPackageInfoSize> ProgramFile::mutableInfoBytes() {
  return std::span(bytes).subspan(storeOffset + kPackageInfoOffset).first<kPackageInfoSize>();
}

std::uint8_t ProgramFile::packageMode() const {
  // The mode is detected from the store's bytes against the package marker.
  return DetectPackageMode(store(), std::span<const char, kMarkerLength>(kPackageMarkerText, kMarkerLength));
}

// Each failure is reported on err with the path and returns nothing. On success, the file's bytes
// are moved into the ProgramFile.
std::optional<ProgramFile> LoadProgram(const std::string& path, std::ostream& err) {
  auto bytes = ReadFileBytes(path);
  if (!bytes) {
    err << "discprog-pack: cannot read " << path << "\n";
    return std::nullopt;
  }
  std::string error;
  const auto store = FindStore(*bytes, error);
  if (!store) {
    err << "discprog-pack: " << path << ": " << error << "\n";
    return std::nullopt;
  }
  ProgramFile program;
  program.path = path;
  program.bytes = std::move(*bytes);
  program.storeOffset = *store;
  return program;
}

RecordListing ListRecords(std::span<const std::uint8_t> store, std::uint32_t bound) {
  namespace o = record_offset;
  RecordListing listing;
  RecordWalk walk(store);
  // A restart of 1 on the first call makes SelectNextRecord start at the store's beginning; after
  // that it continues from the previous record.
  std::uint8_t restart = 1;
  for (;;) {
    // This is the offset of the header about to be selected: 0 the first time, then the
    // recordOffset that the previous selection left in the walk.
    const std::uint32_t at = restart == 1 ? 0 : walk.recordOffset;
    walk.SelectNextRecord(restart);
    restart = 0;
    // Computed in 64 bits so that an offset near the 32-bit limit cannot wrap past the check.
    if (std::uint64_t{at} + o::kHeaderSize > store.size()) {
      listing.warnings.push_back("the header at store offset " + Hex(at, 6) +
                                 " would pass the store's end: the walk ends there");
      break;
    }
    const auto header = store.subspan(at, o::kHeaderSize);
    if (std::all_of(header.begin(), header.end(), [](std::uint8_t b) { return b == 0; })) {
      listing.warnings.push_back("the walk reaches an all-zero header at store offset " + Hex(at, 6) +
                                 " (imageSize " + Hex(bound, 8) +
                                 " lies behind the records): it reads as an empty record with key 000000");
      break;
    }
    RecordEntry entry;
    entry.offset = at;
    entry.walk = walk;
    std::copy_n(header.begin() + o::kSelectField, 6, entry.selectField.begin());
    // The key takes bytes 0, 2 and 4 of the select field, so the bytes 41 00 42 00 43 00 give the
    // key 41 42 43.
    entry.key = {entry.selectField[0], entry.selectField[2], entry.selectField[4]};
    entry.stored = walk.recordStored;
    entry.unpackedSize = walk.unpackLength;
    entry.packedSize = walk.packedLeft;
    entry.unpackedCheck = GetBe16(header, o::kUnpackedCheck);
    entry.packedCheck = GetBe16(header, o::kPackedCheck);
    entry.versionPos = walk.versionPos;
    // The four version bytes are stored inverted. A byte past the store's end reads as 0 and
    // inverts to 0xFF, and the 64-bit position keeps versionPos + 4 from wrapping.
    for (std::uint64_t pos = walk.versionPos; pos < std::uint64_t{walk.versionPos} + 4; ++pos) {
      const std::uint8_t stored = pos < store.size() ? store[static_cast<std::size_t>(pos)] : 0;
      entry.versionText += static_cast<char>(static_cast<std::uint8_t>(~stored));
    }
    entry.versionNumber = walk.RecordVersionNumber();
    entry.dataPastStoreEnd = walk.pastStoreEnd;
    listing.records.push_back(std::move(entry));
    // The record is listed first, then the walk stops, because no later header can be located.
    if (walk.pastStoreEnd) {
      listing.warnings.push_back("the data of the record at store offset " + Hex(at, 6) + " (" +
                                 std::to_string(walk.packedLeft) +
                                 " bytes) would pass the store's end: the walk ends there");
      break;
    }
    // Once the next record's offset reaches imageSize, the walk ends. A warning follows only if a
    // nonzero header lies there, meaning records that no drive can reach.
    if (walk.recordOffset >= bound) {
      const std::uint64_t next = walk.recordOffset;
      // A header that would cross the store's end gets no warning here.
      if (next + o::kHeaderSize <= store.size()) {
        const auto after = store.subspan(static_cast<std::size_t>(next), o::kHeaderSize);
        if (std::any_of(after.begin(), after.end(), [](std::uint8_t b) { return b != 0; })) {
          listing.warnings.push_back("the walk stops at imageSize " + Hex(bound, 8) +
                                     " before the header at store offset " + Hex(walk.recordOffset, 6) +
                                     ": no drive can select a record from there on");
        }
      }
      break;
    }
  }
  return listing;
}

UnpackResult UnpackEntry(const RecordEntry& entry) {
  UnpackResult result;
  // The buffer is always store-sized and zero-filled, even when a problem is returned.
  result.buffer.assign(kStoreSize, 0);
  if (entry.dataPastStoreEnd) {
    result.problem = "its data pass the store's end";
    return result;
  }
  if (entry.unpackedSize > kStoreSize) {
    result.problem = "its unpacked size " + Hex(entry.unpackedSize, 8) + " exceeds the 3 MiB unpack buffer";
    return result;
  }
  // Unpacking works on a copy of the walk, so the entry keeps its state and every call starts at
  // the record.
  RecordWalk walk = entry.walk;
  std::ostringstream messages;
  std::ostream progress(nullptr);
  Zipunzip zipunzip(messages, progress);
  if (!zipunzip.UnpackRecord(walk, result.buffer)) {
    result.problem = "it cannot be unpacked" + messages.str();
    return result;
  }
  if (!messages.str().empty()) {
    std::string text = messages.str();
    // Newlines become spaces so that the problem stays on one line.
    std::replace(text.begin(), text.end(), '\n', ' ');
    result.problem = "the decoder reports:" + text;
    return result;
  }
  // Only compressed records are checked: reading more bits than packedSize holds means the data
  // ran out early.
  if (!entry.stored && zipunzip.bitsRead() > std::uint64_t{8} * entry.packedSize) {
    result.problem = "its compressed data end before " + std::to_string(entry.unpackedSize) + " bytes are decoded";
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace discprog::tool
