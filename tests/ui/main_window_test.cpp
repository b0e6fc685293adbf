// The main window around recording fakes: what its constructor shows, its small handlers and
// the routines it shares with the update procedure.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "package/demo_image.h"
#include "package/package.h"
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

struct Window {
  explicit Window(const PackageInfo& info = ShippedPackageInfo()) : block(info), package(*block.block) {
    form = std::make_unique<TForm1>(app, view, host, package, shell);
  }
  FakeApplication app;
  RecordingView view;
  FakeHost host;
  TestBlock block;
  Package package;
  ShellState shell;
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
  TestBlock block;
  std::memcpy(block.block->firmwareStore, kPackageMarkerText, kMarkerLength);
  Package package(*block.block);
  FakeApplication app;
  RecordingView view;
  FakeHost host;
  ShellState shell;
  TForm1 form(app, view, host, package, shell);
  EXPECT_EQ(package.packageMode, kRecordPackage);
}

TEST(MainWindow, WithoutADriveTheInformationBoxAndPanelShow) {
  Window w;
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

}  // namespace
}  // namespace discprog
