/*
 * Reads a whole file into a byte vector in 64 KiB chunks, and writes a byte span to a file,
 * replacing what was there. Failure comes back as an empty optional or as false.
 */
#include "tools/file_io.h"

#include <fstream>
#include <iterator>

namespace discprog::tool {

std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  char buffer[65536];
  // The gcount test keeps the last, short chunk: read fails on it but still stores what it got. A
  // 70000-byte file is read as 65536 bytes, then 4464.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
  }
  // Only bad() marks a read error; the fail state that ends the loop at end of file does not.
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing first makes a failed flush of the last bytes show in the stream state that is
  // returned.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace discprog::tool
