/*
 * Builds the test helpers on the package's decoder and the standard library. DecodeStream feeds a
 * whole raw stream to one record decode of a known size and passes back the decoder's text and bit
 * count. The data makers draw from mt19937 with a fixed seed, so each seed gives the same bytes on
 * every run. The file helpers and HaveProgram serve the external-tool tests.
 */
#include "tests/lh4/lh4_test_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "package/lh4/zipunzip.h"
#include "package/record_walk.h"

namespace discprog::lh4::testing {

std::vector<std::uint8_t> DecodeStream(const std::vector<std::uint8_t>& stream, std::uint32_t size,
                                       std::string* messages, std::uint64_t* bitsRead) {
  RecordWalk walk(stream);
  // The decoder may use every byte of the stream as packed input, and the record ends after size
  // bytes.
  walk.packedLeft = static_cast<std::uint32_t>(stream.size());
  walk.unpackLength = size;
  std::ostringstream text, dots;
  Zipunzip zipunzip(text, dots);
  std::vector<std::uint8_t> out(size);
  // A failed decode throws, so a test sees an exception rather than partial output.
  if (!zipunzip.decodeRecord(walk, out)) throw std::runtime_error("record not decoded");
  if (messages) *messages = text.str();
  if (bitsRead) *bitsRead = zipunzip.bitsRead();
  return out;
}

std::vector<std::uint8_t> PseudoText(std::size_t size, std::uint32_t seed) {
  static constexpr std::string_view kWords[] = {"drive", "firmware", "record", "block", "the", "a",
                                                "of", "update", "write", "buffer", "check", "code",
                                                "tree", "node", "piece", "window", "table", "sum"};
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out;
  while (out.size() < size) {
    const auto word = kWords[rng() % std::size(kWords)];
    out.insert(out.end(), word.begin(), word.end());
    out.push_back(rng() % 11 == 0 ? '\n' : ' ');
    if (rng() % 53 == 0) {
      const std::string number = std::to_string(rng() % 100000);
      out.insert(out.end(), number.begin(), number.end());
    }
  }
  // The last word or number can overshoot, so the output is cut to exactly size bytes.
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(size);
  // Each byte is the top eight bits of one 32-bit draw.
  for (auto& b : out) b = static_cast<std::uint8_t>(rng() >> 24);
  return out;
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir() {
  // Seeded once per process, so TempDirs made in one run get different names.
  static std::mt19937 rng(std::random_device{}());
  path_ = std::filesystem::temp_directory_path() / ("lh4-test-" + std::to_string(rng()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are ignored so that the destructor does not throw.
  std::filesystem::remove_all(path_, ignored);
}

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // The last entry has no colon after it; rest then becomes empty and ends the loop.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty() || dir.find(';') != std::string_view::npos) continue;
    std::error_code error;
    // An existing regular file counts as found, without checking that it can run.
    if (std::filesystem::is_regular_file(std::filesystem::path(dir) / name, error)) return true;
  }
  return false;
}

}  // namespace discprog::lh4::testing
