// The main window around recording fakes: what its constructor shows, its small handlers and
// the routines it shares with the update procedure.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "package/demo_image.h"
#include "package/package.h"
#include "tests/drive/drive_fakes.h"
#include "tests/fakes.h"
#include "ui/main_window.h"

namespace discprog {
namespace {

using testing::FakeApplication;
using testing::FakeHost;
using testing::RecordingView;

// A package block in memory with the shipped information and the demo image.
struct TestBlock {
  std::unique_ptr<EmbeddedBlock> block = std::make_unique<EmbeddedBlock>();
  explicit TestBlock(const PackageInfo& info = ShippedPackageInfo()) {
    std::memset(block.get(), 0, sizeof(EmbeddedBlock));
    const auto image = MakeDemoImage();
    std::memcpy(block->firmwareStore, image.data(), image.size());
    WritePackageInfo(info, std::span<std::uint8_t, kPackageInfoSize>(block->packageInfo));
    std::memcpy(block->packageMarker, kPackageMarkerText, sizeof kPackageMarkerText);
  }
};

// Drives behind the pass-through port that answer INQUIRY with the bytes given per slot.
class InquiryDrives final : public PassThroughPort {
 public:
  DeviceHandle Open(std::uint8_t slot) override {
    opened.push_back(slot);
    return answers.count(slot) ? DeviceHandle{100 + slot} : kNoDevice;
  }
  bool Execute(DeviceHandle device, SptiBlock& block) override {
    const auto slot = static_cast<std::uint8_t>(device - 100);
    if (block.Cdb[0] != 0x12) return true;
    const int number = ++inquiries[slot];
    if (failing.count({slot, number})) {
      block.ScsiStatus = 2;
      return true;
    }
    const auto& answer = answers.at(slot);
    std::copy_n(answer.begin(), std::min<std::size_t>(answer.size(), block.DataTransferLength), block.DataBuffer);
    block.ScsiStatus = 0;
    return true;
  }
  void Close(DeviceHandle) override {}

  std::map<std::uint8_t, std::vector<std::uint8_t>> answers;
  std::set<std::pair<std::uint8_t, int>> failing;  // (slot, number of the INQUIRY) that fails
  std::map<std::uint8_t, int> inquiries;
  std::vector<std::uint8_t> opened;
};

// A CD/DVD drive's 36-byte INQUIRY answer.
std::vector<std::uint8_t> CdDrive(const std::string& vendorProductRevision, const char* at32 = nullptr) {
  std::vector<std::uint8_t> answer(96, 0);
  answer[0] = 5;
  std::copy(vendorProductRevision.begin(), vendorProductRevision.end(), answer.begin() + 8);
  if (at32) std::copy_n(at32, 4, answer.begin() + 32);
  return answer;
}

struct Window {
  explicit Window(const PackageInfo& info = ShippedPackageInfo(), bool construct = true)
      : block(info), package(*block.block) {
    if (construct) Construct();
  }
  void Construct() {
    command = std::make_unique<Command>(CommandPorts{drives, aspi, system, clock}, package.values);
    form = std::make_unique<TForm1>(app, view, host, package, *command, shell);
  }
  FakeApplication app;
  RecordingView view;
  FakeHost host;
  TestBlock block;
  Package package;
  ShellState shell;
  testing::Trace trace;
  InquiryDrives drives;
  testing::FakeAspiLibrary aspi{trace};
  testing::FakeSystemInfo system;
  testing::FakeClock clock{aspi};
  std::unique_ptr<Command> command;
  std::unique_ptr<TForm1> form;
};

TEST(MainWindow, ConstructorShowsThePackageAndTakesItsValues) {
  PackageInfo info = ShippedPackageInfo();
  SetTextField(info.firmwareVersion, "1.0b");
  info.defaultWriteId = 1;
  info.defaultEjectFirst = 1;
  info.timeoutSeconds = 90;
  Window w(info);
  const FormState& s = w.form->State();
  EXPECT_EQ(s.caption, " Chipburn3M v8.90");
  EXPECT_EQ(s.versionText, "1.0B");
  EXPECT_TRUE(s.updateEnabled);
  EXPECT_EQ(w.form->packageVersionChar, '.');
  EXPECT_EQ(w.package.values.writeIdBytes, 1);
  EXPECT_EQ(w.package.values.ejectFirst, 1);
  EXPECT_EQ(w.package.values.commandTimeout, 90u);
  EXPECT_EQ(w.package.packageMode, kRawImagePackage);
  EXPECT_EQ(w.view.last(), s) << "the view shows the final state";
}

TEST(MainWindow, RecordPackageIsRecognisedByItsMarker) {
  Window w(ShippedPackageInfo(), false);
  std::memcpy(w.block.block->firmwareStore, kPackageMarkerText, kMarkerLength);
  w.Construct();
  EXPECT_EQ(w.package.packageMode, kRecordPackage);
}

TEST(MainWindow, WithoutADriveTheInformationBoxAndPanelShow) {
  Window w;
  EXPECT_EQ(w.drives.opened.size(), 23u) << "letters c to y";
  EXPECT_FALSE(w.command->useSpti) << "ASPI was tried after the pass-through search";
  EXPECT_EQ(w.aspi.loadedPaths, std::vector<std::string>{".\\wnaspi32.dll"});
  ASSERT_EQ(w.app.boxes.size(), 1u);
  EXPECT_EQ(w.app.boxes[0].text, "You don't have administrator right to process.\n or No device is recognized!");
  EXPECT_EQ(w.app.boxes[0].caption, "Chipburn");
  EXPECT_EQ(w.app.boxes[0].buttons, BoxButtons::Ok);
  EXPECT_EQ(w.app.boxes[0].icon, BoxIcon::Information);
  const FormState& s = w.form->State();
  EXPECT_FALSE(s.driveListVisible);
  EXPECT_FALSE(s.controlsVisible);
  EXPECT_EQ(s.panelText, "Can't recognize device!");
  EXPECT_EQ(w.form->compatibleCount, 0);
}

TEST(MainWindow, EmptyVersionLeavesUpdateDisabledUntilTheFifthClick) {
  PackageInfo info = ShippedPackageInfo();
  info.firmwareVersion.fill('\0');
  Window w(info);
  EXPECT_EQ(w.form->State().versionText, "");
  EXPECT_FALSE(w.form->State().updateEnabled);
  std::vector<int> enabledAt;
  bool was = false;
  for (int click = 1; click <= 262; ++click) {
    w.form->eUpdateClick();
    const bool now = w.form->State().updateEnabled;
    if (now && !was) enabledAt.push_back(click);
    was = now;
  }
  EXPECT_EQ(enabledAt, std::vector<int>{5});
  EXPECT_EQ(w.form->versionClicks, static_cast<std::uint8_t>(262));
}

TEST(MainWindow, SleepPumpedHandlesMessagesAfterEachFullSecondOnly) {
  struct Case {
    std::uint32_t ms;
    std::vector<std::uint32_t> sleeps;
    int pumps;
  };
  for (const Case& c : {Case{0, {}, 0}, Case{999, {999}, 0}, Case{1000, {1000}, 0},
                        Case{2500, {1000, 1000, 500}, 2}, Case{3000, {1000, 1000, 1000}, 2}}) {
    Window w;
    w.form->SleepPumped(c.ms);
    EXPECT_EQ(w.host.sleeps, c.sleeps) << c.ms;
    EXPECT_EQ(w.app.processMessagesCalls, c.pumps) << c.ms;
  }
}

TEST(MainWindow, ExitCloseAndHiddenStartWithoutDriveEndTheProgram) {
  for (auto action : {&TForm1::btnExitClick, &TForm1::FormClose, &TForm1::RunHidden}) {
    Window w;
    EXPECT_FALSE(w.app.terminated);
    ((*w.form).*action)();
    EXPECT_TRUE(w.app.terminated);
  }
}

TEST(MainWindow, Timer3KeepsTickingWhileNoDriveIsCompatible) {
  Window w;
  for (int i = 0; i < 5; ++i) w.form->Timer3Timer();
  EXPECT_TRUE(w.form->State().timer3);
  w.form->compatibleCount = 1;
  w.form->Timer3Timer();
  EXPECT_FALSE(w.form->State().timer3);
  EXPECT_EQ(w.form->timer3Tag, 0);
}

TEST(MainWindow, ListsTheDrivesThatAnswerAndFindsBootMode) {
  Window w(ShippedPackageInfo(), false);
  w.drives.answers[0] = CdDrive("VENDOR  PRODUCT-A       1.00");
  w.drives.answers[2] = CdDrive(std::string("SHORT\0ignored"));
  w.drives.answers[3] = CdDrive("VENDOR  PRODUCT-B       0.99", "BOOT");
  w.drives.failing.insert({2, 3});  // the third INQUIRY of slot 2: its first in the listing
  w.Construct();
  EXPECT_TRUE(w.command->useSpti);
  EXPECT_EQ(w.command->driveTable.driveCount, 3);
  const FormState& s = w.form->State();
  EXPECT_EQ(s.driveItems, (std::vector<std::string>{"VENDOR  PRODUCT-A       1.00", "VENDOR  PRODUCT-B       BOOT"}))
      << "a drive in boot mode reports BOOT in place of its revision";
  EXPECT_TRUE(s.driveListVisible);
  EXPECT_EQ(w.form->bootMode, 1);
  EXPECT_EQ(w.form->preselection, 2) << "the third drive of the table";
  EXPECT_TRUE(w.app.boxes.empty());
  EXPECT_TRUE(w.aspi.loadedPaths.empty()) << "ASPI is not tried when the pass-through found drives";
}

TEST(MainWindow, SafeModeModelsLookForSafeAtByte20) {
  PackageInfo info = ShippedPackageInfo();
  SetTextField(info.targetModel, "CKN-471-");
  Window w(info, false);
  auto answer = CdDrive("VENDOR  PRODUCT-A       1.00", "BOOT");
  w.drives.answers[0] = answer;
  w.Construct();
  EXPECT_EQ(w.form->bootMode, 0) << "BOOT does not count for these models";

  Window safe(info, false);
  std::copy_n("SAFE", 4, answer.begin() + 20);
  safe.drives.answers[0] = answer;
  safe.Construct();
  EXPECT_EQ(safe.form->bootMode, 1);
  EXPECT_EQ(safe.form->preselection, 0);
}

}  // namespace
}  // namespace discprog
