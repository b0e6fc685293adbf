// Writing a finished file in one step: the bytes go to a temporary file beside the target,
// which takes the given permissions and then replaces the target by a rename. A failure leaves
// neither a partial target nor the temporary file behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace discprog::tool {

// The temporary file's name for a target.
std::filesystem::path TemporaryPathFor(const std::filesystem::path& target);

// False, with the reason in error, when the file could not be written.
bool ReplaceFile(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                 std::filesystem::perms permissions, std::string& error);

}  // namespace discprog::tool
