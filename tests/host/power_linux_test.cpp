// The power source from a tree laid out as the kernel's power supply class: mains and USB
// supplies, system batteries and a peripheral's battery, in the combinations laptops, desktops
// and docked machines show.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/power_linux.h"

namespace discprog {
namespace {

namespace fs = std::filesystem;

using Supply = std::map<std::string, std::string>;  // attribute -> content (with its line end)

// One layout under test. Each supply is a directory of attribute files, and kind and charge are
// what ReadPowerSupplies must give for it. An empty charge means no charge can be told.
struct Case {
  std::string name;
  std::map<std::string, Supply> supplies;
  PowerSource::Kind kind;
  std::optional<int> charge;
};

// Builds one directory per supply under a fresh mkdtemp root, with one file per attribute holding
// its text as given, line end included. The caller removes the root.
fs::path MakeTree(const std::map<std::string, Supply>& supplies) {
  char pattern[] = "/tmp/discprog-power-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  for (const auto& [name, attributes] : supplies) {
    fs::create_directories(root / name);
    for (const auto& [attribute, text] : attributes) std::ofstream(root / name / attribute) << text;
  }
  return root;
}

TEST(PowerSupplies, TheSourceAndTheChargeOfEachLayout) {
  using Kind = PowerSource::Kind;
  const Supply mainsOn{{"type", "Mains\n"}, {"online", "1\n"}};
  const Supply mainsOff{{"type", "Mains\n"}, {"online", "0\n"}};
  // A system battery: present is 1 and there is no scope attribute. Only capacity and status vary.
  const auto battery = [](const std::string& capacity, const std::string& status) {
    return Supply{{"type", "Battery\n"}, {"capacity", capacity + "\n"}, {"status", status + "\n"},
                  {"present", "1\n"}};
  };
  // Expected: a supply of type Mains, USB or USB_C that is online, or a battery that is Charging,
  // gives External. Two batteries at 10 and 50 give their mean, (10+50)/2 = 30. A battery with
  // scope Device or present 0 does not count. A mains entry offline with no battery is NoBattery.
  // A capacity of 250 keeps the kind Battery but gives no charge.
  const std::vector<Case> cases = {
      {"laptop on mains", {{"AC", mainsOn}, {"BAT0", battery("12", "Discharging")}}, Kind::External, 12},
      {"laptop on battery", {{"AC", mainsOff}, {"BAT0", battery("12", "Discharging")}}, Kind::Battery, 12},
      {"on battery at the threshold", {{"AC", mainsOff}, {"BAT0", battery("25", "Discharging")}}, Kind::Battery, 25},
      {"two batteries: their mean", {{"AC", mainsOff}, {"BAT0", battery("10", "Discharging")},
                                     {"BAT1", battery("50", "Unknown")}}, Kind::Battery, 30},
      {"a USB-C supply", {{"ucsi-source-psy-USBC000:001", {{"type", "USB\n"}, {"online", "1\n"}}},
                          {"BAT0", battery("5", "Discharging")}}, Kind::External, 5},
      {"an older kernel's USB_C type", {{"usb", {{"type", "USB_C\n"}, {"online", "1\n"}}},
                                        {"BAT0", battery("5", "Discharging")}}, Kind::External, 5},
      {"a charging battery beside no supply entry", {{"BAT0", battery("8", "Charging")}}, Kind::External, 8},
      {"a desktop with no supplies", {}, Kind::NoBattery, std::nullopt},
      {"a desktop with a mains entry offline", {{"AC", mainsOff}}, Kind::NoBattery, std::nullopt},
      {"a mouse's battery is not the system's",
       {{"hidpp_battery_0", {{"type", "Battery\n"}, {"scope", "Device\n"}, {"capacity", "5\n"},
                             {"status", "Discharging\n"}}}},
       Kind::NoBattery, std::nullopt},
      {"an empty bay", {{"AC", mainsOff}, {"BAT0", battery("60", "Discharging")},
                        {"BAT1", {{"type", "Battery\n"}, {"present", "0\n"}}}}, Kind::Battery, 60},
      {"a battery without a readable capacity", {{"AC", mainsOff}, {"BAT0", {{"type", "Battery\n"},
                                                  {"status", "Discharging\n"}}}}, Kind::Battery, std::nullopt},
      {"a capacity out of range", {{"BAT0", battery("250", "Discharging")}}, Kind::Battery, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each layout gets its own tree, removed again at the end of the loop body, so supplies of one
    // case never show in the next.
    const fs::path root = MakeTree(c.supplies);
    const PowerSource power = ReadPowerSupplies(root.string());
    EXPECT_EQ(static_cast<int>(power.kind), static_cast<int>(c.kind));
    EXPECT_EQ(power.charge, c.charge);
    fs::remove_all(root);
  }
}

// A missing tree is Unknown with no charge. This is kept apart from NoBattery, which needs a tree
// that was read and held no system battery.
TEST(PowerSupplies, NoTreeIsUnknown) {
  const PowerSource power = ReadPowerSupplies("/nonexistent/power_supply");
  EXPECT_EQ(static_cast<int>(power.kind), static_cast<int>(PowerSource::Kind::Unknown));
  EXPECT_FALSE(power.charge);
}

}  // namespace
}  // namespace discprog
