// The power source and the sleep lock on Linux: the kernel's power supply class in sysfs, and a
// systemd-logind inhibitor lock taken over the system bus.
#pragma once

#include <string>

#include "ui/host.h"

namespace discprog {

// Reads the supplies under root (normally "/sys/class/power_supply"): a Mains or USB supply that
// is online is external power; else the batteries (system batteries only: a mouse's or a
// headset's battery has the scope "Device") give the charge, their mean capacity, and a battery
// that charges is on external power too. A root that cannot be read is Unknown; one that lists
// no battery and no online supply is NoBattery.
PowerSource ReadPowerSupplies(const std::string& root);

// The inhibitor lock of one cycle: sleep, shutdown, idle and the lid, hibernate and suspend keys,
// mode block, held by the descriptor that logind hands out. libsystemd is loaded when the first
// lock is asked for (the updater itself needs only the C library), from a system library
// directory and only when root alone may change the file.
class LogindSleepLock {
 public:
  LogindSleepLock() = default;
  ~LogindSleepLock();
  LogindSleepLock(const LogindSleepLock&) = delete;
  LogindSleepLock& operator=(const LogindSleepLock&) = delete;

  // Takes the lock; false with the reason in why when there is no bus, no logind or no library.
  bool Take(std::string& why);
  // Closes the descriptor, which ends the lock.
  void Release();
  int descriptor() const { return fd_; }

 private:
  int fd_ = -1;
};

// The lock's arguments, as logind receives them.
inline constexpr char kInhibitWhat[] =
    "sleep:shutdown:idle:handle-lid-switch:handle-suspend-key:handle-hibernate-key";
inline constexpr char kInhibitWho[] = "discprog";
inline constexpr char kInhibitWhy[] = "Updating drive firmware";
inline constexpr char kInhibitMode[] = "block";

}  // namespace discprog
