// Shared helpers of the -lh4- tests: test data, decoding a raw stream, files and external tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace discprog::lh4::testing {

// Decodes a raw stream into size bytes; messages collects the decoder's messages.
std::vector<std::uint8_t> DecodeStream(const std::vector<std::uint8_t>& stream, std::uint32_t size,
                                       std::string* messages = nullptr, std::uint64_t* bitsRead = nullptr);

// Deterministic words with numbers and line ends.
std::vector<std::uint8_t> PseudoText(std::size_t size, std::uint32_t seed);
std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed);

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// True when the program is found on a PATH of this system's kind (':'-separated directories).
bool HaveProgram(const std::string& name);

}  // namespace discprog::lh4::testing
