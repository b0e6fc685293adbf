// The fleet summary over hostile reports: the report reader, the choice of one report per host and
// both outputs, text and JSON, with what goes to standard error.
//
// Input: up to eight files, separated by NUL bytes (a report holds none: JSON has no raw NUL).
// A file's first line is its name (so that names with controls in them are tried too); a file
// without a line end is named pc-<n>.json and is all text.
//
// Oracle, besides the sanitizers: the summary's exit code is 0, 1 or 2; the text output and
// standard error are UTF-8 without a character that a terminal acts on or that turns the text
// around it (C0 but the line end, DEL, C1, U+2028/2029, the bidirectional controls); the JSON
// output is printable ASCII, reads back as JSON and carries the same exit code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/fleet/summary.h"

namespace {

using discprog::fleet::Input;

[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "fleet_fuzz: %s\n--- output ---\n%s\n---\n", what, text.c_str());
  std::abort();
}

// The code points of a UTF-8 text, or false when it is not well-formed UTF-8. Written apart from
// the summary's own escaping, which it checks.
bool DecodeAll(std::string_view text, std::vector<char32_t>& out) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t length;
    char32_t value;
    char32_t minimum;
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      length = 2, value = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      length = 3, value = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      length = 4, value = b0 & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      value = (value << 6) | (b & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    out.push_back(value);
    i += length;
  }
  return true;
}

bool ActsOnATerminal(char32_t c) {
  if (c == '\n') return false;
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E ||
         c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void CheckShown(const char* what, const std::string& text) {
  std::vector<char32_t> characters;
  if (!DecodeAll(text, characters)) Fail(what, text);
  for (char32_t c : characters)
    if (ActsOnATerminal(c)) Fail(what, text);
}

std::vector<Input> Files(const std::uint8_t* data, std::size_t size) {
  std::vector<Input> inputs;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= all.size() && inputs.size() < 8) {
    std::size_t end = all.find('\0', start);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view chunk = all.substr(start, end - start);
    const std::size_t line = chunk.find('\n');
    if (line == std::string_view::npos)
      inputs.push_back({"pc-" + std::to_string(inputs.size()) + ".json", std::string(chunk), {}});
    else
      inputs.push_back({std::string(chunk.substr(0, line)), std::string(chunk.substr(line + 1)), {}});
    start = end + 1;
  }
  return inputs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<Input> inputs = Files(data, size);
  // The fixtures' day: reports of 2026 are past, 9999 is ahead.
  const discprog::fleet::Instant now{1'797'184'800, 0};

  std::ostringstream text, textErrors;
  const int textCode = discprog::fleet::WriteSummary(inputs, false, now, text, textErrors);
  if (textCode < 0 || textCode > 2) Fail("exit code out of range", std::to_string(textCode));
  CheckShown("a control character in the text output", text.str());
  CheckShown("a control character on standard error", textErrors.str());

  std::ostringstream json, jsonErrors;
  const int jsonCode = discprog::fleet::WriteSummary(inputs, true, now, json, jsonErrors);
  if (jsonCode != textCode) Fail("the JSON output's exit code differs", std::to_string(jsonCode));
  CheckShown("a control character on standard error (JSON)", jsonErrors.str());
  for (char c : json.str())
    if (c != '\n' && (c < 0x20 || c > 0x7E)) Fail("not printable ASCII in the JSON output", json.str());
  const auto document = nlohmann::json::parse(json.str(), nullptr, false);
  if (document.is_discarded()) Fail("the JSON output is no JSON", json.str());
  if (document["exitCode"] != textCode) Fail("the JSON output names another exit code", json.str());
  return 0;
}
