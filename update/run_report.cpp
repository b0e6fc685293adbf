#include "update/run_report.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "package/families.h"
#include "package/sha256.h"

namespace discprog {
namespace {

// Length of the UTF-8 sequence that starts at text[at], or 0 when none does.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  // low and high bound the second byte only; later bytes must lie in 0x80-0xBF. The narrower
  // ranges reject overlong forms after E0 and F0, surrogates after ED, and code points above
  // U+10FFFF after F4. For example, E2 82 AC gives 3, while E0 80 80 gives 0 because 0x80 is below
  // 0xA0.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // A lead of C0 or C1 would only start an overlong form, so it falls to the else branch and
  // returns 0, as do leads of F5 and above and lone continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text counts as none, so the caller escapes its lead
  // byte.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(at + k) < 0x80 || byte(at + k) > 0xBF) return 0;
  }
  return length;
}

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", value);
  return text;
}

// name is escaped here, but jsonValue must already be JSON text. The ", " left after a field
// before a line break is trimmed at the end of RunRecordJson.
void Field(std::string& out, std::string_view name, std::string_view jsonValue, bool last = false) {
  out += JsonString(name);
  out += ": ";
  out += jsonValue;
  if (!last) out += ", ";
}

std::string Optional(const std::optional<std::string>& text) {
  return text ? JsonString(*text) : "null";
}

std::string Seconds(double seconds) {
  char text[32];
  // The value has two decimals, so 3.456 becomes "3.46".
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

}  // namespace

const char* OutcomeName(DriveOutcome outcome) {
  switch (outcome) {
    case DriveOutcome::Incompatible:
      return "incompatible";
    case DriveOutcome::NotReached:
      return "notReached";
    case DriveOutcome::Updated:
      return "updated";
    case DriveOutcome::Current:
      return "current";
    case DriveOutcome::Newer:
      return "newer";
    case DriveOutcome::Declined:
      return "declined";
    case DriveOutcome::Failed:
      return "failed";
    case DriveOutcome::WouldUpdate:
      return "wouldUpdate";
  }
  // A value outside the enumerators is reported as "failed".
  return "failed";
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += Hex4(c);
    } else if (c >= 0x80) {
      if (const std::size_t length = Utf8SequenceLength(text, at)) {
        out.append(text.substr(at, length));
        at += length;
        // at has already moved past the whole sequence, so the ++at below is skipped.
        continue;
      }
      out += Hex4(c);  // Latin-1
    } else {
      out += static_cast<char>(c);
    }
    ++at;
  }
  out += '"';
  return out;
}

PackageRecord DescribePackageInfo(const PackageInfo& info) {
  PackageRecord record;
  record.model = info.TargetModelText();
  record.version = info.FirmwareVersionText();
  // The family stays empty when the model is in no family, and the report then writes null.
  if (const ModelFamily* family = FamilyOfModel(record.model)) record.family = family->letter;
  record.imageSize = info.imageSize;
  return record;
}

std::string TrimmedText(const std::uint8_t* bytes, std::size_t length) {
  std::string text(reinterpret_cast<const char*>(bytes), length);
  // The text is cut at the first zero byte and then loses its trailing blanks, so "DVD  " followed
  // by a zero gives "DVD". Leading blanks stay.
  text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

PackageRecord DescribePackage(const Package& package) {
  PackageRecord record = DescribePackageInfo(package.info);
  record.kind =
      DetectPackageMode(package.store, package.marker) == kRecordPackage ? "record" : "raw";
  record.sha256 = Sha256Text(package.ImageDigest());  // computed once per package
  return record;
}

std::string RunRecordJson(const RunRecord& record) {
  std::string out = "{";
  Field(out, "schema", std::to_string(kReportSchema));
  // Each "\n " starts a new line indented by one blank. The ", " before it becomes ",\n" through
  // the loop at the end.
  out += "\n ";
  Field(out, "program", std::string("{\"name\": ") + JsonString(kProgramName) +
                            ", \"version\": " + JsonString(kProgramVersion) + "}");
  out += "\n ";
  Field(out, "host", JsonString(record.host));
  Field(out, "started", JsonString(record.started));
  Field(out, "ended", Optional(record.ended));
  out += "\n ";
  std::string arguments = "[";
  for (std::size_t i = 0; i < record.arguments.size(); ++i) {
    if (i != 0) arguments += ", ";
    arguments += JsonString(record.arguments[i]);
  }
  arguments += "]";
  Field(out, "arguments", arguments);
  Field(out, "run", JsonString(record.run));
  out += "\n ";
  if (record.power) {
    const PowerRecord& power = *record.power;
    // An unknown source is written as the bare string "unknown" rather than as an object.
    if (power.source == "unknown") {
      Field(out, "power", JsonString("unknown"));
    } else {
      std::string text = "{";
      Field(text, "source", JsonString(power.source));
      Field(text, "charge", power.charge ? std::to_string(*power.charge) : "null");
      Field(text, "writes", power.writes ? "true" : "false", true);
      text += "}";
      Field(out, "power", text);
    }
  } else {
    Field(out, "power", "null");
  }
  Field(out, "sleepLock", Optional(record.sleepLock));
  out += "\n ";
  const PackageRecord& p = record.package;
  std::string package = "{";
  Field(package, "model", JsonString(p.model));
  Field(package, "version", JsonString(p.version));
  Field(package, "kind", JsonString(p.kind));
  Field(package, "family", p.family.empty() ? "null" : JsonString(p.family));
  Field(package, "imageSize", std::to_string(p.imageSize));
  Field(package, "sha256", JsonString(p.sha256), true);
  package += "}";
  Field(out, "package", package);
  out += "\n ";
  std::string drives = "[";
  for (std::size_t i = 0; i < record.drives.size(); ++i) {
    const DriveRecord& d = record.drives[i];
    // A drive object after the first starts on a new line indented by 12 blanks, the width of `
    // "drives": [`, so it lines up under the first "{".
    drives += i == 0 ? "{" : ",\n            {";
    Field(drives, "index", std::to_string(d.index));
    Field(drives, "address", JsonString(d.address));
    Field(drives, "vendor", JsonString(d.vendor));
    Field(drives, "product", JsonString(d.product));
    Field(drives, "revisionBefore", JsonString(d.revisionBefore));
    Field(drives, "compatible", d.compatible ? "true" : "false");
    Field(drives, "reason", Optional(d.reason));
    Field(drives, "outcome", JsonString(OutcomeName(d.outcome)));
    Field(drives, "exclusive", Optional(d.exclusive));
    Field(drives, "revisionAfter", Optional(d.revisionAfter));
    // verified has three states: true, false, or null when no verification took place.
    Field(drives, "verified", d.verified ? (*d.verified ? "true" : "false") : "null");
    // resumed is written only when it is true.
    if (d.resumed) Field(drives, "resumed", "true");
    Field(drives, "writeCommands", std::to_string(d.writeCommands));
    Field(drives, "bytes", std::to_string(d.bytes));
    Field(drives, "seconds", Seconds(d.seconds));
    Field(drives, "message", Optional(d.message), true);
    drives += "}";
  }
  drives += "]";
  Field(out, "drives", drives);
  out += "\n ";
  std::string messages = "[";
  for (std::size_t i = 0; i < record.messages.size(); ++i) {
    const MessageRecord& m = record.messages[i];
    // The 14 blanks match the width of ` "messages": [`.
    messages += i == 0 ? "{" : ",\n              {";
    Field(messages, "caption", JsonString(m.caption));
    Field(messages, "text", JsonString(m.text));
    Field(messages, "answer", JsonString(m.answer), true);
    messages += "}";
  }
  messages += "]";
  Field(out, "messages", messages);
  out += "\n ";
  // journal appears only when it is set.
  if (record.journal) {
    Field(out, "journal", JsonString(*record.journal));
    out += "\n ";
  }
  // exitCode is the last field, so it is written without a trailing comma. It is null while the
  // run has not ended.
  Field(out, "exitCode", record.exitCode ? std::to_string(*record.exitCode) : "null", true);
  out += "}\n";
  // No blank at a line's end.
  for (std::size_t at = out.find(", \n"); at != std::string::npos; at = out.find(", \n", at)) {
    // Only the blank is erased. The next search starts at the same position, which now holds
    // ",\n", and so moves past it.
    out.erase(at + 1, 1);
  }
  return out;
}

std::string UtcTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
#if defined(_WIN32)
  // gmtime_s on Windows and gmtime_r elsewhere both fill parts with UTC. The result is 20
  // characters, which fit in the buffer.
  gmtime_s(&parts, &now);
#else
  gmtime_r(&now, &parts);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string CdbText(const CdbBytes& cdb) {
  std::string text;
  char hex[4];
  for (std::size_t i = 0; i < cdb.size(); ++i) {
    // Each byte is two uppercase hex digits, which with the zero fit in hex[4].
    std::snprintf(hex, sizeof hex, "%02X", cdb[i]);
    if (i != 0) text += ' ';
    text += hex;
  }
  return text;
}

std::string DriveLine(const DriveRecord& drive) {
  std::string line = "Drive " + std::to_string(drive.index) + " (" + drive.address + ") " +
                     drive.vendor + " " + drive.product + ": " +
                     (drive.revisionBefore.empty() ? "?" : drive.revisionBefore);
  if (drive.revisionAfter) line += " -> " + *drive.revisionAfter;
  line += ", ";
  line += OutcomeName(drive.outcome);
  if (drive.verified && !*drive.verified) line += " (not verified)";
  // An incompatible drive shows its reason and any other drive its message. Either is added only
  // for failed, incompatible and not-reached drives, with line ends turned into blanks so that the
  // result stays one line.
  const std::optional<std::string>& why =
      drive.outcome == DriveOutcome::Incompatible ? drive.reason : drive.message;
  if (why && !why->empty() &&
      (drive.outcome == DriveOutcome::Failed || drive.outcome == DriveOutcome::Incompatible ||
       drive.outcome == DriveOutcome::NotReached)) {
    std::string text = *why;
    std::replace(text.begin(), text.end(), '\n', ' ');
    line += ": " + text;
  }
  return line;
}

std::vector<std::string> BeforeWriteLines(const RunRecord& record) {
  std::vector<std::string> lines;
  if (record.power) {
    const PowerRecord& power = *record.power;
    std::string line = "Power: " + power.source;
    // For example, "Power: battery at 40 %: drives would be written".
    if (power.charge) line += " at " + std::to_string(*power.charge) + " %";
    line += power.writes ? ": drives would be written" : ": no drive would be written";
    lines.push_back(line);
  }
  if (record.sleepLock) {
    // "held" is shown as "can be taken", and any other value is shown as the reason why no lock
    // could be had.
    lines.push_back(*record.sleepLock == "held" ? "Sleep lock: can be taken"
                                                : "Sleep lock: none (" + *record.sleepLock + ")");
  }
  return lines;
}

std::vector<std::string> PlanLines(const DriveRecord& drive, std::string_view family) {
  std::vector<std::string> lines{DriveLine(drive)};
  // Only a drive that would be updated gets the plan lines after its drive line.
  if (drive.outcome != DriveOutcome::WouldUpdate) return lines;
  lines.push_back("  family " + std::string(family) + ", " + std::to_string(drive.writeCommands) +
                  " WRITE BUFFER commands, " + std::to_string(drive.bytes) + " bytes");
  if (drive.firstWrite) lines.push_back("  first WRITE BUFFER: " + CdbText(*drive.firstWrite));
  if (drive.lastWrite) lines.push_back("  last WRITE BUFFER:  " + CdbText(*drive.lastWrite));
  return lines;
}

}  // namespace discprog
