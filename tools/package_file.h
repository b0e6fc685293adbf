// An updater program file as the package tool reads it: the package block found by its locator,
// the package information, and the records as the updater's own walk reads them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "package/layout.h"
#include "package/package_info.h"
#include "package/record_walk.h"

namespace discprog::tool {

// The locator text, put together at run time so that the tool's own file does not carry it.
std::array<std::uint8_t, 6> LocatorBytes();

// File offsets of every occurrence of the locator text.
std::vector<std::size_t> FindLocators(std::span<const std::uint8_t> file);

// Where the store begins in the file. Fails (nothing, with the reason in error) when the file
// has no locator or more than one, ends inside the block, or the block does not end with the
// package marker in its place.
std::optional<std::size_t> FindStore(std::span<const std::uint8_t> file, std::string& error);

struct ProgramFile {
  std::string path;
  std::vector<std::uint8_t> bytes;
  std::size_t storeOffset = 0;  // file offset of the store's first byte

  std::span<const std::uint8_t> store() const;
  std::span<std::uint8_t> mutableStore();
  std::span<const std::uint8_t, kPackageInfoSize> infoBytes() const;
  std::span<std::uint8_t, kPackageInfoSize> mutableInfoBytes();
  PackageInfo info() const { return ReadPackageInfo(infoBytes()); }
  std::uint8_t packageMode() const;
};

// Reads the program and finds its block; reports to err and gives nothing on failure.
std::optional<ProgramFile> LoadProgram(const std::string& path, std::ostream& err);

// One record as SelectNextRecord read it.
struct RecordEntry {
  std::uint32_t offset = 0;
  std::array<std::uint8_t, 6> selectField{};
  std::array<std::uint8_t, 3> key{};  // selection bytes 0, 2 and 4
  bool stored = false;
  std::uint32_t unpackedSize = 0;
  std::uint32_t packedSize = 0;
  std::uint16_t unpackedCheck = 0;
  std::uint16_t packedCheck = 0;
  std::uint32_t versionPos = 0;
  std::string versionText;  // the four inverted characters at versionPos
  std::uint8_t versionNumber = 0;
  bool dataPastStoreEnd = false;
  RecordWalk walk{std::span<const std::uint8_t>()};  // the walk state right after the record was read
};

struct RecordListing {
  std::vector<RecordEntry> records;
  std::vector<std::string> warnings;
};

// The records a walk bounded by bound (the imageSize) reads from the first header on, each as
// the walk state describes it. A header that would pass the store's end ends the list, so does
// an all-zero header (with a warning: it is no record but still matches key 000000); a non-zero
// header where the walk stops is warned about.
RecordListing ListRecords(std::span<const std::uint8_t> store, std::uint32_t bound);

struct UnpackResult {
  bool ok = false;
  std::string problem;                // why the record did not unpack cleanly
  std::vector<std::uint8_t> buffer;   // kStoreSize bytes, zero behind the record
};

// Unpacks the record into a fresh zeroed unpack buffer as the updater does.
UnpackResult UnpackEntry(const RecordEntry& entry);

}  // namespace discprog::tool
