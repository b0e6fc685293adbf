/*
 * Reads one updater report from its JSON text into a Report, and provides outcome names, ISO 8601
 * time parsing and revision comparison. ParseReport first bounds nesting with a textual scan, then
 * parses with nlohmann::json, checks the top-level "schema" and passes the document to ReadReport.
 * ReadReport's field readers throw FieldError with a path prefix such as "drives[2]: ".
 * ParseReport turns that error into a ReportProblem, so a caller receives either a Report or a
 * problem. kOutcomeNames is indexed by the Outcome's value, so its order must follow the enum and
 * kOutcomes.
 */
#include "tools/fleet/report.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

namespace discprog::fleet {
namespace {

using nlohmann::json;

// OutcomeName indexes this array by the enum value, and OutcomeFromName pairs it by position with
// kOutcomes; reordering it breaks both directions of the mapping.
constexpr std::array<std::string_view, kOutcomes.size()> kOutcomeNames{
    "updated", "current", "newer", "wouldUpdate", "declined", "notReached", "failed", "incompatible"};
constexpr std::array<std::string_view, 4> kRunKinds{"window", "hidden", "silent", "check"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly count digits at text[pos].
std::optional<int> Digits(std::string_view text, std::size_t pos, std::size_t count) {
  // A text too short for count digits yields nothing. This is how ParseInstant refuses truncated
  // times without reading past the end.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!IsDigit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Only spaces are removed; tabs and other blanks stay.
std::string_view TrimEnd(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A decimal number "digits[.digits]": its whole part without leading zeros, and its fraction.
struct Decimal {
  std::string_view whole;
  std::string_view fraction;
};
// Example: "007.50" gives whole "7" and fraction "50", and "0" stays "0". ".5", "5." and "1.2.3"
// are refused; the last fails because its fraction "2.3" holds a dot. With leading zeros removed,
// CompareRevisions can order whole parts by length first.
std::optional<Decimal> ReadDecimal(std::string_view text) {
  const auto dot = text.find('.');
  Decimal number{text.substr(0, dot), dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1)};
  if (number.whole.empty() || (dot != std::string_view::npos && number.fraction.empty())) return std::nullopt;
  for (char c : number.whole)
    if (!IsDigit(c)) return std::nullopt;
  for (char c : number.fraction)
    if (!IsDigit(c)) return std::nullopt;
  while (number.whole.size() > 1 && number.whole.front() == '0') number.whole.remove_prefix(1);
  return number;
}

int Sign(int value) { return (value > 0) - (value < 0); }

// Field readers: each names the field in what it throws.
struct FieldError {
  std::string text;
};

// where is empty for top-level fields, so messages read e.g. drives[2]: "vendor" is missing.
const json& Field(const json& object, const std::string& where, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) throw FieldError{where + "\"" + name + "\" is missing"};
  return *it;
}

[[noreturn]] void WrongType(const std::string& where, const char* name, const char* expected, const json& value) {
  throw FieldError{where + "\"" + name + "\" is " + value.type_name() + ", not " + expected};
}

std::string Text(const json& object, const std::string& where, const char* name) {
  const json& value = Field(object, where, name);
  if (!value.is_string()) WrongType(where, name, "a text", value);
  return value.get<std::string>();
}

// A present null gives nothing, while a missing field still throws; the two cases are kept
// distinct.
std::optional<std::string> TextOrNull(const json& object, const std::string& where, const char* name) {
  const json& value = Field(object, where, name);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) WrongType(where, name, "a text or null", value);
  return value.get<std::string>();
}

std::int64_t Integer(const json& object, const std::string& where, const char* name) {
  const json& value = Field(object, where, name);
  // A JSON 1.0 is a float and is refused here.
  if (!value.is_number_integer()) WrongType(where, name, "an integer", value);
  return value.get<std::int64_t>();
}

bool Boolean(const json& object, const std::string& where, const char* name) {
  const json& value = Field(object, where, name);
  if (!value.is_boolean()) WrongType(where, name, "true or false", value);
  return value.get<bool>();
}

std::optional<bool> BooleanOrNull(const json& object, const std::string& where, const char* name) {
  const json& value = Field(object, where, name);
  if (value.is_null()) return std::nullopt;
  if (!value.is_boolean()) WrongType(where, name, "true, false or null", value);
  return value.get<bool>();
}

const json& Object(const json& object, const std::string& where, const char* name) {
  const json& value = Field(object, where, name);
  if (!value.is_object()) WrongType(where, name, "an object", value);
  return value;
}

const json& Array(const json& object, const std::string& where, const char* name) {
  const json& value = Field(object, where, name);
  if (!value.is_array()) WrongType(where, name, "an array", value);
  return value;
}

// A short form of a value that a problem names: a scalar as JSON, at most 40 characters of it;
// an array or an object by its kind (never written out: it may be nested without end).
std::string Describe(const json& value) {
  if (value.is_structured()) return value.is_array() ? "an array" : "an object";
  // The replace handler substitutes invalid UTF-8 in strings instead of letting dump throw; a
  // string is shown with its JSON quotes.
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > 40) {
    // text[40] exists because the size exceeds 40. Stepping back to a sequence start keeps a
    // character from being split, so the part kept can be shorter than 40 bytes.
    std::size_t cut = 40;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // a whole character
    text = text.substr(0, cut) + "...";
  }
  return text;
}

Instant ParseTime(const char* name, const std::string& text) {
  const auto instant = ParseInstant(text);
  // Describe receives text converted to a json string, so the bad value appears quoted and
  // shortened.
  if (!instant) throw FieldError{std::string("\"") + name + "\" is not a UTC time in ISO 8601: " + Describe(text)};
  return *instant;
}

// Stores the raw text in text, where Report keeps it for messages, and returns the parsed instant.
Instant Time(const json& object, const char* name, std::string& text) {
  text = Text(object, "", name);
  return ParseTime(name, text);
}

// The deepest nesting of arrays and objects in a JSON text, counted without parsing it (brackets
// inside strings do not count); stops counting once it is above limit.
std::size_t Nesting(std::string_view text, std::size_t limit) {
  // A backslash skips only the next character, so \" inside a string does not end it. A closer at
  // depth zero is ignored, so depth cannot go below zero. The text need not be valid JSON here,
  // since json::parse judges it afterwards.
  std::size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // Stopping early bounds the scan and still returns a value above limit, which is all
      // ParseReport tests. Example with limit 32: the 33rd opening bracket returns 33.
      if (deepest > limit) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Fields are read in a fixed order, so the first missing or mistyped one is the one named.
Drive ReadDrive(const json& value, std::size_t position) {
  const std::string where = "drives[" + std::to_string(position) + "]: ";
  if (!value.is_object()) throw FieldError{where + "is " + value.type_name() + ", not an object"};
  Drive drive;
  drive.index = Integer(value, where, "index");
  drive.address = Text(value, where, "address");
  drive.vendor = Text(value, where, "vendor");
  drive.product = Text(value, where, "product");
  drive.revisionBefore = Text(value, where, "revisionBefore");
  drive.revisionAfter = TextOrNull(value, where, "revisionAfter");
  drive.compatible = Boolean(value, where, "compatible");
  drive.reason = TextOrNull(value, where, "reason");
  const std::string outcome = Text(value, where, "outcome");
  // Names match exactly, case included.
  const auto known = OutcomeFromName(outcome);
  if (!known) throw FieldError{where + "\"outcome\" " + Describe(outcome) + " is none of the known outcomes"};
  drive.outcome = *known;
  drive.verified = BooleanOrNull(value, where, "verified");
  drive.message = TextOrNull(value, where, "message");
  // Written only where it is true.
  if (value.contains("resumed")) drive.resumed = Boolean(value, where, "resumed");
  return drive;
}

// Besides types, this enforces a non-empty host, a run among kRunKinds, parseable times, and no
// exit code without an end. An ended report with a null exit code is accepted.
Report ReadReport(const json& document) {
  Report report;
  report.host = Text(document, "", "host");
  if (report.host.empty()) throw FieldError{"\"host\" is empty"};
  report.startedAt = Time(document, "started", report.started);
  report.ended = TextOrNull(document, "", "ended");
  if (report.ended) report.endedAt = ParseTime("ended", *report.ended);
  report.run = Text(document, "", "run");
  bool knownRun = false;
  for (auto kind : kRunKinds) knownRun = knownRun || report.run == kind;
  if (!knownRun) throw FieldError{"\"run\" " + Describe(report.run) + " is none of window, hidden, silent, check"};
  const json& package = Object(document, "", "package");
  report.packageModel = Text(package, "package: ", "model");
  report.packageVersion = Text(package, "package: ", "version");
  const json& drives = Array(document, "", "drives");
  for (std::size_t i = 0; i < drives.size(); ++i) report.drives.push_back(ReadDrive(drives[i], i));
  const json& messages = Array(document, "", "messages");
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::string where = "messages[" + std::to_string(i) + "]: ";
    if (!messages[i].is_object()) throw FieldError{where + "is " + messages[i].type_name() + ", not an object"};
    report.messageTexts.push_back(Text(messages[i], where, "text"));
  }
  const json& exitCode = Field(document, "", "exitCode");
  // Field has already confirmed presence. Integer looks the field up again to check its type under
  // the same name.
  if (!exitCode.is_null()) report.exitCode = Integer(document, "", "exitCode");
  if (report.exitCode && !report.ended) throw FieldError{"\"ended\" is null, but the run has an exit code"};
  return report;
}

}  // namespace

std::string_view OutcomeName(Outcome outcome) { return kOutcomeNames[static_cast<std::size_t>(outcome)]; }

std::optional<Outcome> OutcomeFromName(std::string_view name) {
  for (std::size_t i = 0; i < kOutcomeNames.size(); ++i)
    if (kOutcomeNames[i] == name) return kOutcomes[i];
  return std::nullopt;
}

// The date-time part sits at fixed positions. An optional fraction follows after '.' or ',', then
// Z or ±hh:mm is required, then the text must end. Example: "2026-12-13T15:30:00.5+01:00" gives
// nanoseconds 500000000 and seconds days*86400 + 55800 - 3600.
std::optional<Instant> ParseInstant(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS
  const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // These indexes are in range: the six Digits calls succeeded, so the text has at least 19
  // characters.
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  // Second 60 (a leap second) is accepted, and its 60 seconds land on the next minute's first
  // second.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  // ok() refuses month 0 or 13 and days past the month's end, such as 2025-02-29.
  if (!date.ok()) return std::nullopt;
  std::size_t pos = 19;
  std::int32_t nanoseconds = 0;
  if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
    ++pos;
    const std::size_t start = pos;
    // Each digit is weighted by scale, which starts at tenths of a second in nanoseconds: "0.123"
    // gives 123000000. After nine digits scale is 0, so further digits are consumed but add
    // nothing.
    std::int32_t scale = 100'000'000;
    while (pos < text.size() && IsDigit(text[pos])) {
      nanoseconds += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    // A separator with no digit after it is refused.
    if (pos == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    // text[pos + 3] is read only after both digit pairs were found, which means the text reaches
    // pos + 6.
    const auto offsetHours = Digits(text, pos + 1, 2), offsetMinutes = Digits(text, pos + 4, 2);
    if (!offsetHours || !offsetMinutes || text[pos + 3] != ':' || *offsetHours > 23 || *offsetMinutes > 59)
      return std::nullopt;
    // The offset is subtracted below, so 15:30+01:00 becomes 14:30 UTC.
    offset = (*offsetHours * 60 + *offsetMinutes) * 60;
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;  // a time without its offset is no UTC time
  }
  if (pos != text.size()) return std::nullopt;
  // sys_days counts from 1970-01-01 and is negative before it.
  const auto days = std::chrono::sys_days{date}.time_since_epoch().count();
  Instant instant;
  instant.seconds = static_cast<std::int64_t>(days) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
  instant.nanoseconds = nanoseconds;
  return instant;
}

// Equal trimmed texts compare equal even when they are not numbers, such as "B3" and "B3 ".
// Otherwise whole parts are ordered by length, then lexically, which matches numeric order for
// digit strings without leading zeros. Fractions are padded with zeros to one length and compared
// lexically. Example: for "1.09" and "1.1" the wholes are equal, and "09" against "10" gives -1.
std::optional<int> CompareRevisions(std::string_view a, std::string_view b) {
  a = TrimEnd(a);
  b = TrimEnd(b);
  if (a == b) return 0;
  const auto x = ReadDecimal(a), y = ReadDecimal(b);
  if (!x || !y) return std::nullopt;
  if (x->whole.size() != y->whole.size()) return x->whole.size() < y->whole.size() ? -1 : 1;
  if (const int whole = x->whole.compare(y->whole); whole != 0) return Sign(whole);
  const std::size_t length = std::max(x->fraction.size(), y->fraction.size());
  std::string fx(x->fraction), fy(y->fraction);
  fx.resize(length, '0');
  fy.resize(length, '0');
  return Sign(fx.compare(fy));
}

std::variant<Report, ReportProblem> ParseReport(std::string_view text) {
  // A text nested too deeply is refused here and never built into a json value.
  if (Nesting(text, kMaxNesting) > kMaxNesting)
    return ReportProblem{ReportError::Malformed,
                         "arrays and objects nested more than " + std::to_string(kMaxNesting) + " deep: not a report"};
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error& error) {
    std::string what = error.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 9: ..." without the tag.
    if (const auto tag = what.find("] "); what.starts_with("[json.exception") && tag != std::string::npos)
      what.erase(0, tag + 2);
    // The message quotes the text last read, which may be a whole string of the file.
    if (what.size() > 200) {
      // The same character-boundary cut as in Describe, at 200 bytes.
      std::size_t cut = 200;
      while (cut > 0 && (static_cast<unsigned char>(what[cut]) & 0xC0) == 0x80) --cut;
      what = what.substr(0, cut) + "...";
    }
    return ReportProblem{ReportError::Malformed, "not a complete JSON text: " + what};
  }
  if (!document.is_object())
    return ReportProblem{ReportError::Malformed, std::string("the JSON text is ") + document.type_name() + ", not an object"};
  const auto schema = document.find("schema");
  if (schema == document.end())
    return ReportProblem{ReportError::UnknownSchema, "no \"schema\": not a report of this updater"};
  // A schema of 1.0 or "1" is refused: only an integer equal to kReportSchema passes.
  if (!schema->is_number_integer() || schema->get<std::int64_t>() != kReportSchema)
    return ReportProblem{ReportError::UnknownSchema,
                         "schema " + Describe(*schema) + " is not known (this summary reads schema " +
                             std::to_string(kReportSchema) + ")"};
  try {
    return ReadReport(document);
  } catch (const FieldError& error) {
    return ReportProblem{ReportError::Malformed, error.text};
  }
}

}  // namespace discprog::fleet
