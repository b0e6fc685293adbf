// discprog-pack info: the package information, the package kind and the records as the
// updater's walk reads them.
#include <ostream>
#include <string>

#include "tools/commands.h"
#include "package/families.h"
#include "tools/package_file.h"
#include "tools/pack_tool.h"
#include "tools/seal_file.h"
#include "tools/text.h"

namespace discprog::tool {
namespace {

// Any nonzero byte reads as on, so 2 prints "2 (on)".
std::string FlagText(std::uint8_t value) { return std::to_string(value) + (value != 0 ? " (on)" : " (off)"); }

void PrintField(std::ostream& out, const char* name, const std::string& value) {
  // Pads each name to 20 columns after two spaces, so values start at column 22. The name must be
  // at most 20 characters long; the longest used here, "defaultEjectFirst", has 17.
  out << "  " << name << std::string(20 - std::string_view(name).size(), ' ') << value << "\n";
}

void PrintPackageInfo(std::ostream& out, const PackageInfo& info) {
  out << "package information:\n";
  PrintField(out, "capacityFields", HexBytes(info.capacityFields) + " (not read)");
  PrintField(out, "reserved 0x12", Hex(info.reserved12, 2));
  std::string flags = HexDec(info.packageFlags, 2);
  // Each bit's explanation goes on its own line, indented 22 spaces to sit under the value column.
  // The padded "on " and "off" keep the colons aligned.
  flags += std::string("\n") + std::string(22, ' ') + "bit 0 " + ((info.packageFlags & 1) ? "on " : "off") +
           ": family G writes the whole Udata block; family F sends its image with control byte 0x80";
  flags += std::string("\n") + std::string(22, ' ') + "bit 1 " + ((info.packageFlags & 2) ? "on " : "off") +
           ": WRITE BUFFER pre-sequence for model \"LXG-483-\"";
  // The line for bits 2 to 7 appears only when one of them is set (mask 0xFC).
  if (info.packageFlags & 0xFC) flags += std::string("\n") + std::string(22, ' ') + "bits 2-7: not read";
  PrintField(out, "packageFlags", flags);
  PrintField(out, "reserved 0x14", HexBytes(info.reserved14));
  // The target model is looked up among the families. No match prints "(in no family)" instead of
  // a letter.
  const ModelFamily* family = FamilyOfModel(info.TargetModelText());
  PrintField(out, "targetModel", Quoted(info.TargetModelText()) +
                                     (family ? std::string(" (family ") + family->letter + ")" : " (in no family)"));
  PrintField(out, "firmwareVersion", Quoted(info.FirmwareVersionText()));
  PrintField(out, "imageBase", HexDec(info.imageBase, 4));
  PrintField(out, "imageSize", HexDec(info.imageSize, 8));
  PrintField(out, "chunkSize", HexDec(info.chunkSize, 4));
  PrintField(out, "udataOffset", HexDec(info.udataOffset, 8));
  PrintField(out, "reserved 0x30", Hex(info.reserved30, 2));
  PrintField(out, "timeoutSeconds", HexDec(info.timeoutSeconds, 4));
  PrintField(out, "defaultSilent", FlagText(info.defaultSilent));
  PrintField(out, "defaultFixedLog", FlagText(info.defaultFixedLog));
  PrintField(out, "defaultHidden", FlagText(info.defaultHidden));
  PrintField(out, "defaultWriteId", FlagText(info.defaultWriteId));
  PrintField(out, "defaultEjectFirst", FlagText(info.defaultEjectFirst));
  PrintField(out, "reserved 0x38", HexBytes(info.reserved38));
}

// Prints four lines per record: its place, key and storage kind, the two sizes with their checks,
// and the version.
void PrintRecord(std::ostream& out, std::size_t index, const RecordEntry& record) {
  out << "record " << index << " at store offset " << Hex(record.offset, 6) << ": key " << KeyText(record.key)
      << " (selectField " << HexBytes(record.selectField) << "), " << (record.stored ? "stored" : "compressed")
      << "\n";
  out << "    unpackedSize " << HexDec(record.unpackedSize, 8) << ", unpackedCheck " << Hex(record.unpackedCheck, 4)
      << "\n";
  out << "    packedSize   " << HexDec(record.packedSize, 8) << ", packedCheck   " << Hex(record.packedCheck, 4)
      << "\n";
  // The version number is cast to unsigned so that its byte prints as a number and not as a
  // character.
  out << "    version " << Quoted(record.versionText) << " at store offset " << Hex(record.versionPos, 6)
      << ", version number " << static_cast<unsigned>(record.versionNumber) << "\n";
}

}  // namespace

int RunInfoCommand(CommandArgs args, std::ostream& out, std::ostream& err) {
  // Exactly one argument is accepted; anything else prints the usage and returns kExitUsage.
  if (args.size() != 1) {
    err << "discprog-pack info: give one PROGRAM\nusage: discprog-pack " << kInfoUsage;
    return kExitUsage;
  }
  const auto program = LoadProgram(args[0], err);
  if (!program) return kExitFailure;
  const PackageInfo info = program->info();
  // Subtracting kStoreOffsetInBlock undoes the offset FindStore added to the locator's place, so
  // this prints the file offset of the package block.
  out << program->path << ": package block at file offset "
      << HexDec(static_cast<std::uint32_t>(program->storeOffset - kStoreOffsetInBlock), 8) << ", store at "
      << Hex(static_cast<std::uint32_t>(program->storeOffset), 8) << "\n";
  PrintPackageInfo(out, info);
  out << "seal: " << SealText(*program, CheckProgramSeal(*program)) << "\n";
  // Every mode other than kRecordPackage is reported as a raw image, and no records are listed for
  // it.
  if (program->packageMode() != kRecordPackage) {
    out << "package kind: raw image (packageMode 1): " << HexDec(info.imageSize, 8)
        << " image bytes from store offset 0\n";
    // An oversized imageSize only gets a warning; the command still exits with kExitOk.
    if (info.imageSize > kStoreSize) out << "warning: imageSize exceeds the 3 MiB store\n";
    return kExitOk;
  }
  out << "package kind: record package (packageMode 3): the store begins with the package marker\n";
  // The walk is bounded by imageSize. Its warnings print after all the records and never change
  // the exit status.
  const auto listing = ListRecords(program->store(), info.imageSize);
  out << listing.records.size() << " record(s) read by the walk up to imageSize " << Hex(info.imageSize, 8) << ":\n";
  for (std::size_t i = 0; i < listing.records.size(); ++i) PrintRecord(out, i, listing.records[i]);
  for (const auto& warning : listing.warnings) out << "warning: " << warning << "\n";
  return kExitOk;
}

}  // namespace discprog::tool
