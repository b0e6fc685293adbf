/*
 * Connects a loaded program file to the seal routines. The check, the write and the clear all work
 * on the kSealSize bytes at kSealOffset in the store, and SealText formats the outcome.
 * SealProgram digests the store, info bytes and marker of the updater's view of the package, and
 * writes the seal only when its place is free.
 */
#include "tools/seal_file.h"

#include <algorithm>

#include "tools/geometry_report.h"

namespace discprog::tool {
namespace {

std::span<const std::uint8_t, kSealSize> SealPlace(const ProgramFile& program) {
  return program.store().subspan(kSealOffset).first<kSealSize>();
}

}  // namespace

SealCheck CheckProgramSeal(const ProgramFile& program) { return CheckSeal(UpdaterPackage(program)); }

std::optional<std::string> SealProgram(ProgramFile& program) {
  const Package package = UpdaterPackage(program);
  // A reason from the space check stops the seal before any byte is written.
  if (auto problem = SealSpaceProblem(package)) return problem;
  const auto seal = MakeSeal(SealDigest(package.store, package.infoBytes, package.marker));
  std::copy(seal.begin(), seal.end(), program.mutableStore().begin() + kSealOffset);
  return std::nullopt;
}

void ClearSeal(ProgramFile& program) {
  auto place = program.mutableStore().subspan(kSealOffset, kSealSize);
  std::fill(place.begin(), place.end(), std::uint8_t{0});
}

std::string SealText(const ProgramFile& program, const SealCheck& check) {
  const SealFields fields = ReadSealFields(SealPlace(program));
  switch (check.state) {
    case SealState::Sealed:
      return "sealed (format " + std::to_string(fields.format) + ", SHA-256 " + Sha256Text(fields.digest) +
             "): " + check.detail;
    case SealState::Absent:
      return "none (" + check.detail + "): the updater writes the package unchecked";
    case SealState::Damaged:
      break;
  }
  // The damaged text adds the sealed digest only when the seal's magic field tests true.
  return "DAMAGED: " + check.detail + (fields.magic ? " (sealed SHA-256 " + Sha256Text(fields.digest) + ")" : "");
}

}  // namespace discprog::tool
