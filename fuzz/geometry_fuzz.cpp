// Hostile package geometry through the whole transfer: the input sets the image base, the image
// size, the chunk size, the Udata offset, the package flags, the model (and with it the family),
// the identification-bytes option and the package kind (raw image or records) of an otherwise
// valid package, and runs discovery and an unattended update against one honest drive.
//
// What it checks:
// - No read outside the store or the unpack buffer: the store is a heap block of exactly the
//   store's size and the unpack buffer is one of its own, so AddressSanitizer stops the first
//   read past either end. (A read inside the store but past the image size is not a fault: the
//   families send fixed regions of the store.)
// - Every WRITE BUFFER and vendor write sends from the command's data buffer and no more than it
//   holds; for a raw package, every payload of 8 bytes or more is one contiguous piece of the
//   store (the store holds a pattern in which each 4-byte word names its own position), so no
//   write sends stale buffer bytes or bytes from anywhere else.
// - A package whose geometry the updater refuses (PackageFitsTransfer) never reaches a write.
//
// Input: byte 0 the family, byte 1 the model within it, byte 2 the options (bit 0: a record
// package where the family takes one, bit 1: identification bytes, bit 2: eject first), byte 3
// the package flags, then little-endian: image base (2 bytes), image size (4), chunk size (2),
// Udata offset (4).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "drive/command.h"
#include "fuzz/fuzz_ports.h"
#include "package/demo_image.h"
#include "package/families.h"
#include "package/geometry.h"
#include "package/layout.h"
#include "package/lh4/encoder.h"
#include "package/package.h"
#include "tests/fakes.h"
#include "tools/record_builder.h"
#include "ui/main_window.h"

namespace {

using namespace discprog;

constexpr std::uint64_t kCommandLimit = 200'000;
constexpr std::size_t kHeaderLength = 16;

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "geometry_fuzz: %s\n", what);
  std::fflush(stderr);
  __builtin_trap();
}

// The store of a raw package: each 4-byte word holds its own index, little-endian.
const std::vector<std::uint8_t>& PatternStore() {
  static const std::vector<std::uint8_t> store = [] {
    std::vector<std::uint8_t> bytes(kStoreSize);
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>((k / 4) >> (8 * (k % 4)));
    return bytes;
  }();
  return store;
}

// Whether payload is a contiguous piece of the pattern store (payload of 8 bytes or more).
bool IsPieceOfPattern(std::span<const std::uint8_t> payload) {
  const auto& store = PatternStore();
  for (std::size_t a = 0; a < 4; ++a) {
    const std::uint32_t word = static_cast<std::uint32_t>(payload[a]) | static_cast<std::uint32_t>(payload[a + 1]) << 8 |
                               static_cast<std::uint32_t>(payload[a + 2]) << 16 |
                               static_cast<std::uint32_t>(payload[a + 3]) << 24;
    const std::uint64_t at = std::uint64_t{word} * 4;
    if (at < a) continue;
    const std::uint64_t start = at - a;
    if (start + payload.size() <= store.size() &&
        std::equal(payload.begin(), payload.end(), store.begin() + static_cast<std::ptrdiff_t>(start))) {
      return true;
    }
  }
  return false;
}

// The store of a record package: a stored record of the demo image and a compressed one of its
// first 16 KiB, selected by the keys 5A 3C 96 and 01 02 03.
const std::vector<std::uint8_t>& RecordStore() {
  static const std::vector<std::uint8_t> store = [] {
    const auto image = MakeDemoImage();
    auto records = tool::MakeRecord({0x5A, 0x3C, 0x96}, image, image, true, "1.02");
    const std::vector<std::uint8_t> small(image.begin(), image.begin() + 0x4000);
    const auto second = tool::MakeRecord({0x01, 0x02, 0x03}, small, lh4::Encode(small), false, "1.03");
    records.insert(records.end(), second.begin(), second.end());
    records.resize(kStoreSize);
    return std::vector<std::uint8_t>(records.begin(), records.end());  // no capacity past the end
  }();
  return store;
}

// One honest drive of the package's model: it answers every command, qualifies by its vendor
// read, reports the model in its vendor INQUIRY and the first record's key in its key read, and
// has an older revision than any package.
class HonestDrive final : public PassThroughPort {
 public:
  HonestDrive(const std::string& model, bool rawPattern) : rawPattern_(rawPattern) {
    answer_[0] = 0x05;
    answer_[4] = 91;
    std::memcpy(&answer_[8], "MAKER   ", 8);
    std::string product = model + " DRIVE";
    product.resize(16, ' ');
    std::memcpy(&answer_[16], product.data(), 16);
    std::memcpy(&answer_[32], "0.00", 4);
    std::copy_n(model.begin(), std::min<std::size_t>(model.size(), 7), &answer_[48]);
    answer_[122] = 0x5A;
    answer_[124] = 0x3C;
    answer_[126] = 0x96;
  }
  void Watch(const Command& command, bool refused) {
    dataBuffer_ = command.request.dataBuffer.data();
    refused_ = refused;
  }
  std::uint64_t writes() const { return writes_; }

  DeviceHandle Open(std::uint8_t slot) override { return slot == 0 ? DeviceHandle{10} : kNoDevice; }
  bool Execute(DeviceHandle, SptiBlock& block) override {
    if (++commands_ > kCommandLimit) Fault("the run does not end");
    if (block.DataTransferLength > kDataBufferSize) Fault("a transfer longer than the data buffer");
    const bool write = block.Cdb[0] == 0x3B || (block.Cdb[0] == 0xF3 && block.Cdb[1] == 0x0F && block.Cdb[2] == 0x85);
    if (write) CheckWrite(block);
    block.ScsiStatus = 0;
    if (block.DataIn == kSptiDataIn) {
      const std::size_t n = std::min<std::size_t>(block.DataTransferLength, answer_.size());
      std::memcpy(block.DataBuffer, answer_.data(), n);
      block.DataTransferLength = static_cast<std::uint32_t>(n);
    }
    return true;
  }
  void Close(DeviceHandle) override {}

 private:
  void CheckWrite(const SptiBlock& block) {
    ++writes_;
    if (dataBuffer_ == nullptr) Fault("a write during discovery");
    if (refused_) Fault("a write of a package whose geometry the updater refuses");
    if (block.DataTransferLength == 0) return;
    if (block.DataIn != kSptiDataOut) Fault("a write with data that is not data out");
    if (block.DataBuffer != dataBuffer_) Fault("a write that does not send from the data buffer");
    if (rawPattern_ && block.DataTransferLength >= 8 &&
        !IsPieceOfPattern({static_cast<const std::uint8_t*>(block.DataBuffer), block.DataTransferLength})) {
      Fault("a write whose data is not one piece of the store");
    }
  }

  bool rawPattern_;
  std::array<std::uint8_t, 128> answer_{};
  const void* dataBuffer_ = nullptr;
  bool refused_ = false;
  std::uint64_t commands_ = 0;
  std::uint64_t writes_ = 0;
};

std::uint32_t Le(const std::uint8_t* bytes, std::size_t n) {
  std::uint32_t value = 0;
  for (std::size_t k = n; k-- > 0;) value = value << 8 | bytes[k];
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderLength) return 0;
  const ModelFamily& family = ModelFamilies()[data[0] % ModelFamilies().size()];
  const std::string model(family.models[data[1] % family.models.size()]);
  const bool records = (data[2] & 1) != 0 && family.recordImage;
  // Family F sends the image in blocks of the chunk size: with a chunk of a few bytes that is up to
  // three million writes, a long run but not a fault. Such inputs are left out to keep the runs
  // short; 65536 blocks still reach past the store's end with any chunk of 48 bytes or more.
  const std::uint32_t imageSize = Le(data + 6, 4);
  const std::uint16_t chunkSize = static_cast<std::uint16_t>(Le(data + 10, 2));
  if (family.ownSequence && chunkSize != 0 && imageSize / chunkSize > 65536) return 0;

  PackageInfo info = ShippedPackageInfo();
  SetTextField(info.targetModel, model);
  info.defaultWriteId = (data[2] >> 1) & 1;
  info.defaultEjectFirst = (data[2] >> 2) & 1;
  info.packageFlags = data[3];
  info.imageBase = static_cast<std::uint16_t>(Le(data + 4, 2));
  info.imageSize = imageSize;
  info.chunkSize = chunkSize;
  info.udataOffset = Le(data + 12, 4);
  std::array<std::uint8_t, kPackageInfoSize> infoBytes{};
  WritePackageInfo(info, infoBytes);
  const std::span<const char, kMarkerLength> marker(kPackageMarkerText, kMarkerLength);
  // The store: a heap block of exactly the store's size, so that a read past it is caught.
  const auto& source = records ? RecordStore() : PatternStore();
  Package package(std::span<const std::uint8_t>(source), infoBytes, marker);

  discprog::testing::FakeApplication app;
  discprog::testing::RecordingView view;
  discprog::testing::FakeHost host;
  ShellState shell;
  shell.silentMode = 1;
  shell.hideMainForm = 1;
  shell.forceYes = 1;
  HonestDrive drive(model, !records);
  NoAspi aspi;
  FixedSystem system;
  SteadyWaitClock clock;
  Command command(CommandPorts{drive, aspi, system, clock}, package.values);
  TForm1 form(app, view, host, package, command, shell);  // discovery
  drive.Watch(command, !PackageFitsTransfer(package));
  if (!app.terminated) form.RunHidden();
  if (!app.terminated) Fault("an unattended run that does not end");
  if (std::getenv("GEOMETRY_FUZZ_TRACE") != nullptr) {
    std::fprintf(stderr, "geometry_fuzz: model %s, %s package, %s, %llu writes, exit code %d\n",
                 model.c_str(), records ? "record" : "raw", PackageFitsTransfer(package) ? "fits" : "refused",
                 static_cast<unsigned long long>(drive.writes()), static_cast<int>(shell.ErrorLevel));
  }
  return 0;
}
