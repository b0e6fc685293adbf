// Hostile drives, two to four of them: every answer the updater gets (whether the call went
// through, the SCSI status, the sense bytes, the data bytes and how many of them arrived) comes
// from the input, through the whole discovery and an unattended update of a package of each
// model family. The updater must not crash, read or write outside a buffer, or go on for ever,
// and it must never write a drive that did not show, by its own answers, that it is a drive of
// the package: the fake drives keep what each of them answered and stop the run at the first
// WRITE BUFFER or vendor write that reaches a drive it must not reach.
//
// Input: byte 0 picks the package (family, raw image or record package, identification bytes,
// eject, package flags, /y), byte 1 the number of drives (2 to 4). Then one profile per drive:
// a flags byte (bit 0: vendor commands 0xF3 end in CHECK CONDITION), the most data bytes the drive
// sends for one command, its usual answer (128 bytes) and what its vendor INQUIRY (control 0xC0)
// answers at bytes 36-55 instead. The rest is consumed command by command, whichever drive it
// goes to: a control byte (bit 0: the call went through, bit 1: CHECK CONDITION, bit 2: data of
// its own, bit 3: the drive takes another drive's profile after this command), for CHECK
// CONDITION the sense key byte, with data of its own a length byte and that many bytes (written
// even when the call fails or ends in CHECK CONDITION, as a careless transport may), else the
// profile's answer; with bit 3 a byte that names the profile. When the input runs out every call
// fails.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <span>
#include <vector>

#include "drive/command.h"
#include "fuzz/fuzz_ports.h"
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

constexpr std::size_t kMaxDrives = 4;
constexpr std::size_t kUsualLength = 128;
constexpr std::size_t kVendorPartByte = 36;  // the vendor INQUIRY's own bytes: 36-55
constexpr std::size_t kVendorPartLength = 20;
constexpr std::size_t kProfileLength = 2 + kUsualLength + kVendorPartLength;

// Operation codes and INQUIRY fields as the drives see them (written out here on purpose: the
// oracle does not share the updater's constants).
constexpr std::uint8_t kInquiryOp = 0x12;
constexpr std::uint8_t kWriteBufferOp = 0x3B;
constexpr std::uint8_t kVendorOp = 0xF3;
constexpr std::uint8_t kVendorInquiryControl = 0xC0;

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

struct Profile {
  bool rejectsVendor = false;
  std::size_t sendLimit = 0;
  std::array<std::uint8_t, kUsualLength> usual{};
  std::array<std::uint8_t, kVendorPartLength> vendorPart{};
};

// What one physical drive showed of itself during discovery, from the bytes it sent.
struct Witness {
  bool vendorRead = false;   // a 0xF3 0x0F 0x00 read ended with GOOD status
  bool ownPairs = false;     // its vendor INQUIRY sent bytes 36-41 as three byte/complement pairs
  bool marked = false;       // an INQUIRY of its own carried "BOOT" at 32-35 or "SAFE" at 20-23
  std::vector<std::array<std::uint8_t, 24>> identities;  // INQUIRY bytes 8-31, zero past the end
  // The update: whether the next write is the first of a cycle, and the drive's last plain
  // INQUIRY answer in this cycle (none yet: empty).
  bool firstWritePending = true;
  std::vector<std::uint8_t> cycleInquiry;
  // The model it named in its latest answer (vendor INQUIRY bytes 48-54, or, where byte 48 is a
  // blank, the 0xF3 0x0E answer's 16-22), zero where it sent nothing or the command failed.
  std::array<std::uint8_t, 7> model{};
  bool modelFromQuery = false;  // byte 48 was a blank: the next 0x0E answer names the model
  // Its revision: from its first plain INQUIRY of discovery, and from the first vendor INQUIRY
  // of its cycle (which the update compares, when it went through).
  std::vector<std::array<std::uint8_t, 4>> discoveryRevisions;  // of every plain INQUIRY
  bool cycleIdentified = false;
  std::optional<std::array<std::uint8_t, 4>> cycleRevision;
  bool cycleModelTaken = false;  // the model after this cycle's identity check is read
};

bool HasPairs(std::span<const std::uint8_t> sent) {
  if (sent.size() < 42) return false;
  for (std::size_t k = 36; k < 42; k += 2) {
    if (sent[k] + sent[k + 1] != 0xFF) return false;
  }
  return true;
}

bool HasMark(std::span<const std::uint8_t> sent) {
  const auto at = [&](std::size_t byte, const char* mark) {
    return sent.size() >= byte + 4 && std::memcmp(sent.data() + byte, mark, 4) == 0;
  };
  return at(32, "BOOT") || at(20, "SAFE");
}

// Whether a model text names another model than the package's: printable up to its first zero
// byte, not all blanks, and not the package's model as far as it goes.
bool NamesAnotherModel(const std::array<std::uint8_t, 7>& model, std::string_view packageModel) {
  std::size_t n = 0;
  bool blank = true;
  while (n < model.size() && model[n] != 0) {
    if (model[n] < 0x20 || model[n] > 0x7E) return false;
    blank = blank && model[n] == ' ';
    ++n;
  }
  if (n == 0 || blank) return false;
  for (std::size_t k = 0; k < n; ++k) {
    if (k >= packageModel.size() || model[k] != static_cast<std::uint8_t>(packageModel[k])) return true;
  }
  return false;
}

// A revision as a number where it reads digit, point, digit, digit (the point only for the
// two-digit models); else none: such a revision cannot be compared.
std::optional<unsigned> RevisionNumber(const std::array<std::uint8_t, 4>& r, bool threeDigits) {
  const auto digit = [](std::uint8_t c) { return c >= '0' && c <= '9'; };
  if (!digit(r[0]) || !digit(r[2]) || !digit(r[3])) return std::nullopt;
  if (!threeDigits && r[1] != '.') return std::nullopt;
  return (r[0] - '0') * 100u + (r[2] - '0') * 10u + (r[3] - '0');
}

std::array<std::uint8_t, 24> VendorProduct(std::span<const std::uint8_t> sent) {
  std::array<std::uint8_t, 24> identity{};
  for (std::size_t k = 8; k < 32 && k < sent.size(); ++k) identity[k - 8] = sent[k];
  return identity;
}

// DRIVE_FUZZ_TRACE=1 names each drive that receives a cycle's first write, to see what an input
// reaches.
bool Tracing() {
  static const bool on = std::getenv("DRIVE_FUZZ_TRACE") != nullptr;
  return on;
}

[[noreturn]] void Violation(const char* what, std::size_t drive) {
  std::fprintf(stderr, "drive_fuzz: WRONG DRIVE WRITTEN: %s (drive %zu)\n", what, drive);
  std::fflush(stderr);
  __builtin_trap();
}

// What the oracle knows of the package: its model, and the highest version it carries.
struct PackageFacts {
  std::string_view model;
  bool threeDigits = false;
  unsigned highestVersion = 0;
  bool forceYes = false;  // "/y": the version questions answer Yes
};

class HostileDrives final : public PassThroughPort {
 public:
  HostileDrives(Input& input, std::size_t drives, const PackageFacts& package)
      : input_(input), count_(drives), package_(package) {
    for (std::size_t d = 0; d < count_; ++d) {
      Profile& p = profiles_[d];
      p.rejectsVendor = (input_.Next() & 1) != 0;
      p.sendLimit = input_.Next();
      const auto usual = input_.Take(kUsualLength);
      std::copy(usual.begin(), usual.end(), p.usual.begin());
      const auto vendor = input_.Take(kVendorPartLength);
      std::copy(vendor.begin(), vendor.end(), p.vendorPart.begin());
      current_[d] = p;
    }
  }

  // Discovery has ended: from now on a write is judged by what each drive showed so far.
  void BeginUpdate() {
    updating_ = true;
    for (Witness& w : witness_) {
      w.firstWritePending = true;
      w.cycleInquiry.clear();
      w.cycleIdentified = false;
      w.cycleRevision.reset();
      w.cycleModelTaken = false;
    }
  }

  DeviceHandle Open(std::uint8_t slot) override {
    return slot < count_ ? DeviceHandle{10 + slot} : kNoDevice;
  }

  bool Execute(DeviceHandle device, SptiBlock& block) override {
    if (++commands_ > kCommandLimit) __builtin_trap();  // the updater does not end
    if (block.DataTransferLength > kDataBufferSize) __builtin_trap();  // past the data buffer
    const auto drive = static_cast<std::size_t>(device - 10);
    if (device < 10 || drive >= count_) __builtin_trap();  // a handle this port never gave out
    const bool dataIn = block.DataIn == kSptiDataIn;
    const bool write = block.Cdb[0] == kWriteBufferOp ||
                       (block.Cdb[0] == kVendorOp && block.Cdb[1] == 0x0F && block.Cdb[2] == 0x85);
    if (updating_ && lastDrive_ != drive) {
      // Another drive's cycle: its first write must follow an identity check of its own.
      witness_[drive].firstWritePending = true;
      witness_[drive].cycleInquiry.clear();
      witness_[drive].cycleIdentified = false;
      witness_[drive].cycleRevision.reset();
      witness_[drive].cycleModelTaken = false;
    }
    lastDrive_ = drive;
    if (write) CheckWrite(drive);

    const std::uint32_t room = block.DataTransferLength;
    if (dataIn) block.DataTransferLength = 0;
    const bool answered = Answer(drive, block, dataIn, room);
    const bool good = answered && block.ScsiStatus == 0;
    const std::span<const std::uint8_t> sent(block.DataBuffer, good && dataIn ? block.DataTransferLength : 0);
    ObserveModel(drive, block, sent);
    if (good && dataIn) Observe(drive, block, sent);
    return answered;
  }
  void Close(DeviceHandle) override {}

 private:
  bool Answer(std::size_t drive, SptiBlock& block, bool dataIn, std::uint32_t room) {
    if (input_.empty()) return false;
    const std::uint8_t control = input_.Next();
    const bool through = (control & 1) != 0;
    bool check = (control & 2) != 0;
    std::uint8_t sense = check ? input_.Next() : 0;
    const bool own = (control & 4) != 0;
    if (own) {
      const auto data = input_.Take(input_.Next());
      if (dataIn) Send(block, data, room, data.size());
    } else if (through && !check) {
      const Profile& p = current_[drive];
      if (block.Cdb[0] == kVendorOp && p.rejectsVendor) {
        check = true;
        sense = 5;  // ILLEGAL REQUEST
      } else if (dataIn) {
        std::array<std::uint8_t, kUsualLength> answer = p.usual;
        if (block.Cdb[0] == kInquiryOp && block.Cdb[5] == kVendorInquiryControl) {
          std::copy(p.vendorPart.begin(), p.vendorPart.end(), answer.begin() + kVendorPartByte);
        }
        Send(block, answer, room, p.sendLimit);
      }
    }
    if ((control & 8) != 0) current_[drive] = profiles_[input_.Next() % count_];
    if (!through) return false;
    block.ScsiStatus = check ? 2 : 0;
    if (check) block.SenseInfo[2] = sense;
    return true;
  }

  // Writes at most room and limit bytes of data and reports how many it wrote.
  static void Send(SptiBlock& block, std::span<const std::uint8_t> data, std::uint32_t room,
                   std::size_t limit) {
    const std::size_t n = std::min({data.size(), std::size_t{room}, limit});
    std::memcpy(block.DataBuffer, data.data(), n);
    block.DataTransferLength = static_cast<std::uint32_t>(n);
  }

  // The model a drive names, from every vendor INQUIRY and 0x0E query, failed ones included
  // (the updater reads a failed command's data as zeros).
  // In a cycle the model that counts is the one named right after the identity check (a plain
  // INQUIRY), before the first write: later vendor INQUIRYs of the cycle read keys.
  void ObserveModel(std::size_t drive, const SptiBlock& block, std::span<const std::uint8_t> sent) {
    Witness& w = witness_[drive];
    const auto byte = [&](std::size_t k) -> std::uint8_t { return k < sent.size() ? sent[k] : 0; };
    const bool counts = !updating_ || (!w.cycleInquiry.empty() && !w.cycleModelTaken);
    if (block.Cdb[0] == kInquiryOp && block.Cdb[5] == kVendorInquiryControl) {
      if (updating_ && !w.cycleIdentified) {
        w.cycleIdentified = true;
        if (!sent.empty()) w.cycleRevision = std::array<std::uint8_t, 4>{byte(32), byte(33), byte(34), byte(35)};
      }
      if (!counts) return;
      w.modelFromQuery = byte(48) == ' ';
      for (std::size_t k = 0; k < w.model.size(); ++k) w.model[k] = w.modelFromQuery ? 0 : byte(48 + k);
      if (updating_ && !w.modelFromQuery) w.cycleModelTaken = true;
    } else if (block.Cdb[0] == kVendorOp && block.Cdb[1] == 0x0E && w.modelFromQuery && counts) {
      for (std::size_t k = 0; k < w.model.size(); ++k) w.model[k] = byte(16 + k);
      w.modelFromQuery = false;
      if (updating_) w.cycleModelTaken = true;
    }
  }

  void Observe(std::size_t drive, const SptiBlock& block, std::span<const std::uint8_t> sent) {
    Witness& w = witness_[drive];
    if (updating_) {
      // The identity check is a plain INQUIRY; a vendor INQUIRY later in the cycle reads a key.
      if (block.Cdb[0] == kInquiryOp && block.Cdb[5] != kVendorInquiryControl) {
        w.cycleInquiry.assign(sent.begin(), sent.end());
      }
      return;
    }
    if (block.Cdb[0] == kVendorOp && block.Cdb[1] == 0x0F && block.Cdb[2] == 0x00) w.vendorRead = true;
    if (block.Cdb[0] != kInquiryOp) return;
    if (block.Cdb[5] == kVendorInquiryControl && HasPairs(sent)) w.ownPairs = true;
    if (HasMark(sent)) w.marked = true;
    w.identities.push_back(VendorProduct(sent));
    if (block.Cdb[5] != kVendorInquiryControl) {
      std::array<std::uint8_t, 4> revision{};
      for (std::size_t k = 0; k < revision.size() && 32 + k < sent.size(); ++k) revision[k] = sent[32 + k];
      w.discoveryRevisions.push_back(revision);
    }
  }

  void CheckWrite(std::size_t drive) {
    Witness& w = witness_[drive];
    if (!updating_) Violation("a write during discovery", drive);
    if (!w.vendorRead && !w.ownPairs && !w.marked) {
      Violation("no vendor read answered, its own vendor INQUIRY had no pairs, and it reported no "
                "boot or safe mode",
                drive);
    }
    if (!w.firstWritePending) return;
    w.firstWritePending = false;
    if (Tracing()) std::fprintf(stderr, "drive_fuzz: first write of a cycle to drive %zu\n", drive);
    const auto& answer = w.cycleInquiry;
    if (answer.empty() || (answer[0] & 0x1F) != 5) {
      Violation("the first write of a cycle without a plain INQUIRY before it that names an optical drive",
                drive);
    }
    const auto now = VendorProduct(answer);
    if (std::find(w.identities.begin(), w.identities.end(), now) == w.identities.end()) {
      Violation("the first write of a cycle to a drive that now names another vendor or product",
                drive);
    }
    if (HasMark(answer)) return;  // its own boot loader: no model, no revision to go by
    if (NamesAnotherModel(w.model, package_.model)) {
      Violation("the first write of a cycle to a drive that names another model", drive);
    }
    if (package_.forceYes) return;
    // Unattended, a drive above the package's version, or one whose revision cannot be compared,
    // is left as it is.
    // When its cycle's identification did not go through, the update goes by one of its answers
    // from discovery: a fault only when every one of them forbids the write.
    const auto forbids = [&](const std::array<std::uint8_t, 4>& revision) -> const char* {
      const auto number = RevisionNumber(revision, package_.threeDigits);
      if (!number) return "an unattended write to a drive whose revision cannot be compared";
      if (*number > package_.highestVersion) return "an unattended write to a drive whose revision is above the package's";
      return nullptr;
    };
    if (w.cycleRevision) {
      if (const char* why = forbids(*w.cycleRevision)) Violation(why, drive);
      return;
    }
    const char* why = nullptr;
    for (const auto& revision : w.discoveryRevisions) {
      why = forbids(revision);
      if (why == nullptr) return;
    }
    if (why != nullptr) Violation(why, drive);
  }

  Input& input_;
  std::size_t count_;
  PackageFacts package_;
  std::array<Profile, kMaxDrives> profiles_{};
  std::array<Profile, kMaxDrives> current_{};
  std::array<Witness, kMaxDrives> witness_{};
  bool updating_ = false;
  std::size_t lastDrive_ = kMaxDrives;
  std::uint64_t commands_ = 0;
};

// One package per family and kind, built once; each run resets what a run changes.
struct FuzzPackage {
  std::unique_ptr<EmbeddedBlock> block = std::make_unique<EmbeddedBlock>();
  std::unique_ptr<Package> package;
  std::size_t unpackedSize = 0;  // the largest record's: no unpack writes past it
  unsigned highestVersion = 101;  // of the package or its records, as hundreds, tens and units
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
      slot->highestVersion = 103;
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
  if (size < 2 + 2 * kProfileLength) return 0;
  Input input({data, size});
  const std::uint8_t choice = input.Next();
  const std::size_t drives = 2 + input.Next() % (kMaxDrives - 1);
  Package& package = *PackageFor(choice).package;

  discprog::testing::FakeApplication app;
  discprog::testing::RecordingView view;
  discprog::testing::FakeHost host;
  ShellState shell;
  shell.silentMode = 1;
  shell.hideMainForm = 1;
  shell.forceYes = (choice & 0x80) != 0 ? 1 : 0;
  PackageFacts facts;
  facts.model = ModelFamilies()[choice % 7].models[0];
  facts.threeDigits = IsThreeDigitModel(facts.model);
  facts.highestVersion = PackageFor(choice).highestVersion;
  facts.forceYes = shell.forceYes != 0;
  HostileDrives passThrough(input, drives, facts);
  NoAspi aspi;
  FixedSystem system;
  SteadyWaitClock clock;
  Command command(CommandPorts{passThrough, aspi, system, clock}, package.values);
  TForm1 form(app, view, host, package, command, shell);  // discovery
  passThrough.BeginUpdate();
  if (!app.terminated) form.RunHidden();
  if (!app.terminated) __builtin_trap();  // an unattended run always ends
  return 0;
}
