/*
 * Reads the simulator's drive description from JSON into a Description and refuses any field it
 * does not know. ParseDescription checks the top-level fields and parses each drive through
 * ParseDrive, which handles the address and any replacement. ParseDrive passes what the drive
 * answers to ParseAnswers, which calls ParseFault for fault rules; the adapters are derived or
 * checked last. Each value goes through a typed reader (Number, Byte, Flag, Text, Bytes, Sense)
 * that throws DescriptionError with a path such as drives[1].faults[0].nth, so the first bad field
 * stops the whole load. LoadDescription reads a file and resolves the output directory against the
 * file's directory.
 */
#include "sim/description.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <set>
#include <span>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "sim/sim_bytes.h"

namespace discprog::sim {
namespace {

using nlohmann::json;

// The size of the fixed-format sense block that MakeSense builds, and the upper bound for sense
// given as bytes.
constexpr std::size_t kMaxSense = 18;

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw DescriptionError(where + ": " + what);
}

// Fails on a field that is in neither list.
void CheckKeys(const json& object, const std::string& where, std::span<const std::string_view> known,
               std::span<const std::string_view> moreKnown = {}) {
  // A non-object is rejected first, so every caller gets its type check from here too. A field is
  // accepted if it is in either list.
  if (!object.is_object()) Fail(where, "must be an object");
  for (const auto& item : object.items()) {
    const auto listed = [&](std::span<const std::string_view> fields) {
      return std::find(fields.begin(), fields.end(), item.key()) != fields.end();
    };
    if (!listed(known) && !listed(moreKnown)) Fail(where, "unknown field \"" + item.key() + "\"");
  }
}

// Lets callers pass a brace list of field names instead of a span.
void CheckKeys(const json& object, const std::string& where, std::initializer_list<std::string_view> known) {
  CheckKeys(object, where, std::span<const std::string_view>(known.begin(), known.size()));
}

// The fields of what a drive answers, which a replacement has too.
constexpr std::string_view kAnswerFields[] = {
    "name", "deviceType", "vendor", "product", "revision", "mode", "model", "modelInVendorQuery", "id", "idC0",
    "read0F00", "key0F02", "inquiryLength", "unitAttentionAfterSave", "neverReady", "notReadySense", "faults",
    "stopAtWriteBuffer"};

// A number written as a JSON integer or as a text ("0xC0", "192").
std::uint32_t Number(const json& value, const std::string& where, std::uint32_t max) {
  std::uint64_t n = 0;
  // Only unsigned JSON integers count as numbers. A negative integer or a fraction fails as "must
  // be a non-negative number".
  if (value.is_number_unsigned()) {
    n = value.get<std::uint64_t>();
  } else if (value.is_string()) {
    const auto text = value.get<std::string>();
    std::size_t used = 0;
    try {
      // Base 0 takes the base from the prefix: "0xC0" and "192" both give 192, and a leading 0
      // means octal, so "010" gives 8. A text beyond 64 bits throws and is reported as not a
      // number.
      n = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
      used = 0;
    }
    // used counts the characters read, so trailing text such as "12ab" (2 of 4 used) fails.
    if (used == 0 || used != text.size()) Fail(where, "not a number: \"" + text + "\"");
  } else {
    Fail(where, "must be a non-negative number");
  }
  // The limit is checked on the 64-bit value, so a large text cannot wrap into range before the
  // narrowing cast.
  if (n > max) Fail(where, "must be at most " + std::to_string(max));
  return static_cast<std::uint32_t>(n);
}

std::uint8_t Byte(const json& value, const std::string& where) {
  return static_cast<std::uint8_t>(Number(value, where, 0xFF));
}

bool Flag(const json& value, const std::string& where) {
  if (!value.is_boolean()) Fail(where, "must be true or false");
  return value.get<bool>();
}

std::string Text(const json& value, const std::string& where, std::size_t maxLength) {
  if (!value.is_string()) Fail(where, "must be a text");
  auto text = value.get<std::string>();
  if (text.size() > maxLength) Fail(where, "longer than " + std::to_string(maxLength) + " characters");
  // Any byte outside 0x20-0x7E fails whether char is signed or not, so non-ASCII text such as
  // UTF-8 is refused. The length limit counts bytes.
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) Fail(where, "holds a character that is not printable ASCII");
  }
  return text;
}

// Bytes written as "5A A5 3C" or as an array of numbers.
std::vector<std::uint8_t> Bytes(const json& value, const std::string& where) {
  if (value.is_string()) {
    auto bytes = ParseHexBytes(value.get<std::string>());
    if (!bytes) Fail(where, "not a hex byte text such as \"5A A5 3C\"");
    return *bytes;
  }
  if (!value.is_array()) Fail(where, "must be a hex byte text or an array of numbers");
  std::vector<std::uint8_t> bytes;
  // Each element is read as a byte, with its index in the error path, for example
  // "drives[0].id[3]".
  for (std::size_t i = 0; i < value.size(); ++i) bytes.push_back(Byte(value[i], where + "[" + std::to_string(i) + "]"));
  return bytes;
}

template <std::size_t N>
std::array<std::uint8_t, N> FixedBytes(const json& value, const std::string& where) {
  const auto bytes = Bytes(value, where);
  // The size must be exact, so a 5-byte id for FixedBytes<6> fails.
  if (bytes.size() != N) Fail(where, "must hold " + std::to_string(N) + " bytes");
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// Sense bytes, or {"key": k, "asc": a, "ascq": q}.
std::vector<std::uint8_t> Sense(const json& value, const std::string& where) {
  // In the object form, key is required and limited to 0-15, while asc and ascq default to 0. The
  // result is always a full MakeSense block.
  if (value.is_object()) {
    CheckKeys(value, where, {"key", "asc", "ascq"});
    if (!value.contains("key")) Fail(where, "needs \"key\"");
    const auto key = static_cast<std::uint8_t>(Number(value["key"], where + ".key", 0x0F));
    const auto asc = value.contains("asc") ? Byte(value["asc"], where + ".asc") : std::uint8_t{0};
    const auto ascq = value.contains("ascq") ? Byte(value["ascq"], where + ".ascq") : std::uint8_t{0};
    return MakeSense(key, asc, ascq);
  }
  // The byte form may hold fewer than 18 bytes, and may even be empty.
  auto bytes = Bytes(value, where);
  if (bytes.size() > kMaxSense) Fail(where, "more than 18 sense bytes");
  return bytes;
}

CommandKind Kind(const json& value, const std::string& where) {
  if (!value.is_string()) Fail(where, "must be a command kind");
  const auto name = value.get<std::string>();
  // Names are matched through CommandKindName, so the names accepted here are the ones written to
  // the trace's kind field. Fail throws, so the end is never reached.
  for (auto kind : {CommandKind::Inquiry, CommandKind::TestUnitReady, CommandKind::StartStopUnit,
                    CommandKind::VendorQuery0E, CommandKind::VendorRead0F00, CommandKind::VendorRead0F02,
                    CommandKind::VendorWrite0F85, CommandKind::WriteBuffer, CommandKind::Other,
                    CommandKind::Timeouts}) {
    if (CommandKindName(kind) == name) return kind;
  }
  Fail(where, "unknown command kind \"" + name + "\"");
}

FaultRule ParseFault(const json& value, const std::string& where) {
  CheckKeys(value, where, {"kind", "mode", "control", "nth", "afterSave", "noAnswer", "sense"});
  FaultRule rule;
  // Set before "sense" is read, so a rule without sense still has one. Other fields that are left
  // out stay unset.
  rule.sense = MakeSense(0x04, 0x44, 0x00);  // HARDWARE ERROR, internal target failure
  if (value.contains("kind")) rule.kind = Kind(value["kind"], where + ".kind");
  if (value.contains("mode")) rule.mode = static_cast<std::uint8_t>(Number(value["mode"], where + ".mode", 0x1F));
  if (value.contains("control")) rule.control = Byte(value["control"], where + ".control");
  if (value.contains("nth")) {
    rule.nth = Number(value["nth"], where + ".nth", 0xFFFFFFFFu);
    if (*rule.nth == 0) Fail(where + ".nth", "counts from 1");
  }
  if (value.contains("afterSave")) rule.afterSave = Flag(value["afterSave"], where + ".afterSave");
  if (value.contains("noAnswer")) rule.noAnswer = Flag(value["noAnswer"], where + ".noAnswer");
  if (value.contains("sense")) rule.sense = Sense(value["sense"], where + ".sense");
  // These checks run after every field is read, so field order does not matter. For example,
  // {"kind":"inquiry","mode":1} fails at .mode.
  if (rule.mode && rule.kind != CommandKind::WriteBuffer) Fail(where + ".mode", "only for kind \"writeBuffer\"");
  if (rule.control && rule.kind != CommandKind::WriteBuffer && rule.kind != CommandKind::Inquiry) {
    Fail(where + ".control", "only for kinds \"inquiry\" and \"writeBuffer\"");
  }
  return rule;
}

// What a drive answers: every drive field but its address and its replacement.
void ParseAnswers(const json& value, const std::string& where, DriveConfig& drive) {
  if (value.contains("name")) {
    drive.name = Text(value["name"], where + ".name", 64);
    if (drive.name.empty() || drive.name.find_first_of("/\\:*?\"<>|") != std::string::npos ||
        drive.name == "." || drive.name == "..") {
      Fail(where + ".name", "must be a plain file name");
    }
  }
  if (value.contains("deviceType")) drive.deviceType = static_cast<std::uint8_t>(Number(value["deviceType"], where + ".deviceType", 0x1F));
  if (value.contains("vendor")) drive.vendor = Text(value["vendor"], where + ".vendor", 8);
  if (value.contains("product")) drive.product = Text(value["product"], where + ".product", 16);
  if (value.contains("revision")) drive.revision = Text(value["revision"], where + ".revision", 4);
  if (value.contains("mode")) {
    const auto mode = Text(value["mode"], where + ".mode", 8);
    if (mode == "normal") drive.mode = DriveMode::Normal;
    else if (mode == "boot") drive.mode = DriveMode::Boot;
    else if (mode == "safe") drive.mode = DriveMode::Safe;
    else Fail(where + ".mode", "must be \"normal\", \"boot\" or \"safe\"");
  }
  if (value.contains("model")) {
    drive.model = Text(value["model"], where + ".model", 8);
    // Together with the limit of 8 above, a model has 7 or 8 characters.
    if (drive.model.size() < 7) Fail(where + ".model", "needs at least 7 characters");
  }
  if (value.contains("modelInVendorQuery")) drive.modelInVendorQuery = Flag(value["modelInVendorQuery"], where + ".modelInVendorQuery");
  if (value.contains("id")) drive.id = FixedBytes<6>(value["id"], where + ".id");
  if (value.contains("idC0")) drive.idC0 = FixedBytes<6>(value["idC0"], where + ".idC0");
  if (value.contains("read0F00")) {
    const auto& reads = value["read0F00"];
    // Must be exactly two booleans; anything else fails before either is read.
    if (!reads.is_array() || reads.size() != 2) Fail(where + ".read0F00", "must be two flags");
    drive.read0F00 = {Flag(reads[0], where + ".read0F00[0]"), Flag(reads[1], where + ".read0F00[1]")};
  }
  if (value.contains("key0F02")) drive.key0F02 = FixedBytes<3>(value["key0F02"], where + ".key0F02");
  if (value.contains("inquiryLength")) {
    // The largest accepted value is kInquiryAnswerSize.
    drive.inquiryLength = Number(value["inquiryLength"], where + ".inquiryLength",
                                 static_cast<std::uint32_t>(kInquiryAnswerSize));
  }
  if (value.contains("unitAttentionAfterSave")) {
    drive.unitAttentionAfterSave = Number(value["unitAttentionAfterSave"], where + ".unitAttentionAfterSave", 0xFFFFFFFFu);
  }
  if (value.contains("neverReady")) drive.neverReady = Flag(value["neverReady"], where + ".neverReady");
  if (value.contains("stopAtWriteBuffer")) {
    drive.stopAtWriteBuffer = Number(value["stopAtWriteBuffer"], where + ".stopAtWriteBuffer", 0xFFFFFFFFu);
    if (*drive.stopAtWriteBuffer == 0) Fail(where + ".stopAtWriteBuffer", "counts from 1");
  }
  if (value.contains("notReadySense")) drive.notReadySense = Sense(value["notReadySense"], where + ".notReadySense");
  if (value.contains("faults")) {
    const auto& faults = value["faults"];
    if (!faults.is_array()) Fail(where + ".faults", "must be an array");
    for (std::size_t i = 0; i < faults.size(); ++i) {
      drive.faults.push_back(ParseFault(faults[i], where + ".faults[" + std::to_string(i) + "]"));
    }
  }
}

DriveConfig ParseDrive(const json& value, const std::string& where) {
  constexpr std::string_view kAddressFields[] = {"adapter", "target", "replacedAfter", "replacement"};
  // Address fields and answer fields are allowed here, and adapter and target are required.
  CheckKeys(value, where, kAddressFields, kAnswerFields);
  DriveConfig drive;
  if (!value.contains("adapter") || !value.contains("target")) Fail(where, "needs \"adapter\" and \"target\"");
  drive.adapter = Byte(value["adapter"], where + ".adapter");
  drive.target = Byte(value["target"], where + ".target");
  // The default name comes from the address: adapter 1, target 3 gives "drive-1-3". It is set
  // before ParseAnswers so that a given name replaces it.
  drive.name = "drive-" + std::to_string(drive.adapter) + "-" + std::to_string(drive.target);
  ParseAnswers(value, where, drive);
  // replacedAfter and replacement must both be present or both absent.
  if (value.contains("replacedAfter") != value.contains("replacement")) {
    Fail(where, "\"replacedAfter\" and \"replacement\" go together");
  }
  if (value.contains("replacement")) {
    drive.replacedAfter = Number(value["replacedAfter"], where + ".replacedAfter", 0xFFFFFFFFu);
    const std::string at = where + ".replacement";
    const json& fields = value["replacement"];
    // These checks give clearer messages than CheckKeys for address and replacement fields. A
    // replacement that is not an object is left for CheckKeys to refuse.
    if (fields.is_object()) {
      for (const char* key : {"adapter", "target"}) {
        if (fields.contains(key)) Fail(at, std::string("has no \"") + key + "\": it answers at the drive's address");
      }
      for (const char* key : {"replacedAfter", "replacement"}) {
        if (fields.contains(key)) Fail(at, std::string("has no \"") + key + "\": a replacement is not replaced again");
      }
    }
    CheckKeys(fields, at, kAnswerFields);
    // A replacement starts from a default DriveConfig, not from a copy of the drive, and shares
    // only its address. Unless it names itself, it takes the drive's final name plus
    // "-replacement", for example "cd-replacement".
    DriveConfig replacement;
    replacement.adapter = drive.adapter;
    replacement.target = drive.target;
    replacement.name = drive.name + "-replacement";
    ParseAnswers(fields, at, replacement);
    // Held through a pointer to const, so copies of the drive's DriveConfig share one replacement
    // that none of them can change.
    drive.replacement = std::make_shared<const DriveConfig>(std::move(replacement));
  }
  return drive;
}

}  // namespace

std::string_view CommandKindName(CommandKind kind) {
  switch (kind) {
    case CommandKind::Inquiry: return "inquiry";
    case CommandKind::TestUnitReady: return "testUnitReady";
    case CommandKind::StartStopUnit: return "startStopUnit";
    case CommandKind::VendorQuery0E: return "vendorQuery0E";
    case CommandKind::VendorRead0F00: return "vendorRead0F00";
    case CommandKind::VendorRead0F02: return "vendorRead0F02";
    case CommandKind::VendorWrite0F85: return "vendorWrite0F85";
    case CommandKind::WriteBuffer: return "writeBuffer";
    case CommandKind::Other: return "other";
    case CommandKind::Timeouts: return "timeouts";
  }
  // Covers values outside the listed enumerators.
  return "other";
}

// Fixed-format sense data: response code 0x70 in byte 0 and the key in byte 2. Byte 7 counts the
// ten bytes after it (8 + 10 = 18). ASC and ASCQ go in bytes 12 and 13.
std::vector<std::uint8_t> MakeSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  std::vector<std::uint8_t> sense(kMaxSense, 0);
  sense[0] = 0x70;
  sense[2] = key;
  sense[7] = 0x0A;
  sense[12] = asc;
  sense[13] = ascq;
  return sense;
}

Description ParseDescription(std::string_view jsonText, const std::filesystem::path& baseDir) {
  json root;
  try {
    root = json::parse(jsonText.begin(), jsonText.end(), nullptr, true, true);
  } catch (const json::parse_error& e) {
    throw DescriptionError(std::string("not valid JSON: ") + e.what());
  }
  CheckKeys(root, "description",
            {"outputDir", "record", "adapters", "supportStatus", "reportsReceivedLength", "drives"});
  Description d;
  // By default, output goes to simdrive-out beside the file. A given outputDir is joined onto
  // baseDir, so a relative name also lands beside the file, while an absolute one replaces baseDir
  // under std::filesystem::path's operator/.
  d.outputDir = baseDir / "simdrive-out";
  if (root.contains("outputDir")) {
    const auto& dir = root["outputDir"];
    if (!dir.is_string() || dir.get<std::string>().empty()) Fail("outputDir", "must be a directory name");
    d.outputDir = baseDir / std::filesystem::path(dir.get<std::string>());
  }
  if (root.contains("reportsReceivedLength")) {
    if (!root["reportsReceivedLength"].is_boolean()) Fail("reportsReceivedLength", "must be true or false");
    d.reportsReceivedLength = root["reportsReceivedLength"].get<bool>();
  }
  if (root.contains("record")) {
    if (!root["record"].is_boolean()) Fail("record", "must be true or false");
    d.record = root["record"].get<bool>();
  }
  if (root.contains("drives")) {
    const auto& drives = root["drives"];
    if (!drives.is_array()) Fail("drives", "must be an array");
    // Addresses and names must be unique over the whole file. The name set also holds replacement
    // names, so a replacement cannot share a name with any drive or with another replacement.
    std::set<std::pair<int, int>> addresses;
    std::set<std::string> names;
    for (std::size_t i = 0; i < drives.size(); ++i) {
      const std::string where = "drives[" + std::to_string(i) + "]";
      auto drive = ParseDrive(drives[i], where);
      if (!addresses.insert({drive.adapter, drive.target}).second) Fail(where, "a second drive at the same adapter and target");
      if (!names.insert(drive.name).second) Fail(where, "a second drive named \"" + drive.name + "\"");
      if (drive.replacement && !names.insert(drive.replacement->name).second) {
        Fail(where + ".replacement", "a second drive named \"" + drive.replacement->name + "\"");
      }
      d.drives.push_back(std::move(drive));
    }
  }
  // Drives are parsed first so that, with an explicit adapters list, each drive's adapter index
  // can be checked against it.
  if (root.contains("adapters")) {
    const auto& adapters = root["adapters"];
    if (!adapters.is_array()) Fail("adapters", "must be an array");
    for (std::size_t i = 0; i < adapters.size(); ++i) {
      const std::string where = "adapters[" + std::to_string(i) + "]";
      CheckKeys(adapters[i], where, {"maxTargets", "answers"});
      AdapterConfig adapter;
      if (adapters[i].contains("maxTargets")) adapter.maxTargets = Byte(adapters[i]["maxTargets"], where + ".maxTargets");
      if (adapters[i].contains("answers")) adapter.answers = Flag(adapters[i]["answers"], where + ".answers");
      d.adapters.push_back(adapter);
    }
    for (const auto& drive : d.drives) {
      if (drive.adapter >= d.adapters.size()) Fail("drive \"" + drive.name + "\"", "its adapter is not in \"adapters\"");
    }
  } else {
    // Without "adapters", one default adapter is made for each index up to the highest one used.
    // Drives on adapters 0 and 2 give three adapters, and no drives give none.
    std::size_t count = 0;
    for (const auto& drive : d.drives) count = std::max<std::size_t>(count, drive.adapter + 1u);
    d.adapters.resize(count);
  }
  // Left unset unless given, so SupportInfo then chooses the status from the adapter count.
  if (root.contains("supportStatus")) d.supportStatus = Byte(root["supportStatus"], "supportStatus");
  return d;
}

Description LoadDescription(const std::filesystem::path& file) {
  // The whole file is read in binary. A file that cannot be opened throws a DescriptionError just
  // as a parse failure does. Its parent directory becomes the base for outputDir.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw DescriptionError("cannot read the file");
  std::ostringstream text;
  text << in.rdbuf();
  return ParseDescription(text.str(), file.parent_path());
}

}  // namespace discprog::sim
