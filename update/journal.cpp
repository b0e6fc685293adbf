/*
 * Writes and reads a small JSON journal of per-drive update cycles and keeps it in a store.
 * JournalText writes every entry with a fixed set of members. ParseJournal reads that back with a
 * strict hand-written reader that checks the schema, fills the known members of each entry and
 * skips the rest. CycleJournal loads once on first use, adds an unfinished entry when a cycle
 * begins and marks it done when it finishes, writing the whole list after each change. While
 * problem_ holds a read, parse or write failure, Begin and Finish refuse and change nothing.
 */
#include "update/journal.h"

#include <algorithm>
#include <cstdint>

#include "update/run_report.h"

namespace discprog {
namespace {

// ParseJournal refuses any other value, and a journal without a schema member, which leaves it at
// -1.
constexpr int kJournalSchema = 1;
// The journal is small: a few entries of short texts. More is not a journal.
constexpr std::size_t kMaxJournalSize = 1 << 20;
// Skip fails once depth passes this, so nesting stops with an error instead of recursing further;
// ParseJournal and ReadEntry start their skips at depth 1.
constexpr int kMaxDepth = 8;

// A strict reader of the JSON that JournalText writes, which skips what it does not know.
class Reader {
 public:
  // at_ only moves forward; text_ is a view, so the text must outlive the reader.
  explicit Reader(std::string_view text) : text_(text) {}

  // Keeps only the first failure, with the offset where it happened, as in "a text was expected at
  // byte 0"; it always returns false so callers can return or chain it.
  bool Fail(std::string what) {
    if (why_.empty()) why_ = std::move(what) + " at byte " + std::to_string(at_);
    return false;
  }
  const std::string& why() const { return why_; }

  // Only space, tab, LF and CR count as blanks.
  void Blank() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
  }
  // On a mismatch only the blanks are consumed.
  bool Take(char c) {
    Blank();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool Peek(char c) {
    Blank();
    return at_ < text_.size() && text_[at_] == c;
  }
  bool AtEnd() {
    Blank();
    return at_ == text_.size();
  }

  // A raw byte below 0x20 is refused; a backslash as the last byte leaves the loop and ends as a
  // text without its end.
  bool String(std::string& out) {
    out.clear();
    if (!Take('"')) return Fail("a text was expected");
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return Fail("a control character in a text");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) break;
      const char e = text_[at_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          // Four hex digits must remain before any is read.
          if (at_ + 4 > text_.size()) return Fail("a short \\u escape");
          unsigned code = 0;
          for (int k = 0; k < 4; ++k) {
            const char h = text_[at_++];
            // Each digit shifts four bits in: "0041" builds 0x0, 0x0, 0x4, 0x41, which is kept as
            // 'A'.
            code <<= 4;
            if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned>(h - 'A' + 10);
            else return Fail("a bad \\u escape");
          }
          // Our texts come from drives and paths: a code outside one byte is kept as '?'.
          out += code < 0x100 ? static_cast<char>(code) : '?';
          break;
        }
        default:
          return Fail("an unknown escape");
      }
    }
    return Fail("a text without its end");
  }

  // Skips any value (nested at most kMaxDepth deep).
  bool Skip(int depth = 0) {
    // depth counts the lists and objects around this value; a tenth level is refused before it is
    // read.
    if (depth > kMaxDepth) return Fail("nested too deep");
    Blank();
    if (at_ >= text_.size()) return Fail("a value was expected");
    const char c = text_[at_];
    if (c == '"') {
      std::string ignored;
      return String(ignored);
    }
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++at_;
      // An empty {} or [] is taken at once; after a comma a value is required, so "[1,]" fails as
      // "a value was expected".
      if (Take(close)) return true;
      do {
        if (c == '{') {
          std::string key;
          if (!String(key) || !Take(':')) return Fail("a member was expected");
        }
        if (!Skip(depth + 1)) return false;
      } while (Take(','));
      return Take(close) || Fail("a list or object without its end");
    }
    // Numbers and the words true, false and null are scanned as one run of the characters they may
    // hold; the run must then be one of the words or contain only number characters, so "nul"
    // fails and "-12.5" passes.
    const std::size_t start = at_;
    while (at_ < text_.size() && std::string_view("+-.0123456789eEtrufalsn").find(text_[at_]) != std::string_view::npos) ++at_;
    const std::string_view word = text_.substr(start, at_ - start);
    if (word.empty()) return Fail("a value was expected");
    if (word == "true" || word == "false" || word == "null") return true;
    if (std::all_of(word.begin(), word.end(), [](char d) { return std::string_view("+-.0123456789eE").find(d) != std::string_view::npos; })) return true;
    return Fail("an unknown word");
  }

  bool Bool(bool& out) {
    Blank();
    // substr shortens at the end of the text, so a cut-off "tru" simply fails.
    if (text_.substr(at_, 4) == "true") {
      at_ += 4;
      out = true;
      return true;
    }
    if (text_.substr(at_, 5) == "false") {
      at_ += 5;
      out = false;
      return true;
    }
    return Fail("true or false was expected");
  }

  // An optional minus and digits, at most 12 characters in all, so the value stays within long
  // long; a fraction after them is left to fail the next Take.
  bool Integer(long long& out) {
    Blank();
    const std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9' && at_ - start < 12) ++at_;
    if (at_ == start) return Fail("a number was expected");
    out = std::stoll(std::string(text_.substr(start, at_ - start)));
    return true;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::string why_;
};

// Both an empty object and members in any order are accepted; a repeated key keeps its last value.
bool ReadEntry(Reader& reader, JournalEntry& entry) {
  if (!reader.Take('{')) return reader.Fail("an entry was expected");
  if (reader.Take('}')) return true;
  do {
    std::string key;
    if (!reader.String(key) || !reader.Take(':')) return reader.Fail("a member was expected");
    std::string* text = key == "address"          ? &entry.address
                        : key == "vendor"         ? &entry.vendor
                        : key == "product"        ? &entry.product
                        : key == "revisionBefore" ? &entry.revisionBefore
                        : key == "model"          ? &entry.model
                        : key == "version"        ? &entry.version
                        : key == "sha256"         ? &entry.sha256
                        : key == "family"         ? &entry.family
                        : key == "started"        ? &entry.started
                                                  : nullptr;
    // A known text member with a value that is not a text is skipped and keeps its previous value;
    // "done" must be true or false; unknown members are skipped.
    const bool ok = text != nullptr ? (reader.Peek('"') ? reader.String(*text) : reader.Skip())
                    : key == "done" ? reader.Bool(entry.done)
                                    : reader.Skip(1);
    if (!ok) return false;
  } while (reader.Take(','));
  return reader.Take('}') || reader.Fail("an entry without its end");
}

}  // namespace

// An empty list gives {"schema": 1, "entries": []} on two lines; otherwise each entry takes one
// line of its own.
std::string JournalText(const std::vector<JournalEntry>& entries) {
  std::string text = "{\"schema\": " + std::to_string(kJournalSchema) + ",\n \"entries\": [";
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const JournalEntry& e = entries[k];
    text += k == 0 ? "\n  " : ",\n  ";
    text += "{\"address\": " + JsonString(e.address) + ", \"vendor\": " + JsonString(e.vendor) +
            ", \"product\": " + JsonString(e.product) + ", \"revisionBefore\": " + JsonString(e.revisionBefore) +
            ", \"model\": " + JsonString(e.model) + ", \"version\": " + JsonString(e.version) +
            ", \"sha256\": " + JsonString(e.sha256) + ", \"family\": " + JsonString(e.family) +
            ", \"started\": " + JsonString(e.started) + ", \"done\": " + (e.done ? "true" : "false") + "}";
  }
  text += entries.empty() ? "]}\n" : "\n ]}\n";
  return text;
}

// The size check comes before any parsing. Members other than "schema" and "entries" are skipped,
// and two "entries" lists are both read into one result.
std::optional<std::vector<JournalEntry>> ParseJournal(std::string_view text, std::string& why) {
  if (text.size() > kMaxJournalSize) {
    why = "it is larger than a journal can be";
    return std::nullopt;
  }
  Reader reader(text);
  std::vector<JournalEntry> entries;
  long long schema = -1;
  // Fail returns false, so each "|| Fail" records why and leaves ok false.
  bool ok = reader.Take('{') || reader.Fail("an object was expected");
  if (ok && !reader.Take('}')) {
    do {
      std::string key;
      ok = reader.String(key) && (reader.Take(':') || reader.Fail("':' was expected"));
      if (!ok) break;
      if (key == "schema") {
        ok = reader.Integer(schema);
      } else if (key == "entries") {
        ok = reader.Take('[') || reader.Fail("a list was expected");
        if (ok && !reader.Take(']')) {
          do {
            JournalEntry entry;
            ok = ReadEntry(reader, entry);
            if (ok) entries.push_back(std::move(entry));
          } while (ok && reader.Take(','));
          ok = ok && (reader.Take(']') || reader.Fail("a list without its end"));
        }
      } else {
        ok = reader.Skip(1);
      }
    } while (ok && reader.Take(','));
    ok = ok && (reader.Take('}') || reader.Fail("an object without its end"));
  }
  // Only blanks may follow the closing brace.
  ok = ok && (reader.AtEnd() || reader.Fail("more after the end"));
  // The schema is checked after the whole text is read, so a journal without one reports "schema
  // -1 is not known".
  if (ok && schema != kJournalSchema) ok = reader.Fail("schema " + std::to_string(schema) + " is not known");
  if (!ok) {
    why = "it is not a journal: " + reader.why();
    return std::nullopt;
  }
  return entries;
}

// loaded_ is set even on failure, so Begin does not retry; an empty text is an empty journal, and
// a failure leaves entries_ as it was.
bool CycleJournal::Load() {
  loaded_ = true;
  std::string text;
  std::string why;
  if (!store_.ReadJournal(text, why)) {
    problem_ = why;
    return false;
  }
  if (text.empty()) return true;
  auto entries = ParseJournal(text, why);
  if (!entries) {
    problem_ = why;
    return false;
  }
  entries_ = std::move(*entries);
  return true;
}

// Returns a copy of the first entry not done for this address and model.
std::optional<JournalEntry> CycleJournal::Unfinished(std::string_view address, std::string_view model) const {
  for (const JournalEntry& e : entries_) {
    if (!e.done && e.address == address && e.model == model) return e;
  }
  return std::nullopt;
}

// Any earlier entry for the same address and model, done or not, is dropped first, so each pair
// has at most one entry; the copy is stored as not done whatever its flag was.
bool CycleJournal::Begin(const JournalEntry& entry) {
  if (!loaded_) Load();
  if (!problem_.empty()) return false;
  std::erase_if(entries_, [&](const JournalEntry& e) { return e.address == entry.address && e.model == entry.model; });
  entries_.push_back(entry);
  entries_.back().done = false;
  return Save();
}

// Finish does not load, so it marks only entries already in memory; when none matched it writes
// nothing and returns true.
bool CycleJournal::Finish(std::string_view address, std::string_view model) {
  if (!problem_.empty()) return false;
  bool changed = false;
  for (JournalEntry& e : entries_) {
    if (!e.done && e.address == address && e.model == model) {
      e.done = true;
      changed = true;
    }
  }
  return !changed || Save();
}

// Rewrites the whole list; a failure sets problem_, which blocks later Begin and Finish calls.
bool CycleJournal::Save() {
  std::string why;
  if (store_.WriteJournal(JournalText(entries_), why)) return true;
  problem_ = why;
  return false;
}

}  // namespace discprog
