// Whole-file reading and writing for the package tool.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace discprog::tool {

// The file's bytes, or nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::string& path);

// Creates or replaces the file; false when it cannot be written completely.
bool WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace discprog::tool
