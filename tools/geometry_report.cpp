/*
 * Words the updater's geometry check for the package tool. UpdaterPackage sets up a Package over a
 * program's store the way the updater does. GeometryProblem runs TransferGeometryFault on that
 * package and turns the fault into one sentence according to the part of the transfer it concerns.
 * UnsentRemainder words the tail that whole-block sending leaves out. The helpers in the unnamed
 * namespace build the shared pieces of those sentences: padded hex numbers, the family's name and
 * the buffer a transfer would run past.
 */
#include "tools/geometry_report.h"

#include <cinttypes>
#include <cstdio>

#include "package/demo_image.h"
#include "package/layout.h"
#include "tools/text.h"

namespace discprog::tool {
namespace {

using Part = GeometryFault::Part;

// "0x301000": at least six hex digits, more when the number needs them.
std::string Hex64(std::uint64_t value) {
  // Enough room for "0x", sixteen hex digits and the NUL, so no 64-bit value is cut short.
  char text[24];
  // Uppercase and zero-padded to six digits, so 0x1000 prints as "0x001000".
  std::snprintf(text, sizeof text, "0x%06" PRIX64, value);
  return text;
}

// The letter alone follows "family ", so letter F gives "family F".
std::string Family(const ModelFamily& family) { return std::string("family ") + family.letter; }

std::string Buffer(const GeometryFault& fault) {
  // Appended piece by piece: "(" + text makes GCC 12 at -O3 see an overlapping copy in the
  // string's insert (a false -Wrestrict).
  std::string size = "(";
  size += Hex64(fault.limit);
  size += " bytes)";
  // The unpack buffer is named first; otherwise a store whose limit equals kStoreSize is named as
  // the 3 MiB store, and any other limit as "the store".
  if (fault.fromUnpackBuffer) return "the unpack buffer " + size;
  return fault.limit == kStoreSize ? "the 3 MiB store " + size : "the store " + size;
}

std::string Past(const GeometryFault& fault) {
  // The end is offset plus length, so a fault at 0x2FF000 of 0x2000 bytes reads "end at 0x301000".
  return "end at " + Hex64(fault.offset + fault.length) + ", past the end of " + Buffer(fault);
}

}  // namespace

Package UpdaterPackage(const ProgramFile& program) {
  // The Package reads the program's store and information bytes in place, with the package marker
  // as a fixed-length span.
  Package package(program.store(), program.infoBytes(),
                  std::span<const char, kMarkerLength>(kPackageMarkerText, kMarkerLength));
  package.DetectMode();
  // DetectMode runs before the values are expanded, and the two defaults are copied afterwards, so
  // the settings come from the package information as the update starts.
  ExpandTransferValues(package.info, package.values);
  package.values.writeIdBytes = package.info.defaultWriteId;
  package.values.ejectFirst = package.info.defaultEjectFirst;
  return package;
}

std::optional<std::string> GeometryProblem(const ProgramFile& program, const ModelFamily& family) {
  // Each call builds a fresh package from the program, so the check always sees the bytes the
  // program holds now.
  const Package package = UpdaterPackage(program);
  const auto fault = TransferGeometryFault(package, family);
  // No fault means the transfer fits, and the result is empty.
  if (!fault) return std::nullopt;
  const RunTimeValues& v = package.values;
  std::string why;
  switch (fault->part) {
    case Part::IdBytes:
      why = "the 6 identification bytes at udataOffset " + Hex64(v.udataPos) + " + " + Hex64(kUdataIdOffset) +
            " " + Past(*fault);
      break;
    case Part::ChunkSize:
      why = Family(family) + " sends blocks of chunkSize bytes: " + Hex64(v.writeChunk) + " is not from 1 to 0xFFFF";
      break;
    case Part::Blocks:
      // The block count is integer division, so a writeLength of 0x300000 with a writeChunk of
      // 0x8000 gives 96 blocks.
      why = Family(family) + " writes imageSize / chunkSize = " + Hex64(v.writeLength) + " / " + Hex64(v.writeChunk) +
            " = " + std::to_string(v.writeLength / v.writeChunk) + " blocks from imageBase " + Hex64(v.writeBase) +
            ": they " + Past(*fault);
      break;
    case Part::Udata:
      why = "the 4096-byte Udata block at udataOffset " + Hex64(v.udataPos) + " would " + Past(*fault);
      break;
    case Part::Tail:
      why = Family(family) + "'s tail part " + Hex64(fault->offset) + ".." + Hex64(fault->offset + fault->length) +
            " would " + Past(*fault);
      break;
    case Part::Main:
      why = Family(family) + "'s main part of " + Hex64(fault->length) + " bytes from imageBase " +
            Hex64(v.writeBase) + " would " + Past(*fault);
      break;
  }
  // Every kind of fault ends with the same sentence about the updater's refusal and its exit code.
  return why + ": the updater refuses this package (exit code 5)";
}

std::optional<std::string> UnsentRemainder(const ModelFamily& family, const PackageInfo& info) {
  // Returns nothing for a family without ownSequence, or when imageSize divides evenly. Testing
  // chunkSize 0 first keeps the modulo below from dividing by zero.
  if (!family.ownSequence || info.chunkSize == 0 || info.imageSize % info.chunkSize == 0) return std::nullopt;
  // For example, an imageSize of 0x300100 with a chunkSize of 0x1000 gives 768 whole blocks and an
  // unsent 0x100 bytes.
  const std::uint32_t whole = info.imageSize / info.chunkSize;
  return Family(family) + " sends imageSize / chunkSize = " + std::to_string(whole) + " whole blocks of " +
         Hex64(info.chunkSize) + " bytes: the last " + Hex64(info.imageSize % info.chunkSize) +
         " bytes of imageSize " + Hex64(info.imageSize) + " are never sent";
}

}  // namespace discprog::tool
