// A whole updater in the test's process: the main window over recording fakes of the
// application, view and host, and the drive layer talking to simulated drives through an
// in-process ASPI port (the pass-through search finds no drive). Every SCSI command the
// drives receive is recorded with its CDB, length and a CRC of the data sent.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drive/aspi_srb.h"
#include "drive/command.h"
#include "package/demo_image.h"
#include "package/layout.h"
#include "package/package.h"
#include "sim/aspi_sim.h"
#include "sim/description.h"
#include "sim/sim_bytes.h"
#include "tests/fakes.h"
#include "ui/main_window.h"

namespace discprog::testing {

using Json = nlohmann::json;

// One SCSI command as a simulated drive received it.
struct SentCommand {
  std::uint8_t adapter = 0;
  std::uint8_t target = 0;
  std::array<std::uint8_t, 12> cdb{};
  std::uint32_t length = 0;
  std::uint8_t flags = 0;
  std::uint32_t crc = 0;  // of the data sent, for data-out commands
  std::uint8_t status = 0;

  std::uint8_t opcode() const { return cdb[0]; }
  bool IsWriteBuffer() const { return cdb[0] == 0x3B; }
  std::string Cdb() const { return sim::HexBytes(cdb); }
};

// The simulated drives behind an in-process ASPI library.
class SimAspiPort final : public AspiLibraryPort {
 public:
  static constexpr ModuleHandle kModule = 0x5157;
  // Far more SCSI commands than any whole run sends (a two-minute readiness wait of the fake
  // clock is about 12,000).
  static constexpr std::size_t kCommandLimit = 1'000'000;

  explicit SimAspiPort(const Json& description)
      : simulator_(std::make_unique<sim::AspiSimulator>(sim::ParseDescription(description.dump(), "."),
                                                        false)) {}

  ModuleHandle Load(const std::string& path) override {
    loadedPaths.push_back(path);
    ++loads;
    return kModule;
  }
  bool TakeEntryPoints(ModuleHandle) override { return true; }
  std::uint32_t GetASPI32SupportInfo() override { return simulator_->SupportInfo(); }
  std::uint32_t SendASPI32Command(void* srb) override {
    auto* header = static_cast<aspi::SRB_Header*>(srb);
    if (header->SRB_Cmd != aspi::SC_EXEC_SCSI_CMD) return simulator_->Send(srb);
    // A run that keeps asking (a wait that never gives up) ends the test here, before it runs
    // for minutes and fills the memory with its record.
    if (commands.size() >= kCommandLimit) {
      std::fprintf(stderr, "the simulated drives answered %zu SCSI commands: the run does not end\n",
                   commands.size());
      std::abort();
    }
    auto* exec = static_cast<aspi::SRB_ExecSCSICmd*>(srb);
    SentCommand sent;
    sent.adapter = exec->SRB_HaId;
    sent.target = exec->SRB_Target;
    std::copy_n(exec->CDBByte, sent.cdb.size(), sent.cdb.begin());
    sent.length = exec->SRB_BufLen;
    sent.flags = exec->SRB_Flags;
    if ((exec->SRB_Flags & aspi::SRB_DIR_OUT) != 0 && exec->SRB_BufPointer != nullptr) {
      sent.crc = sim::Crc32({exec->SRB_BufPointer, exec->SRB_BufLen});
    }
    const std::uint32_t result = simulator_->Send(srb);
    sent.status = exec->SRB_Status;
    commands.push_back(sent);
    if (onCommand) onCommand(sent);
    return result;
  }
  void Release(ModuleHandle) override { ++releases; }

  const std::vector<sim::DriveModel>& drives() const { return simulator_->drives(); }
  std::vector<SentCommand> WriteBuffers() const {
    std::vector<SentCommand> writes;
    std::copy_if(commands.begin(), commands.end(), std::back_inserter(writes),
                 [](const SentCommand& c) { return c.IsWriteBuffer(); });
    return writes;
  }

  std::vector<SentCommand> commands;
  // Called after every SCSI command, e.g. to raise a stop request at a chosen point.
  std::function<void(const SentCommand&)> onCommand;
  std::vector<std::string> loadedPaths;
  int loads = 0;
  int releases = 0;

 private:
  std::unique_ptr<sim::AspiSimulator> simulator_;
};

class NoPassThroughDrives final : public PassThroughPort {
 public:
  DeviceHandle Open(std::uint8_t) override { return kNoDevice; }
  bool Execute(DeviceHandle, SptiBlock&) override { return false; }
  void Close(DeviceHandle) override {}
};

class CurrentDirectorySystem final : public SystemInfoPort {
 public:
  SystemVersion Version() override { return version; }
  SystemVersion version{5, 1};  // 4.0: the library comes from the system directory
  std::string SystemDirectory() override { return "C:\\WINDOWS\\SYSTEM"; }
  std::string CurrentDirectoryLibrary() override { return ".\\wnaspi32.dll"; }
};

// A simulated drive of the description format, with the default package's model.
inline Json SimDrive(int target, const std::string& revision = "1.00") {
  return Json{{"adapter", 0}, {"target", target}, {"revision", revision}, {"model", "FKY-485-"},
              {"product", "DVD-RW FKY485"}, {"unitAttentionAfterSave", 2}};
}

// The drive with the given description fields changed or added.
inline Json With(Json drive, const Json& fields) {
  for (const auto& [k, v] : fields.items()) drive[k] = v;
  return drive;
}

// The package's drive, qualifying only through the pairs of its vendor INQUIRY: its answer
// leaves three byte/complement pairs at bytes 36-41 of the buffer.
inline Json PairedDrive(int target, const std::string& revision = "1.00") {
  return With(SimDrive(target, revision),
              {{"read0F00", {false, false}}, {"idC0", "5A A5 3C C3 96 69"}});
}

// Another maker's optical drive: no vendor read, no identity pairs; its revision is below the
// package's, so no version question protects it.
inline Json OtherMaker(int target, const Json& fields = Json::object()) {
  return With(Json{{"adapter", 0}, {"target", target}, {"vendor", "OTHERCO"},
                   {"product", "BD-ROM XJ-7"}, {"revision", "0.90"}, {"model", "XJ-7000-"},
                   {"read0F00", {false, false}}},
              fields);
}

// A drive description as the replacement of another drive (it answers at that drive's address).
inline Json Replacement(Json drive) {
  drive.erase("adapter");
  drive.erase("target");
  return drive;
}

inline Json Drives(std::vector<Json> drives) {
  Json description{{"drives", Json::array()}};
  for (auto& drive : drives) description["drives"].push_back(std::move(drive));
  return description;
}

// A package block in memory: the package information and the store's content.
struct TestBlock {
  std::unique_ptr<EmbeddedBlock> block = std::make_unique<EmbeddedBlock>();
  TestBlock(const PackageInfo& info, const std::vector<std::uint8_t>& store) {
    std::memset(block.get(), 0, sizeof(EmbeddedBlock));
    std::memcpy(block->firmwareStore, store.data(), std::min(store.size(), kStoreSize));
    WritePackageInfo(info, std::span<std::uint8_t, kPackageInfoSize>(block->packageInfo));
    std::memcpy(block->packageMarker, kPackageMarkerText, sizeof kPackageMarkerText);
  }
};

// The updater around the simulated drives. Nothing runs until Start().
struct Program {
  Program(const Json& description, const PackageInfo& info = ShippedPackageInfo(),
          const std::vector<std::uint8_t>& store = MakeDemoImage())
      : block(info, store), package(*block.block), aspi(description) {}

  void Start() {
    StartDriveLayer();
    form = std::make_unique<TForm1>(app, view, host, package, *command, shell);
  }
  // The drive layer alone, for tests of what lies below the window.
  void StartDriveLayer() {
    command = std::make_unique<Command>(CommandPorts{passThrough, aspi, system, clock}, package.values);
  }
  const FormState& state() const { return form->State(); }
  const sim::DriveModel& drive(std::size_t k) const { return aspi.drives().at(k); }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : app.boxes) texts.push_back(box.text);
    return texts;
  }

  FakeApplication app;
  RecordingView view;
  FakeHost host;
  ShellState shell;
  TestBlock block;
  Package package;
  NoPassThroughDrives passThrough;
  SimAspiPort aspi;
  CurrentDirectorySystem system;
  SteadyWaitClock clock;
  std::unique_ptr<Command> command;
  std::unique_ptr<TForm1> form;
};

}  // namespace discprog::testing
