// SHA-256 of a byte span, for the run report: an administrator compares the package that ran on
// a machine with the package that was meant to run there.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace discprog {

std::array<std::uint8_t, 32> Sha256(std::span<const std::uint8_t> bytes);
// The digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace discprog
