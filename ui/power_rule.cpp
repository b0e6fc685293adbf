/*
 * Turns the system's power status bytes into a PowerSource, decides from it whether writing may go
 * ahead, and gives the source's name and the refusal text. A source that is not a battery always
 * allows writing. A battery allows it only with a known charge at or above kMinimumBatteryCharge.
 */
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

PowerSource PowerFromSystemStatus(std::uint8_t acLineStatus, std::uint8_t batteryFlag,
                                  std::uint8_t batteryLifePercent) {
  constexpr std::uint8_t kUnknown = 255;
  constexpr std::uint8_t kNoSystemBattery = 128;
  PowerSource power;
  // A percentage above 100, such as 255, leaves the charge empty, and a battery with an empty
  // charge is refused.
  if (batteryLifePercent <= 100) power.charge = batteryLifePercent;
  if (acLineStatus == 1) {
    power.kind = PowerSource::Kind::External;
  } else if (batteryFlag != kUnknown && (batteryFlag & kNoSystemBattery) != 0) {
    power.kind = PowerSource::Kind::NoBattery;
    power.charge.reset();
  } else if (acLineStatus == 0) {
    power.kind = PowerSource::Kind::Battery;
  } else if (batteryFlag != kUnknown) {
    // The line's state is unknown but a battery is there: it may be what runs the machine.
    power.kind = PowerSource::Kind::Battery;
  }
  return power;
}

// The length is passed to printf so that a string_view without a terminating zero prints
// correctly. The flush shows the line at once.
void SayOnStandardError(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

}  // namespace discprog
