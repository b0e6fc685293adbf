// What stands around a drive's write cycle, through the window and the procedure against
// simulated drives: the power source read before the run's first write (a low battery writes
// nothing), the drive held exclusively for its cycle (a drive that another program uses is not
// written), and the sleep lock held from the first write to the cycle's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/program_fixture.h"
#include "update/run_report.h"

namespace discprog {
namespace {

using testing::Drives;
using testing::Json;
using testing::Program;
using testing::SentCommand;
using testing::SimDrive;

// The simulated drives reached through the pass-through port: slot k is the drive at target k.
// An exclusive open of a slot in inUse fails, as a mounted drive's does; every call is traced,
// with the handle each WRITE BUFFER went through.
class SimPassThrough final : public PassThroughPort {
 public:
  // Holds references to the simulated ASPI port and to the trace, so both must outlive this
  // object.
  SimPassThrough(testing::SimAspiPort& aspi, std::vector<std::string>& trace) : aspi_(aspi), trace_(trace) {}

  // Exclusive handles are offset by 200, so Execute and CloseExclusive can tell them from plain
  // handles and get the slot back: holding slot 1 gives handle 201.
  static constexpr DeviceHandle kExclusiveBase = 200;

  // A plain open returns the slot itself as the handle, and inUse does not affect it.
  DeviceHandle Open(std::uint8_t slot) override {
    if (!Present(slot)) return kNoDevice;
    return slot;
  }
  DeviceHandle OpenExclusive(std::uint8_t slot) override {
    // A slot that is absent or in use is refused and traced as "hold k refused".
    if (!Present(slot) || inUse.count(slot) != 0) {
      trace_.push_back("hold " + std::to_string(slot) + " refused");
      return kNoDevice;
    }
    trace_.push_back("hold " + std::to_string(slot));
    return kExclusiveBase + slot;
  }
  void CloseExclusive(DeviceHandle device) override {
    // Recovers the slot from the handle, so handle 201 is traced as "release 1".
    trace_.push_back("release " + std::to_string(device - kExclusiveBase));
  }
  // Turns the pass-through block into an ASPI SRB for the simulated drives, then copies the target
  // status and sense back into the block.
  bool Execute(DeviceHandle device, SptiBlock& block) override {
    aspi::SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
    // Both handle kinds map back to a target: 201 and 1 both reach target 1.
    srb.SRB_Target = static_cast<std::uint8_t>(device >= kExclusiveBase ? device - kExclusiveBase : device);
    // No transfer means no direction flag; otherwise DataIn chooses in or out.
    srb.SRB_Flags = block.DataTransferLength == 0 ? 0
                    : block.DataIn == kSptiDataIn ? aspi::SRB_DIR_IN
                                                  : aspi::SRB_DIR_OUT;
    srb.SRB_BufLen = block.DataTransferLength;
    srb.SRB_BufPointer = block.DataBuffer;
    // The sense length is capped both by the block's buffer and by SENSE_LEN.
    srb.SRB_SenseLen = static_cast<std::uint8_t>(std::min<std::size_t>(block.SenseInfo.size(), aspi::SENSE_LEN));
    srb.SRB_CDBLen = block.CdbLength;
    // Twelve CDB bytes are copied whatever CdbLength is.
    std::copy_n(block.Cdb.begin(), 12, srb.CDBByte);
    // Only WRITE BUFFER is traced, together with its handle, so a test can see whether each write
    // went through the exclusive handle.
    if (block.Cdb[0] == 0x3B) trace_.push_back("WRITE BUFFER via " + std::to_string(device));
    aspi_.SendASPI32Command(&srb);
    block.ScsiStatus = srb.SRB_TargStat;
    std::copy_n(srb.SenseArea, std::min<std::size_t>(block.SenseInfo.size(), aspi::SENSE_LEN),
                block.SenseInfo.begin());
    // A call with a nonzero target status also counts as executed, so a check condition reaches
    // the caller as status and sense.
    return srb.SRB_Status == aspi::SS_COMP || srb.SRB_TargStat != 0;
  }
  void Close(DeviceHandle) override {}

  // Slots an exclusive open refuses; a test sets them before Run.
  std::set<std::uint8_t> inUse;

 private:
  // A slot is present when a simulated drive has that target.
  bool Present(std::uint8_t slot) const {
    return std::any_of(aspi_.drives().begin(), aspi_.drives().end(),
                       [&](const sim::DriveModel& d) { return d.config().target == slot; });
  }
  testing::SimAspiPort& aspi_;
  std::vector<std::string>& trace_;
};

// The updater with its drives behind the pass-through port.
struct HeldProgram {
  // trace and p are declared before passThrough, so both exist when it is built; the host writes
  // its own events into the same trace.
  explicit HeldProgram(const Json& description) : p(description), passThrough(p.aspi, trace) {
    p.host.trace = &trace;
  }
  // Follows what RunAspi does, but builds the command over SimPassThrough, so discovery and the
  // writes go through its handles.
  void Run(bool silent, bool check = false) {
    p.shell.silentMode = silent ? 1 : 0;
    p.shell.hideMainForm = 1;
    p.shell.checkOnly = check ? 1 : 0;
    p.command = std::make_unique<Command>(CommandPorts{passThrough, p.aspi, p.system, p.clock}, p.package.values);
    p.form = std::make_unique<TForm1>(p.app, p.view, p.host, p.package, *p.command, p.shell);
    // RunHidden runs only if building the window has not already ended the program.
    if (!p.app.terminated) p.form->RunHidden();
  }
  std::vector<std::string> trace;
  Program p;
  SimPassThrough passThrough;
};

// Counts the WRITE BUFFERs in the ASPI command log for one target, whichever port sent them.
std::uint32_t WriteBuffersTo(const Program& p, int target) {
  return static_cast<std::uint32_t>(std::count_if(p.aspi.commands.begin(), p.aspi.commands.end(),
                                                  [&](const SentCommand& c) {
                                                    return c.IsWriteBuffer() && c.target == target;
                                                  }));
}

// The ASPI-only counterpart of HeldProgram::Run.
void RunAspi(Program& p, bool silent, bool check = false) {
  p.shell.silentMode = silent ? 1 : 0;
  p.shell.hideMainForm = 1;
  p.shell.checkOnly = check ? 1 : 0;
  p.Start();
  if (!p.app.terminated) p.form->RunHidden();
}

// --- power ---

TEST(Power, TheRuleOverEverySource) {
  using Kind = PowerSource::Kind;
  // 25 % is the lowest battery charge that writes; 24 % and a battery with no charge reading do
  // not, while the other sources write whatever their charge.
  const struct {
    PowerSource power;
    bool writes;
    const char* source;
  } cases[] = {
      {{Kind::External, 5}, true, "external"},
      {{Kind::External, std::nullopt}, true, "external"},
      {{Kind::NoBattery, std::nullopt}, true, "none"},
      {{Kind::Unknown, std::nullopt}, true, "unknown"},
      {{Kind::Battery, 100}, true, "battery"},
      {{Kind::Battery, 25}, true, "battery"},
      {{Kind::Battery, 24}, false, "battery"},
      {{Kind::Battery, 12}, false, "battery"},
      {{Kind::Battery, 0}, false, "battery"},
      {{Kind::Battery, std::nullopt}, false, "battery"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + (c.power.charge ? std::to_string(*c.power.charge) : "?"));
    EXPECT_EQ(PowerAllowsWriting(c.power), c.writes);
    EXPECT_STREQ(PowerSourceName(c.power.kind), c.source);
  }
  // The refusal text carries the charge, 12 here.
  EXPECT_EQ(PowerRefusalText({Kind::Battery, 12}), "on battery at 12 %: connect the power supply");
}

TEST(Power, WindowsSystemPowerStatus) {
  using Kind = PowerSource::Kind;
  // The three inputs are the line status, the battery flag and the charge percent: a flag of 128
  // gives NoBattery when the line is 0 or 255, and a percent of 255 gives no charge.
  const struct {
    std::uint8_t ac, flag, percent;
    Kind kind;
    std::optional<int> charge;
  } cases[] = {
      {1, 8, 40, Kind::External, 40},        // charging
      {1, 128, 255, Kind::External, std::nullopt},  // a desktop that says it is on mains
      {0, 2, 12, Kind::Battery, 12},         // low
      {0, 0, 25, Kind::Battery, 25},
      {0, 4, 255, Kind::Battery, std::nullopt},
      {255, 128, 255, Kind::NoBattery, std::nullopt},
      {0, 128, 255, Kind::NoBattery, std::nullopt},
      {255, 1, 80, Kind::Battery, 80},       // the line unknown, a battery there
      {255, 255, 255, Kind::Unknown, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ac) + "/" + std::to_string(c.flag) + "/" + std::to_string(c.percent));
    const PowerSource power = PowerFromSystemStatus(c.ac, c.flag, c.percent);
    // The kinds are compared as ints so that a mismatch prints readably.
    EXPECT_EQ(static_cast<int>(power.kind), static_cast<int>(c.kind));
    EXPECT_EQ(power.charge, c.charge);
  }
}

TEST(Power, ALowBatteryWritesNoDriveAndEndsWithFive) {
  using Kind = PowerSource::Kind;
  const struct {
    PowerSource power;
    bool silent;
    bool check;
    bool writes;
  } cases[] = {
      {{Kind::Battery, 12}, true, false, false},   {{Kind::Battery, 12}, false, false, false},
      {{Kind::Battery, 24}, true, true, false},    {{Kind::Battery, 25}, true, false, true},
      {{Kind::External, 3}, true, false, true},    {{Kind::Unknown, std::nullopt}, true, false, true},
      {{Kind::NoBattery, std::nullopt}, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(PowerSourceName(c.power.kind)) + " " +
                 std::to_string(c.power.charge.value_or(-1)) + (c.silent ? " silent" : " by hand") +
                 (c.check ? " check" : ""));
    // Two drives at 1.00, so a run that writes leaves both updated.
    Program p(Drives({SimDrive(1, "1.00"), SimDrive(2, "1.00")}));
    p.host.power = c.power;
    // Answers handed to the boxes a run by hand shows, in order.
    if (!c.silent) p.app.answers = {BoxResult::Yes, BoxResult::Yes, BoxResult::No};
    RunAspi(p, c.silent, c.check);
    // With compatible drives, the power reading is recorded in every case, whether or not it
    // allows writing.
    ASSERT_TRUE(p.shell.record.power);
    EXPECT_EQ(p.shell.record.power->writes, c.writes);
    EXPECT_EQ(p.shell.record.power->charge, c.power.charge);
    const std::string json = RunRecordJson(p.shell.record);
    // An unknown source is reported under "power"; the other kinds are reported under "source".
    if (c.power.kind == Kind::Unknown) {
      EXPECT_NE(json.find("\"power\": \"unknown\""), std::string::npos);
    } else {
      EXPECT_NE(json.find(std::string("\"source\": \"") + PowerSourceName(c.power.kind) + "\""),
                std::string::npos);
    }
    if (c.writes) {
      EXPECT_EQ(p.shell.ErrorLevel, 0);
      for (const DriveRecord& d : p.shell.record.drives) {
        EXPECT_EQ(d.outcome, c.check ? DriveOutcome::WouldUpdate : DriveOutcome::Updated);
      }
      continue;
    }
    // Each unreached drive gets the same reason, for example "on battery at 12 %: connect the
    // power supply".
    const std::string reason =
        "on battery at " + std::to_string(*c.power.charge) + " %: connect the power supply";
    EXPECT_EQ(p.shell.ErrorLevel, 5);
    // No WRITE BUFFER reached either drive.
    EXPECT_EQ(WriteBuffersTo(p, 1) + WriteBuffersTo(p, 2), 0u);
    for (const DriveRecord& d : p.shell.record.drives) {
      EXPECT_EQ(d.outcome, DriveOutcome::NotReached);
      EXPECT_EQ(d.reason, reason);
    }
    // By hand a box says it; a silent run has no box.
    const auto boxes = p.BoxTexts();
    EXPECT_EQ(boxes.size(), c.silent ? 0u : 1u);
    if (!c.silent && !boxes.empty()) {
      EXPECT_NE(boxes[0].find("connect the power supply"), std::string::npos);
    }
  }
}

TEST(Power, NotReadWhenNoDriveIsCompatible) {
  // A drive from another maker is not compatible, so the power is not read even at 3 %, and the
  // run ends with 0.
  Program p(Drives({testing::OtherMaker(1)}));
  p.host.power = {PowerSource::Kind::Battery, 3};
  RunAspi(p, true);
  EXPECT_EQ(p.shell.ErrorLevel, 0);
  EXPECT_FALSE(p.shell.record.power);
}

// --- the exclusive hold and the sleep lock ---

TEST(ExclusiveHold, EveryWriteGoesThroughTheHeldDeviceInsideTheSleepLock) {
  HeldProgram h(Drives({SimDrive(1, "1.00")}));
  h.Run(true);
  EXPECT_EQ(h.p.shell.ErrorLevel, 0);
  const auto& t = h.trace;
  // The order is checked on positions in the trace: the hold and the lock come before the first
  // write.
  const auto hold = std::find(t.begin(), t.end(), "hold 1");
  const auto lock = std::find(t.begin(), t.end(), "sleep lock");
  const auto firstWrite = std::find_if(t.begin(), t.end(), [](const std::string& e) { return e.rfind("WRITE", 0) == 0; });
  const auto release = std::find(t.begin(), t.end(), "release 1");
  const auto unlock = std::find(t.begin(), t.end(), "sleep release");
  ASSERT_NE(firstWrite, t.end());
  EXPECT_LT(hold, firstWrite);
  EXPECT_LT(lock, firstWrite);
  ASSERT_NE(release, t.end());
  ASSERT_NE(unlock, t.end());
  for (auto e = t.begin(); e != t.end(); ++e) {
    if (e->rfind("WRITE", 0) != 0) continue;
    // 201 is the exclusive base plus slot 1.
    EXPECT_EQ(*e, "WRITE BUFFER via 201");
    EXPECT_LT(e, release);
    EXPECT_LT(e, unlock);
  }
  // The sleep lock count is back to 0 once the cycle ends.
  EXPECT_EQ(h.p.host.sleepLocksHeld, 0);
  EXPECT_EQ(h.p.shell.record.drives.at(0).exclusive, "held");
  EXPECT_EQ(h.p.shell.record.sleepLock, "held");
  EXPECT_EQ(h.p.drive(0).revision(), "1.01");
}

TEST(ExclusiveHold, ADriveInUseIsNotWrittenAndTheRunEndsWithFive) {
  // Both update and check runs refuse the drive in use and end with 5.
  for (const bool check : {false, true}) {
    SCOPED_TRACE(check ? "check" : "update");
    HeldProgram h(Drives({SimDrive(1, "1.00")}));
    h.passThrough.inUse = {1};
    h.Run(true, check);
    EXPECT_EQ(h.p.shell.ErrorLevel, 5);
    EXPECT_EQ(WriteBuffersTo(h.p, 1), 0u);
    // The revision is unchanged because nothing was written.
    EXPECT_EQ(h.p.drive(0).revision(), "1.00");
    const DriveRecord& d = h.p.shell.record.drives.at(0);
    EXPECT_EQ(d.outcome, DriveOutcome::NotReached);
    EXPECT_EQ(d.reason, "in use by another program (mounted, or opened exclusively)");
    EXPECT_EQ(d.exclusive, "inUse");
    // Neither the sleep lock nor the shutdown hold outlives the refused cycle.
    EXPECT_EQ(h.p.host.sleepLocksHeld, 0);
    EXPECT_TRUE(h.p.app.shutdownHolds.empty() || !h.p.app.shutdownHolds.back());
  }
}

TEST(Check, TellsThePowerTheSleepLockAndEachDriveInUse) {
  HeldProgram h(Drives({SimDrive(1, "1.00"), SimDrive(2, "1.00")}));
  h.passThrough.inUse = {2};
  // 40 % on battery allows writing, so only the in-use drive stops the run.
  h.p.host.power = {PowerSource::Kind::Battery, 40};
  h.p.host.sleepLockRefusal = "no system bus";
  h.Run(true, true);
  EXPECT_EQ(h.p.shell.ErrorLevel, 5);
  // Drive 1 would update while drive 2 is NotReached, so a check run also ends with 5.
  EXPECT_EQ(h.p.shell.record.drives.at(0).outcome, DriveOutcome::WouldUpdate);
  EXPECT_EQ(h.p.shell.record.drives.at(1).outcome, DriveOutcome::NotReached);
  EXPECT_EQ(h.p.shell.record.drives.at(1).exclusive, "inUse");
  EXPECT_EQ(BeforeWriteLines(h.p.shell.record),
            (std::vector<std::string>{"Power: battery at 40 %: drives would be written",
                                      "Sleep lock: none (no system bus)"}));
  EXPECT_EQ(WriteBuffersTo(h.p, 1) + WriteBuffersTo(h.p, 2), 0u);
}

TEST(ExclusiveHold, NoSleepLockTheRunGoesOnAndTheReportSaysWhy) {
  HeldProgram h(Drives({SimDrive(1, "1.00")}));
  // A refused sleep lock does not stop the run: the drive is still updated and the refusal is
  // recorded as the lock's state.
  h.p.host.sleepLockRefusal = "no system bus";
  h.Run(true);
  EXPECT_EQ(h.p.shell.ErrorLevel, 0);
  EXPECT_EQ(h.p.drive(0).revision(), "1.01");
  EXPECT_EQ(h.p.shell.record.sleepLock, "no system bus");
  EXPECT_NE(RunRecordJson(h.p.shell.record).find("\"sleepLock\": \"no system bus\""), std::string::npos);
}

TEST(ExclusiveHold, AnAspiDriveHasNoHoldAndIsWritten) {
  // Over ASPI alone there is no exclusive hold to take, and the drive is still written with exit
  // code 0.
  Program p(Drives({SimDrive(1, "1.00")}));
  RunAspi(p, true);
  EXPECT_EQ(p.shell.ErrorLevel, 0);
  EXPECT_EQ(p.shell.record.drives.at(0).exclusive, "notAvailable");
}

}  // namespace
}  // namespace discprog
