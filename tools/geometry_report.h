// The package tool's words for the updater's geometry check (package/geometry.h): the package as
// the updater sets it up, why its transfer would read outside its buffers, and family F's
// remainder that is never sent.
#pragma once

#include <optional>
#include <string>

#include "package/families.h"
#include "package/geometry.h"
#include "package/package.h"
#include "tools/package_file.h"

namespace discprog::tool {

// The package of a program as the updater holds it when the update starts: the package kind,
// the transfer values and the identification-byte setting taken from the package information.
// It reads the program's bytes, which must outlive it.
Package UpdaterPackage(const ProgramFile& program);

// The updater's check of the package under the family: why the updater would refuse it, or
// nothing when the transfer fits.
std::optional<std::string> GeometryProblem(const ProgramFile& program, const ModelFamily& family);

// Family F sends imageSize / chunkSize whole blocks: the bytes behind the last whole block are
// never sent. The warning, or nothing (other families, a multiple, or no usable chunk size).
std::optional<std::string> UnsentRemainder(const ModelFamily& family, const PackageInfo& info);

}  // namespace discprog::tool
