// The package seal of a program file, as the package tool writes, shows and checks it
// (package/seal.h has the layout and the updater's check).
#pragma once

#include <optional>
#include <string>

#include "package/seal.h"
#include "tools/package_file.h"

namespace discprog::tool {

// The updater's check of the program's seal.
SealCheck CheckProgramSeal(const ProgramFile& program);

// Writes a seal over the program's package as it stands. Nothing is written, and the reason
// comes back, when the seal's place is not free (the package uses it, or it is not zero).
std::optional<std::string> SealProgram(ProgramFile& program);

// Empties the seal's place (before a program is sealed again).
void ClearSeal(ProgramFile& program);

// The seal in one line: "sealed, SHA-256 ...: the package matches its seal", "none (...)" or
// "DAMAGED: ...".
std::string SealText(const ProgramFile& program, const SealCheck& check);

}  // namespace discprog::tool
