// A hostile drive: every answer the updater gets (whether the call went through, the SCSI
// status, the sense bytes, the data bytes) comes from the input, through the whole discovery and
// an unattended update of a package of each model family. The updater must not crash, read or
// write outside a buffer, or go on for ever: a run ends within a bounded number of commands.
//
// Input: byte 0 picks the package (family, raw image or record package, identification bytes,
// eject, package flags, /y), byte 1 the number of drives (0 to 4), the next 128 bytes are the
// drive's usual answer; the rest is consumed command by command: a control byte (bit 0: the call
// went through, bit 1: CHECK CONDITION, bit 2: data of its own), for CHECK CONDITION the sense
// key byte, for data in with data of its own a length byte and that many bytes, else the usual
// answer. When the input runs out every call fails.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "drive/command.h"
#include "package/demo_image.h"
#include "package/families.h"
#include "package/layout.h"
#include "package/lh4/encoder.h"
#include "package/package.h"
#include "tests/fakes.h"
#include "tools/record_builder.h"
#include "ui/main_window.h"

namespace {

using namespace discprog;

// More than the longest honest run (four drives of family D, each waiting two minutes of
// UNIT ATTENTION at the host clock's 10 ms a reading) can take.
constexpr std::uint64_t kCommandLimit = 200'000;

class Input {
 public:
  explicit Input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool empty() const { return at_ >= bytes_.size(); }
  std::uint8_t Next() { return empty() ? 0 : bytes_[at_++]; }
  std::span<const std::uint8_t> Take(std::size_t n) {
    n = std::min(n, bytes_.size() - at_);
    const auto taken = bytes_.subspan(at_, n);
    at_ += n;
    return taken;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

class HostileDrives final : public PassThroughPort {
 public:
  HostileDrives(Input& input, std::uint8_t drives, std::span<const std::uint8_t> usual)
      : input_(input), drives_(drives), usual_(usual) {}
  DeviceHandle Open(std::uint8_t slot) override { return slot < drives_ ? DeviceHandle{10 + slot} : kNoDevice; }
  bool Execute(DeviceHandle, SptiBlock& block) override {
    if (++commands_ > kCommandLimit) __builtin_trap();  // the updater does not end
    if (block.DataTransferLength > kDataBufferSize) __builtin_trap();  // past the data buffer
    if (input_.empty()) return false;
    const std::uint8_t control = input_.Next();
    if ((control & 1) == 0) return false;
    block.ScsiStatus = (control & 2) != 0 ? 2 : 0;
    if (block.ScsiStatus != 0) {
      block.SenseInfo[2] = input_.Next();
      return true;
    }
    if (block.DataIn == kSptiDataIn) {
      const auto data = (control & 4) != 0 ? input_.Take(input_.Next()) : usual_;
      std::memcpy(block.DataBuffer, data.data(), std::min<std::size_t>(data.size(), block.DataTransferLength));
    }
    return true;
  }
  void Close(DeviceHandle) override {}

 private:
  Input& input_;
  std::uint8_t drives_;
  std::span<const std::uint8_t> usual_;
  std::uint64_t commands_ = 0;
};

class NoAspi final : public AspiLibraryPort {
 public:
  ModuleHandle Load(const std::string&) override { return 0; }
  bool TakeEntryPoints(ModuleHandle) override { return false; }
  std::uint32_t GetASPI32SupportInfo() override { return 0; }
  std::uint32_t SendASPI32Command(void*) override { return 0; }
  void Release(ModuleHandle) override {}
};

class FixedSystem final : public SystemInfoPort {
 public:
  SystemVersion Version() override { return {5, 1}; }
  std::string SystemDirectory() override { return "C:\\WINDOWS\\SYSTEM"; }
  std::string CurrentDirectoryLibrary() override { return ".\\wnaspi32.dll"; }
};

// One package per family and kind, built once; each run resets what a run changes.
struct FuzzPackage {
  std::unique_ptr<EmbeddedBlock> block = std::make_unique<EmbeddedBlock>();
  std::unique_ptr<Package> package;
  std::size_t unpackedSize = 0;  // the largest record's: no unpack writes past it
};

FuzzPackage& PackageFor(std::uint8_t choice) {
  static std::array<std::unique_ptr<FuzzPackage>, 14> packages;
  const std::size_t family = choice % 7;
  const bool records = (choice & 0x08) != 0 && ModelFamilies()[family].recordImage;
  auto& slot = packages[family * 2 + (records ? 1 : 0)];
  if (!slot) {
    slot = std::make_unique<FuzzPackage>();
    EmbeddedBlock& block = *slot->block;
    std::memset(&block, 0, sizeof block);
    PackageInfo info = ShippedPackageInfo();
    SetTextField(info.targetModel, ModelFamilies()[family].models[0]);
    const auto image = MakeDemoImage();
    if (records) {
      // A stored record and a compressed one, for two selection keys.
      auto store = tool::MakeRecord({0x5A, 0x3C, 0x96}, image, image, true, "1.02");
      const std::vector<std::uint8_t> small(image.begin(), image.begin() + 0x4000);
      const auto second = tool::MakeRecord({0x01, 0x02, 0x03}, small, lh4::Encode(small), false, "1.03");
      store.insert(store.end(), second.begin(), second.end());
      std::memcpy(block.firmwareStore, store.data(), store.size());
      info.imageSize = static_cast<std::uint32_t>(store.size());
      slot->unpackedSize = std::max(image.size(), small.size());
    } else {
      std::memcpy(block.firmwareStore, image.data(), image.size());
    }
    WritePackageInfo(info, std::span<std::uint8_t, kPackageInfoSize>(block.packageInfo));
    std::memcpy(block.packageMarker, kPackageMarkerText, sizeof kPackageMarkerText);
    slot->package = std::make_unique<Package>(block);
  }
  Package& package = *slot->package;
  package.values = RunTimeValues{};
  package.walk = RecordWalk(package.store);
  // What the run before unpacked must not reach this run.
  std::fill_n(package.unpackBuffer.begin(), std::min(slot->unpackedSize, package.unpackBuffer.size()), std::uint8_t{0});
  // The option bits of the choice.
  package.info.defaultWriteId = (choice >> 4) & 1;
  package.info.defaultEjectFirst = (choice >> 5) & 1;
  package.info.packageFlags = static_cast<std::uint8_t>((choice >> 6) & 3);
  return *slot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kUsualAnswer = 128;
  if (size < 2 + kUsualAnswer) return 0;
  Input input({data, size});
  const std::uint8_t choice = input.Next();
  const auto drives = static_cast<std::uint8_t>(input.Next() % 5);
  const auto usual = input.Take(kUsualAnswer);
  Package& package = *PackageFor(choice).package;

  discprog::testing::FakeApplication app;
  discprog::testing::RecordingView view;
  discprog::testing::FakeHost host;
  ShellState shell;
  shell.silentMode = 1;
  shell.hideMainForm = 1;
  shell.forceYes = (choice & 0x80) != 0 ? 1 : 0;
  HostileDrives passThrough(input, drives, usual);
  NoAspi aspi;
  FixedSystem system;
  SteadyWaitClock clock;
  Command command(CommandPorts{passThrough, aspi, system, clock}, package.values);
  TForm1 form(app, view, host, package, command, shell);
  if (!app.terminated) form.RunHidden();
  if (!app.terminated) __builtin_trap();  // an unattended run always ends
  return 0;
}
