/*
 * Compares four-byte revision texts numerically, using only their digit positions. Also turns
 * texts and drive bytes into fixed-size versions or printable strings.
 */
#include "update/version_order.h"

#include <algorithm>
#include <cstdio>

namespace discprog {
namespace {

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
unsigned DigitValue(std::uint8_t c) { return static_cast<unsigned>(c - '0'); }

}  // namespace

VersionOrder CompareVersions(const VersionText& package, const VersionText& drive, bool threeDigits) {
  // Positions 2 and 3, the tens and units, must be digits in both texts. For example, "1.0A" fails
  // here.
  const auto tensAndUnits = [](const VersionText& v) { return IsDigit(v[2]) && IsDigit(v[3]); };
  if (!tensAndUnits(package) || !tensAndUnits(drive)) return VersionOrder::Incomparable;
  unsigned p = DigitValue(package[2]) * 10u + DigitValue(package[3]);
  unsigned d = DigitValue(drive[2]) * 10u + DigitValue(drive[3]);
  const bool hundreds = IsDigit(package[0]) && IsDigit(drive[0]);
  if (threeDigits) {
    if (!hundreds) return VersionOrder::Incomparable;
  } else {
    // For other models the version characters must match, so "1.01" against "1-01" is
    // Incomparable.
    if (package[1] != drive[1]) return VersionOrder::Incomparable;
    if (!hundreds && package[0] != drive[0]) return VersionOrder::Incomparable;
  }
  // For example, package "2.00" and drive "1.01" give 200 against 101, so the result is
  // PackageNewer.
  if (hundreds) {
    p += DigitValue(package[0]) * 100u;
    d += DigitValue(drive[0]) * 100u;
  }
  if (p < d) return VersionOrder::PackageOlder;
  if (p == d) return VersionOrder::Same;
  return VersionOrder::PackageNewer;
}

VersionText VersionFromText(std::string_view text) {
  VersionText version{};
  // A shorter text leaves trailing zeros; a longer text is cut to four bytes.
  std::copy_n(text.begin(), std::min(text.size(), version.size()), version.begin());
  return version;
}

std::string DisplayText(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t c : bytes) {
    if (c == 0) break;
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      char escaped[5];
      // Four characters plus the terminator fill the five-byte buffer; for example, byte 0x7F
      // becomes \x7F.
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace discprog
