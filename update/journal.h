// The journal of update cycles: before a drive's first firmware write the run notes the cycle,
// and marks it done once the drive came back and was identified again. An entry that is not done
// means that a run was cut in the middle of a drive's update (power, sleep, a killed process, a
// drive that stopped answering): the next run writes that drive again, whatever it reports now.
// The file belongs to the host (only root or administrators may change it); this unit keeps its
// content.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace discprog {

// Where the journal's text lives.
class JournalStore {
 public:
  virtual ~JournalStore() = default;
  // The whole text; true with an empty text when there is no journal yet. False, with the
  // reason, when it cannot be read (or is not to be trusted).
  virtual bool ReadJournal(std::string& text, std::string& why) = 0;
  // Replaces the whole text so that a reader finds the old or the new one. False, with the
  // reason, when that fails.
  virtual bool WriteJournal(std::string_view text, std::string& why) = 0;
};

struct JournalEntry {
  std::string address;  // the drive's address: "/dev/sr0", "\\.\D:", "aspi 0:1:0"
  std::string vendor;
  std::string product;
  std::string revisionBefore;
  std::string model;    // the package's
  std::string version;  // of the firmware written (the drive's record's in a record package)
  std::string sha256;   // of the package's store
  std::string family;
  std::string started;  // UTC, as in the report
  bool done = false;

  bool operator==(const JournalEntry&) const = default;
};

// The journal's text: {"schema": 1, "entries": [...]}.
std::string JournalText(const std::vector<JournalEntry>& entries);
// Reads that text; nullopt when it is not a journal (the reason in why).
std::optional<std::vector<JournalEntry>> ParseJournal(std::string_view text, std::string& why);

class CycleJournal {
 public:
  explicit CycleJournal(JournalStore& store) : store_(store) {}

  // Reads the journal; false (and nothing is written to it in this run) when it cannot be read.
  bool Load();
  // The unfinished entry of a drive at this address for this package's model.
  std::optional<JournalEntry> Unfinished(std::string_view address, std::string_view model) const;
  // Notes a cycle before its first write (replacing the entry of that address and model); false
  // when the journal cannot be written.
  bool Begin(const JournalEntry& entry);
  // Marks the cycle of that address and model done.
  bool Finish(std::string_view address, std::string_view model);

  // Why the journal cannot be used in this run; empty while it can.
  const std::string& problem() const { return problem_; }
  const std::vector<JournalEntry>& entries() const { return entries_; }

 private:
  bool Save();

  JournalStore& store_;
  std::vector<JournalEntry> entries_;
  bool loaded_ = false;
  std::string problem_;
};

}  // namespace discprog
