// One run's per-drive report as the fleet summary reads it: the fields it uses, checked for
// presence and type, and the rule by which two revision texts are compared.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace discprog::fleet {

// The report format this summary reads.
inline constexpr int kReportSchema = 1;

enum class Outcome { Updated, Current, Newer, WouldUpdate, Declined, NotReached, Failed, Incompatible };
inline constexpr std::array kOutcomes{Outcome::Updated,  Outcome::Current,    Outcome::Newer,
                                      Outcome::WouldUpdate, Outcome::Declined, Outcome::NotReached,
                                      Outcome::Failed,   Outcome::Incompatible};
std::string_view OutcomeName(Outcome outcome);
std::optional<Outcome> OutcomeFromName(std::string_view name);

// A UTC instant read from an ISO 8601 text: seconds since 1970 and nanoseconds.
struct Instant {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
  auto operator<=>(const Instant&) const = default;
};
// "2026-12-13T15:30:00Z", with optional fraction and a "Z" or "+hh:mm" / "-hh:mm" offset.
std::optional<Instant> ParseInstant(std::string_view text);

// Compares two firmware revision texts: -1, 0 or 1, or nothing when they cannot be compared.
// Trailing blanks do not count; equal texts are equal. Otherwise both must be decimal numbers
// ("1.01", "2", "10.5"), compared by value: whole parts as integers, fractions as decimal fractions
// ("1.1" equals "1.10", "1.09" is below "1.10"). Any other pair of texts is not comparable.
std::optional<int> CompareRevisions(std::string_view a, std::string_view b);

struct Drive {
  std::int64_t index = 0;
  std::string address;
  std::string vendor;
  std::string product;
  std::string revisionBefore;
  std::optional<std::string> revisionAfter;
  bool compatible = false;
  std::optional<std::string> reason;
  Outcome outcome = Outcome::Incompatible;
  std::optional<bool> verified;
  std::optional<std::string> message;
  bool resumed = false;  // an update that an earlier run left unfinished was done again

  // The revision the drive is at now: after the cycle when it was read again, else before.
  const std::string& Revision() const { return revisionAfter ? *revisionAfter : revisionBefore; }
};

struct Report {
  std::string host;  // the host the report names itself
  std::string started;
  Instant startedAt;
  // Both null while the run has not ended: the updater writes its report first when it has read
  // its options, then again at its end.
  std::optional<std::string> ended;
  std::optional<Instant> endedAt;
  std::string run;
  std::string packageModel;
  std::string packageVersion;
  std::vector<Drive> drives;
  std::vector<std::string> messageTexts;
  std::optional<std::int64_t> exitCode;  // null: the run started and did not end
};

enum class ReportError { Malformed, UnknownSchema };
struct ReportProblem {
  ReportError kind;
  std::string text;  // what is wrong, without the file's name
};

// Reports nest four levels deep; a text nested deeper than this is refused before it is parsed.
inline constexpr std::size_t kMaxNesting = 32;

// Reads one report from its text.
std::variant<Report, ReportProblem> ParseReport(std::string_view text);

}  // namespace discprog::fleet
