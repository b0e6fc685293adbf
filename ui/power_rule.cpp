#include "ui/host.h"

#include <cstdio>

namespace discprog {

bool PowerAllowsWriting(const PowerSource& power) {
  if (power.kind != PowerSource::Kind::Battery) return true;
  return power.charge && *power.charge >= kMinimumBatteryCharge;
}

const char* PowerSourceName(PowerSource::Kind kind) {
  switch (kind) {
    case PowerSource::Kind::External:
      return "external";
    case PowerSource::Kind::Battery:
      return "battery";
    case PowerSource::Kind::NoBattery:
      return "none";
    default:
      return "unknown";
  }
}

std::string PowerRefusalText(const PowerSource& power) {
  if (!power.charge) return "on battery, charge unknown: connect the power supply";
  return "on battery at " + std::to_string(*power.charge) + " %: connect the power supply";
}

void WriteStandardError(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

}  // namespace discprog
