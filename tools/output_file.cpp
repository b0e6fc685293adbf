/*
 * Carries out the one-step write: ReplaceFile writes the bytes to the temporary name that
 * TemporaryPathFor gives, sets its mode and renames it over the target.
 */
#include "tools/output_file.h"

#include <system_error>

#include "tools/file_io.h"

namespace discprog::tool {

std::filesystem::path TemporaryPathFor(const std::filesystem::path& target) {
  std::filesystem::path temporary = target;
  // Appends rather than replacing the extension, so "a.bin" becomes "a.bin.partial".
  temporary += ".partial";
  return temporary;
}

bool ReplaceFile(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                 std::filesystem::perms permissions, std::string& error) {
  const auto temporary = TemporaryPathFor(target);
  std::error_code ec;
  // Every failed step removes the temporary file, ignoring any error in doing so.
  auto fail = [&](const std::string& what) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    error = what;
    return false;
  };
  if (!WriteFileBytes(temporary.string(), bytes)) return fail("cannot write " + temporary.string());
  // With replace, the file's mode becomes exactly the permissions given.
  std::filesystem::permissions(temporary, permissions, std::filesystem::perm_options::replace, ec);
  if (ec) return fail("cannot set the mode of " + temporary.string() + ": " + ec.message());
  std::filesystem::rename(temporary, target, ec);
  if (ec) return fail("cannot rename " + temporary.string() + " to " + target.string() + ": " + ec.message());
  return true;
}

}  // namespace discprog::tool
