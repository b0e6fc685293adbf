// A drive's firmware revision against the version of the firmware it would get. Both are the
// four characters of an INQUIRY revision ("1.01"); the comparison never wraps and never guesses:
// what cannot be put on one scale is said to be so, and the caller decides what that means.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace discprog {

using VersionText = std::array<std::uint8_t, 4>;

enum class VersionOrder : std::uint8_t {
  PackageOlder,  // the drive's revision is above the package's version
  Same,
  PackageNewer,
  Incomparable,  // e.g. "1.0A", "BOOT", an empty revision, another version character
};

// The version character is the first character for the three-digit models and the second (the
// point) for the others. Both texts must carry digits in the last two places. Three-digit models:
// both first characters are digits, and the whole numbers (hundreds, tens, units) are compared.
// Other models: the version characters must be equal; where both first characters are digits
// they count as hundreds too (2.00 is above 1.01), else they must be equal.
VersionOrder CompareVersions(const VersionText& package, const VersionText& drive, bool threeDigits);

// The first four characters of a text, zero-padded.
VersionText VersionFromText(std::string_view text);
// Bytes a drive sent, as a report may show them: the text up to the first zero byte, trailing
// blanks removed, any other byte outside printable ASCII as \xNN.
std::string DisplayText(std::span<const std::uint8_t> bytes);
inline std::string VersionDisplay(const VersionText& version) { return DisplayText(version); }

}  // namespace discprog
