// The main window against simulated drives: drive discovery (listing, qualification, the
// compatible drives, the package's version number and record, the model check), and the small
// handlers and routines the update procedure shares with the window.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/drive/drive_fakes.h"
#include "tests/program_fixture.h"
#include "tools/record_builder.h"

namespace discprog {
namespace {

using testing::Drives;
using testing::Json;
using testing::Program;
using testing::SentCommand;
using testing::SimDrive;

// A compact name for each discovery command, with the target it went to.
std::string Name(const SentCommand& c) {
  // The "t<target> " prefix keeps commands to different drives apart, so an expected list checks
  // the order across drives, as in "t2 INQ36".
  std::string name = "t" + std::to_string(c.target) + " ";
  // An INQUIRY is named by its allocation length from byte 4, with "/C0" added when byte 5 is
  // 0xC0, so 12 00 00 00 60 C0 becomes "INQ96/C0".
  if (c.cdb[0] == 0x12) {
    name += "INQ" + std::to_string(c.cdb[4]) + (c.cdb[5] == 0xC0 ? "/C0" : "");
  } else if (c.cdb[0] == 0xF3 && c.cdb[1] == 0x0F && c.cdb[2] == 0x00) {
    // This read is named with byte 8, which gives the "R00/0" and "R00/80" that the cases expect
    // for its two lengths.
    name += "R00/" + std::to_string(c.cdb[8]);
  } else if (c.cdb[0] == 0xF3 && c.cdb[1] == 0x0F && c.cdb[2] == 0x02) {
    name += "R02";
  } else if (c.cdb[0] == 0xF3 && c.cdb[1] == 0x0E) {
    // Only bytes 0 and 1 are compared, so any 0xF3 0x0E command is "Q0E" whatever its later bytes
    // are.
    name += "Q0E";
  } else {
    // Any other command falls back to its full CDB text, so a command nobody expected shows up
    // readably in a failed comparison.
    name += c.Cdb();
  }
  return name;
}

// Keeps the send order, since the expected lists are compared element by element.
std::vector<std::string> Names(const std::vector<SentCommand>& commands) {
  std::vector<std::string> names;
  for (const auto& c : commands) names.push_back(Name(c));
  return names;
}

// A record package: one stored record per key, each a demo image naming the version.
std::vector<std::uint8_t> RecordStore(const std::vector<std::pair<std::array<std::uint8_t, 3>, std::string>>& records) {
  // Records are appended back to back in the given order, so the store's size is the sum of the
  // record sizes.
  std::vector<std::uint8_t> store;
  for (const auto& [key, version] : records) {
    DemoImageOptions options;
    // Each demo image is 0x4000 bytes with its udata at 0x2000; the record cases pass the whole
    // store's byte count as imageSize.
    options.size = 0x4000;
    options.udataOffset = 0x2000;
    options.revision = version;
    const auto image = MakeDemoImage(options);
    // The same image goes in both image arguments, so each record ties one three-byte key to one
    // version text.
    const auto record = tool::MakeRecord(key, image, image, true, version);
    store.insert(store.end(), record.begin(), record.end());
  }
  return store;
}

// Starts from the shipped package info and overrides only the target model, the version text and
// the image size; the defaults "1.01" and 0x100000 serve the cases that leave them out.
PackageInfo Info(const std::string& model, const std::string& version = "1.01",
                 std::uint32_t imageSize = 0x100000) {
  PackageInfo info = ShippedPackageInfo();
  SetTextField(info.targetModel, model);
  SetTextField(info.firmwareVersion, version);
  info.imageSize = imageSize;
  return info;
}

// One discovery scenario: the drive description and package it starts from, and what the window,
// the discovery state and the command log must show after Start.
struct DiscoveryCase {
  std::string name;
  Json description;
  // These defaults are the shipped package and the default demo image, so a case sets only what it
  // changes.
  PackageInfo info = ShippedPackageInfo();
  std::vector<std::uint8_t> store = MakeDemoImage();
  // Expected:
  std::vector<std::string> items;
  // -1 expects no selected list item.
  int selected = -1;
  std::string panel;        // Panel1's text when the buttons are hidden; "" when they show
  bool quits = false;       // the program ends during discovery
  // Compared as a whole with discovery.compatibleDrives, and its size with compatibleCount; the
  // entries are drive positions, so {1} in the boot-mode case is the second drive.
  std::vector<std::uint8_t> compatible;
  std::array<std::uint8_t, 3> key{};
  // Compared with discovery.packageVersionNumber: "1.01" gives 101, while "2.56" gives 0 because
  // the value is one byte.
  std::uint8_t versionNumber = 0;
  // The expected discovery commands in send order, each named by Name.
  std::vector<std::string> commands;
};

// Lets gtest print a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const DiscoveryCase& c, std::ostream* out) { *out << c.name; }

// Sets only the name and the drive description; every expectation keeps its default until the
// caller assigns it.
DiscoveryCase Case(std::string name, Json description) {
  DiscoveryCase c;
  c.name = std::move(name);
  c.description = std::move(description);
  return c;
}

// The item text a default simulated drive yields; the boot and safe-mode cases expect other texts.
const std::string kItem1 = "SIMDRIVEDVD-RW FKY485   1.00";

std::vector<DiscoveryCase> DiscoveryCases() {
  std::vector<DiscoveryCase> cases;
  // Starts from SimDrive(target) and lets each given field replace or add a key, so a case states
  // only how its drive differs.
  auto drive = [](int target, Json fields) {
    Json d = SimDrive(target);
    for (auto& [k, v] : fields.items()) d[k] = v;
    return d;
  };
  // The read0F00 pair answers the length-0 and length-80 reads; this drive refuses both.
  const Json refuses = {{"read0F00", {false, false}}};
  // The last vendor INQUIRY reads the model the drive names.
  const std::vector<std::string> qualifyByReadSteps = {"t1 INQ36", "t1 R00/0", "t1 R00/0", "t1 INQ96",
                                                       "t1 INQ96/C0", "t1 R02", "t1 INQ96/C0"};
  {
    // With no drive, the panel text is the only expectation that is set; the lists stay empty and
    // selected stays -1.
    DiscoveryCase c = Case("NoDrive", Drives({}));
    c.panel = "Can't recognize device!";
    cases.push_back(c);
  }
  {
    // After both reads are refused, the two 96-byte INQUIRYs end the probing; the drive is still
    // listed and selected, but the panel reports no compatible device.
    DiscoveryCase c = Case("NoneQualifies", Drives({drive(1, refuses)}));
    c.items = {kItem1};
    c.selected = 0;
    c.panel = "No compatible device is detected!";
    c.commands = {"t1 INQ36", "t1 R00/0", "t1 R00/80", "t1 INQ96", "t1 INQ96/C0"};
    cases.push_back(c);
  }
  {
    // Refused at length 0 and accepted at 80, the drive qualifies: the read pair runs twice, then
    // come the key read (R02) and a last vendor INQUIRY, and "1.01" gives 101.
    DiscoveryCase c = Case("VendorReadRefusedAtLength0AcceptedAt80",
                    Drives({drive(1, {{"read0F00", {false, true}}, {"key0F02", "11 22 33"}})}));
    c.items = {kItem1};
    c.selected = 0;
    c.compatible = {0};
    c.key = {0x11, 0x22, 0x33};
    c.versionNumber = 101;
    c.commands = {"t1 INQ36", "t1 R00/0", "t1 R00/80", "t1 R00/0", "t1 R00/80",
                  "t1 INQ96", "t1 INQ96/C0", "t1 R02", "t1 INQ96/C0"};
    cases.push_back(c);
  }
  {
    // The first drive answers its identification in pairs through the vendor INQUIRY; the second
    // repeats one byte of its plain answer, and passes only because the first set the flag.
    DiscoveryCase c = Case("PairedIdentityAlsoForALaterDrive",
                    Drives({drive(1, {{"read0F00", {false, false}}, {"idC0", "5A A5 3C C3 96 69"}}),
                            drive(2, {{"read0F00", {false, false}}, {"id", "10 00 00 00 00 00"},
                                      {"idC0", "10 EF 20 DF 30 CF"}})}));
    // Both drives are listed and both are compatible; the second item is selected, and the key
    // expected is 10 20 30.
    c.items = {kItem1, kItem1};
    c.selected = 1;
    c.compatible = {0, 1};
    c.key = {0x10, 0x20, 0x30};
    c.versionNumber = 101;
    // A first pass gives each drive the read pair and two INQUIRYs; a second pass repeats them for
    // each drive, adding the extra vendor INQUIRYs.
    c.commands = {"t1 INQ36", "t2 INQ36",
                  "t1 R00/0", "t1 R00/80", "t1 INQ96", "t1 INQ96/C0",
                  "t2 R00/0", "t2 R00/80", "t2 INQ96", "t2 INQ96/C0",
                  "t1 R00/0", "t1 R00/80", "t1 INQ96", "t1 INQ96/C0", "t1 INQ96", "t1 INQ96/C0", "t1 INQ96/C0",
                  "t2 R00/0", "t2 R00/80", "t2 INQ96", "t2 INQ96/C0", "t2 INQ96", "t2 INQ96/C0", "t2 INQ96/C0"};
    cases.push_back(c);
  }
  {
    // The same second drive with no drive before it: the repeated byte does not pass, and nothing
    // beyond the first pass is sent.
    DiscoveryCase c = Case("RepeatedByteWithoutAnEarlierPairedDrive",
                    Drives({drive(2, {{"read0F00", {false, false}}, {"id", "10 00 00 00 00 00"},
                                      {"idC0", "10 EF 20 DF 30 CF"}})}));
    c.items = {kItem1};
    c.selected = 0;
    c.panel = "No compatible device is detected!";
    c.commands = {"t2 INQ36", "t2 R00/0", "t2 R00/80", "t2 INQ96", "t2 INQ96/C0"};
    cases.push_back(c);
  }
  {
    // Boot mode lists the drive that reports it, with nothing more sent to it; a drive beside it
    // that neither reports boot mode nor qualifies is not listed.
    DiscoveryCase c = Case("BootModeListsOnlyTheDriveThatReportsIt",
                    Drives({drive(1, refuses), drive(2, {{"read0F00", {false, false}}, {"mode", "boot"}})}));
    // A boot-mode drive's item ends in "BOOT" where the other item shows the revision 1.00.
    c.items = {kItem1, "SIMDRIVEDVD-RW FKY485   BOOT"};
    c.selected = 1;
    c.compatible = {1};
    // Target 2 appears only in the first pass; the second pass goes to target 1 alone, which
    // refuses again.
    c.commands = {"t1 INQ36", "t2 INQ36", "t1 R00/0", "t1 R00/80", "t1 INQ96", "t1 INQ96/C0",
                  "t2 R00/0", "t2 R00/80", "t2 INQ96", "t2 INQ96/C0",
                  "t1 R00/0", "t1 R00/80", "t1 INQ96", "t1 INQ96/C0"};
    cases.push_back(c);
  }
  {
    // For the "CKN-471-" model, a drive in safe mode qualifies after the first pass alone, and its
    // item shows the safe-mode name.
    DiscoveryCase c = Case("SafeModeOfASafeModeModel", Drives({drive(1, {{"read0F00", {false, false}}, {"mode", "safe"}})}));
    c.info = Info("CKN-471-");
    c.items = {"SIMDRIVEDVD-SAFEKY485   1.00"};
    c.selected = 0;
    c.compatible = {0};
    c.commands = {"t1 INQ36", "t1 R00/0", "t1 R00/80", "t1 INQ96", "t1 INQ96/C0"};
    cases.push_back(c);
  }
  {
    // For the same model a boot-mode drive is listed but does not qualify, so the panel reports no
    // compatible device.
    DiscoveryCase c = Case("BootDoesNotCountForASafeModeModel", Drives({drive(1, {{"read0F00", {false, false}}, {"mode", "boot"}})}));
    c.info = Info("CKN-471-");
    c.items = {"SIMDRIVEDVD-RW FKY485   BOOT"};
    c.selected = 0;
    c.panel = "No compatible device is detected!";
    c.commands = {"t1 INQ36", "t1 R00/0", "t1 R00/80", "t1 INQ96", "t1 INQ96/C0"};
    cases.push_back(c);
  }
  {
    // A model of the checked group whose drive reports another model: the program ends at once,
    // and the second drive is not looked at again.
    DiscoveryCase c = Case("ModelCheckMismatchEndsTheProgram",
                    Drives({drive(1, {{"model", "MYH-594-"}, {"key0F02", "01 02 03"}}), drive(2, {{"model", "LXG-483-"}})}));
    // The package's LXG-483- is checked against drive 1, which reports MYH-594-; selected 1 and
    // key 1 2 3 are what the state holds when the program ends.
    c.info = Info("LXG-483-");
    c.items = {kItem1, kItem1};
    c.selected = 1;
    c.quits = true;
    c.key = {1, 2, 3};
    c.versionNumber = 101;
    // Both drives get INQ36 and R00/0, then only target 1 is probed further, up to the vendor
    // INQUIRY that reads its model.
    c.commands = {"t1 INQ36", "t2 INQ36", "t1 R00/0", "t2 R00/0",
                  "t1 R00/0", "t1 INQ96", "t1 R02", "t1 R02", "t1 INQ96/C0"};
    cases.push_back(c);
  }
  {
    DiscoveryCase c = Case("ModelCheckThroughTheVendorQuery",
                    Drives({drive(1, {{"model", "LXG-483-"}, {"modelInVendorQuery", true}, {"key0F02", "01 02 03"}})}));
    // The drive reports the package's own model, so the check passes and the drive is compatible.
    c.info = Info("LXG-483-", "2.56");
    c.items = {kItem1};
    c.selected = 0;
    c.compatible = {0};
    c.key = {1, 2, 3};
    c.versionNumber = 0;  // 256 wraps
    // The model is checked through the Q0E query, which is sent last.
    c.commands = {"t1 INQ36", "t1 R00/0", "t1 R00/0", "t1 INQ96", "t1 R02", "t1 R02", "t1 INQ96/C0", "t1 Q0E"};
    cases.push_back(c);
  }
  {
    DiscoveryCase c = Case("TwoDigitModelVersionNumber", Drives({drive(1, {{"model", "GYB-634-"}})}));
    // For this model only the two digits after the point count, so "3.07" gives 7 rather than 307
    // or its byte wrap of 51.
    c.info = Info("GYB-634-", "3.07");
    c.items = {kItem1};
    c.selected = 0;
    c.compatible = {0};
    c.versionNumber = 7;
    c.commands = qualifyByReadSteps;
    cases.push_back(c);
  }
  // Two records, key 11 22 33 with "1.05" and key 5A 3C 96 with "1.07", shared by the record cases
  // below.
  const auto records = RecordStore({{{0x11, 0x22, 0x33}, "1.05"}, {{0x5A, 0x3C, 0x96}, "1.07"}});
  {
    // The drive's key 5A 3C 96 matches the second record, whose "1.07" sets the version number in
    // place of the package's "1.01".
    DiscoveryCase c = Case("RecordForTheDrive", Drives({drive(1, {{"key0F02", "5A 3C 96"}})}));
    c.info = Info("FKY-485-", "1.01", static_cast<std::uint32_t>(records.size()));
    c.store = records;
    c.items = {kItem1};
    c.selected = 0;
    c.compatible = {0};
    c.key = {0x5A, 0x3C, 0x96};
    c.versionNumber = 7;  // the record's version, with its two digits
    c.commands = qualifyByReadSteps;
    cases.push_back(c);
  }
  {
    // Key 01 02 03 matches no record, so the program ends while drive 1 is examined; target 2 gets
    // only INQ36 and R00/0.
    DiscoveryCase c = Case("NoRecordForTheDriveEndsTheProgram", Drives({drive(1, {{"key0F02", "01 02 03"}}), drive(2, {})}));
    c.info = Info("FKY-485-", "1.01", static_cast<std::uint32_t>(records.size()));
    c.store = records;
    c.items = {kItem1, kItem1};
    c.selected = 1;
    c.quits = true;
    c.key = {1, 2, 3};
    c.commands = {"t1 INQ36", "t2 INQ36", "t1 R00/0", "t2 R00/0", "t1 R00/0", "t1 INQ96", "t1 INQ96/C0", "t1 R02",
                  "t1 INQ96/C0"};
    cases.push_back(c);
  }
  {
    // Key 11 22 33 finds the "1.05" record, so the checked model's version number is 5.
    DiscoveryCase c = Case("CheckedModelWithARecord", Drives({drive(1, {{"model", "LXG-483-"}, {"key0F02", "11 22 33"}})}));
    c.info = Info("LXG-483-", "1.01", static_cast<std::uint32_t>(records.size()));
    c.store = records;
    c.items = {kItem1};
    c.selected = 0;
    c.compatible = {0};
    c.key = {0x11, 0x22, 0x33};
    c.versionNumber = 5;
    c.commands = {"t1 INQ36", "t1 R00/0", "t1 R00/0", "t1 INQ96", "t1 R02", "t1 INQ96/C0"};
    cases.push_back(c);
  }
  {
    // For the checked models a drive without a record is left out; the others still count.
    DiscoveryCase c = Case("CheckedModelWithoutARecordIsLeftOut",
                    Drives({drive(1, {{"model", "LXG-483-"}, {"key0F02", "01 02 03"}}),
                            drive(2, {{"model", "LXG-483-"}, {"key0F02", "5A 3C 96"}})}));
    // Drive 1's key has no record and is dropped; drive 2's key finds "1.07", so only drive 2 is
    // compatible, with version number 7.
    c.info = Info("LXG-483-", "1.01", static_cast<std::uint32_t>(records.size()));
    c.store = records;
    c.items = {kItem1, kItem1};
    c.selected = 1;
    c.compatible = {1};
    c.key = {0x5A, 0x3C, 0x96};
    c.versionNumber = 7;
    c.commands = {"t1 INQ36", "t2 INQ36", "t1 R00/0", "t2 R00/0", "t1 R00/0", "t1 INQ96", "t1 R02",
                  "t2 R00/0", "t2 INQ96", "t2 R02", "t2 INQ96/C0"};
    cases.push_back(c);
  }
  {
    // The first drive fails its first INQUIRY: it gets no list item, and the item of the second
    // still selects the second.
    DiscoveryCase c = Case("FailedFirstInquiryShiftsNoSelection",
                    Drives({drive(1, {{"faults", {{{"kind", "inquiry"}, {"nth", 1}}}}}), drive(2, {{"read0F00", {false, false}}})}));
    // Only drive 2 gets an item, yet the selection stays -1 and compatible holds position 0: drive
    // 1 failed only its first INQUIRY and qualifies on the later passes.
    c.items = {kItem1};
    c.selected = -1;
    c.compatible = {0};
    c.versionNumber = 101;
    // Drive 1 is probed again after drive 2's first pass, and after drive 1's key read a last pass
    // goes to drive 2.
    c.commands = {"t1 INQ36", "t2 INQ36", "t1 R00/0", "t2 R00/0", "t2 R00/80", "t2 INQ96", "t2 INQ96/C0",
                  "t1 R00/0", "t1 INQ96", "t1 INQ96/C0", "t1 R02", "t1 INQ96/C0",
                  "t2 R00/0", "t2 R00/80", "t2 INQ96", "t2 INQ96/C0"};
    cases.push_back(c);
  }
  return cases;
}

// Runs each DiscoveryCases entry as its own test instance.
class Discovery : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovery, DecidesWhichDrivesThePackageMayUpdate) {
  const DiscoveryCase& c = GetParam();
  // Program builds the simulated drives from the description and the package from info and store;
  // the checks below show discovery has run once Start returns.
  Program p(c.description, c.info, c.store);
  p.Start();
  const FormState& s = p.state();
  EXPECT_EQ(s.driveItems, c.items);
  EXPECT_EQ(s.selectedItem, c.selected);
  // A case that quits checks neither the panel nor the buttons.
  if (!c.quits) {
    // The buttons show exactly when the case expects no panel text.
    EXPECT_EQ(s.controlsVisible, c.panel.empty());
    if (!c.panel.empty()) {
      EXPECT_EQ(s.panelText, c.panel);
    }
  }
  EXPECT_EQ(p.app.terminated, c.quits);
  EXPECT_EQ(p.form->discovery.compatibleDrives, c.compatible);
  // The count must agree with the list's length.
  EXPECT_EQ(p.form->discovery.compatibleCount, c.compatible.size());
  EXPECT_EQ(p.package.walk.selectionKey, c.key);
  EXPECT_EQ(p.form->discovery.packageVersionNumber, c.versionNumber);
  // The full command log must match in order, so any extra, missing or reordered command fails.
  EXPECT_EQ(Names(p.aspi.commands), c.commands);
  // A case without drives expects the no-device box.
  const bool noDevice = c.description["drives"].empty();
  // Discovery shows no box but the no-device one, and the one that says why it ended at once.
  EXPECT_EQ(p.app.boxes.size(), noDevice || c.quits ? 1u : 0u);
}

// Each instance is named after its case, so case names must be unique and valid as test names.
INSTANTIATE_TEST_SUITE_P(Scenarios, Discovery, ::testing::ValuesIn(DiscoveryCases()),
                         [](const auto& test) { return test.param.name; });

// --- the transport discovery uses ---

// The window over drives behind both transports: pass-through drives by letter slot, and the
// simulated drives of a description behind the ASPI library.
struct TwoTransports {
  // The package is read from a block built on the shipped info and the demo image; aspi simulates
  // the described drives.
  explicit TwoTransports(const Json& aspiDrives) : block(ShippedPackageInfo(), MakeDemoImage()), package(*block.block), aspi(aspiDrives) {}
  // Start is kept apart from the constructor so a test can set up pass-through slots before the
  // command and window exist.
  void Start() {
    // Both transports go to the command; the tests below check which of them discovery ends up
    // using.
    command = std::make_unique<Command>(CommandPorts{passThrough, aspi, system, clock}, package.values);
    form = std::make_unique<TForm1>(app, view, host, package, *command, shell);
  }

  testing::FakeApplication app;
  testing::RecordingView view;
  testing::FakeHost host;
  ShellState shell;
  // Declared before package, since package is built from it and members are initialized in
  // declaration order.
  testing::TestBlock block;
  Package package;
  testing::Trace trace;
  // Declared after trace, which it is given by reference.
  testing::FakePassThrough passThrough{trace};
  testing::SimAspiPort aspi;
  testing::CurrentDirectorySystem system;
  SteadyWaitClock clock;
  // Built by Start before form, which takes the command by reference.
  std::unique_ptr<Command> command;
  std::unique_ptr<TForm1> form;
};

TEST(TransportChoice, ADriveFoundByPassThroughKeepsTheAspiLibraryUnloaded) {
  // An ASPI drive is there too: it would be listed if the library were loaded.
  TwoTransports t(Drives({SimDrive(1)}));
  // Slot 4 reports device type 5 and is the one drive the pass-through search finds.
  t.passThrough.drives[4].deviceType = 5;
  t.Start();
  // No load at all shows the library is never loaded once pass-through finds a drive.
  EXPECT_EQ(t.aspi.loads, 0);
  EXPECT_TRUE(t.aspi.commands.empty());
  EXPECT_TRUE(t.command->useSpti);
  EXPECT_EQ(t.command->driveTable.driveCount, 1);
  // Discovery's own commands went to the pass-through drive, after the search's two INQUIRYs.
  EXPECT_GT(t.passThrough.drives[4].requests, 2u);
  EXPECT_EQ(t.form->State().driveItems.size(), 1u);
  EXPECT_TRUE(t.app.boxes.empty()) << "no no-device box";
}

TEST(TransportChoice, NoPassThroughDriveLoadsTheAspiLibraryAndListsItsDrives) {
  TwoTransports t(Drives({SimDrive(1)}));
  t.passThrough.drives[0].deviceType = 0;                   // a disk
  t.passThrough.drives[2].outcomes = {{true, 2, {0x70, 0, 0x05}}};  // its INQUIRY fails
  t.Start();
  EXPECT_EQ(t.aspi.loads, 1);
  // The library is loaded by a path relative to the current directory.
  EXPECT_EQ(t.aspi.loadedPaths, std::vector<std::string>{".\\wnaspi32.dll"});
  EXPECT_FALSE(t.command->useSpti);
  EXPECT_EQ(t.form->State().driveItems, std::vector<std::string>{kItem1});
  EXPECT_EQ(t.form->discovery.compatibleCount, 1);
  // Only the search reached the pass-through devices: two INQUIRYs to the disk, one to the other.
  EXPECT_EQ(t.passThrough.executed.size(), 3u);
  ASSERT_FALSE(t.aspi.commands.empty());
  EXPECT_EQ(t.aspi.commands.front().target, 1) << "discovery's commands go through ASPI";
}

TEST(TransportChoice, NeitherTransportFindsADrive) {
  TwoTransports t(Drives({}));
  // Pass-through finds only a disk, so the library loads, and it has no drive either.
  t.passThrough.drives[1].deviceType = 0;
  t.Start();
  EXPECT_EQ(t.aspi.loads, 1);
  ASSERT_EQ(t.app.boxes.size(), 1u);
  // Running without administrator rights and having no drive lead to the same box.
  EXPECT_EQ(t.app.boxes[0].text, "You don't have administrator right to process.\n or No device is recognized!");
  EXPECT_FALSE(t.form->State().driveListVisible);
}

TEST(MainWindow, ReadyWindowTakesTheTransferValuesAndSelectsThroughTheItemMap) {
  // Drive 0 has no item (its first INQUIRY failed); item 0 is drive 1.
  PackageInfo info = ShippedPackageInfo();
  info.imageBase = 0x1234;
  info.chunkSize = 0x4000;
  info.udataOffset = 0x9000;
  info.timeoutSeconds = 45;
  Json faulty = Drives({SimDrive(1), SimDrive(2)});
  // The first drive's first INQUIRY fails, so drive 0 gets no list item.
  faulty["drives"][0]["faults"] = Json::array({Json{{"kind", "inquiry"}, {"nth", 1}}});
  Program q(faulty, info);
  q.Start();
  // The transfer values come from the package info: imageBase, chunkSize, udataOffset and
  // timeoutSeconds land in writeBase, writeChunk, udataPos and commandTimeout.
  EXPECT_EQ(q.package.values.writeBase, 0x1234u);
  EXPECT_EQ(q.package.values.writeLength, 0x100000u);
  EXPECT_EQ(q.package.values.writeChunk, 0x4000u);
  EXPECT_EQ(q.package.values.udataPos, 0x9000u);
  EXPECT_EQ(q.package.values.commandTimeout, 45u);
  // List item 0 maps to drive position 1.
  EXPECT_EQ(q.form->itemDrive, std::vector<std::uint8_t>{1});
  EXPECT_EQ(q.state().selectedItem, 0);
  EXPECT_EQ(q.command->driveTable.currentDrive, 1);
  // Selecting item 0 goes through the map to drive 1, not drive 0.
  q.form->cbDrvChange(0);
  EXPECT_EQ(q.command->driveTable.currentDrive, 1) << "item 0 is the second drive";
  // An item past the map's end leaves the current drive unchanged.
  q.form->cbDrvChange(5);
  EXPECT_EQ(q.command->driveTable.currentDrive, 1) << "no such item: nothing changes";
  EXPECT_TRUE(q.state().controlsVisible);
  EXPECT_TRUE(q.state().updateEnabled);
}

TEST(MainWindow, ConstructorShowsThePackageAndTakesItsValues) {
  PackageInfo info = ShippedPackageInfo();
  // The version "1.0b" is shown upper-cased as "1.0B".
  SetTextField(info.firmwareVersion, "1.0b");
  info.defaultWriteId = 1;
  info.defaultEjectFirst = 1;
  info.timeoutSeconds = 90;
  Program p(Drives({}), info);
  p.Start();
  const FormState& s = p.state();
  EXPECT_EQ(s.caption, " Chipburn3M v8.90");
  EXPECT_EQ(s.versionText, "1.0B");
  EXPECT_TRUE(s.updateEnabled);
  EXPECT_EQ(p.form->discovery.packageVersionChar, '.');
  EXPECT_EQ(p.package.values.writeIdBytes, 1);
  EXPECT_EQ(p.package.values.ejectFirst, 1);
  EXPECT_EQ(p.package.values.commandTimeout, 90u);
  EXPECT_EQ(p.package.packageMode, kRawImagePackage);
  EXPECT_EQ(p.view.last(), s) << "the view shows the final state";
}

TEST(MainWindow, WithoutADriveTheInformationBoxShowsOrIsReportedWhenSilent) {
  Program p(Drives({}));
  p.Start();
  EXPECT_EQ(p.aspi.loads, 1);
  EXPECT_EQ(p.aspi.loadedPaths, std::vector<std::string>{".\\wnaspi32.dll"});
  ASSERT_EQ(p.app.boxes.size(), 1u);
  EXPECT_EQ(p.app.boxes[0].text, "You don't have administrator right to process.\n or No device is recognized!");
  EXPECT_EQ(p.app.boxes[0].caption, "Chipburn");
  EXPECT_EQ(p.app.boxes[0].buttons, BoxButtons::Ok);
  EXPECT_EQ(p.app.boxes[0].icon, BoxIcon::Information);
  EXPECT_FALSE(p.state().driveListVisible);
  EXPECT_FALSE(p.state().controlsVisible);

  Program silent(Drives({}));
  // A silent run has to report the no-device text without waiting for OK.
  silent.shell.silentMode = 1;
  silent.Start();
  EXPECT_TRUE(silent.app.boxes.empty()) << "nobody is there to press OK";
  ASSERT_EQ(silent.host.reports.size(), 1u);
  EXPECT_EQ(silent.host.reports[0].first, "Chipburn");
  // The silent report carries the same text the box showed by hand.
  EXPECT_EQ(silent.host.reports[0].second, p.app.boxes[0].text);
}

TEST(MainWindow, EmptyVersionLeavesUpdateDisabledUntilTheFifthClick) {
  PackageInfo info = ShippedPackageInfo();
  // All zero bytes give an empty version text, and the update button starts disabled.
  info.firmwareVersion.fill('\0');
  Program p(Drives({SimDrive(1)}), info);
  p.Start();
  EXPECT_EQ(p.state().versionText, "");
  EXPECT_FALSE(p.state().updateEnabled);
  std::vector<int> enabledAt;
  bool was = false;
  // Clicks on the version label are counted; enabledAt records each change from disabled to
  // enabled.
  for (int click = 1; click <= 262; ++click) {
    p.form->eUpdateClick();
    const bool now = p.state().updateEnabled;
    if (now && !was) enabledAt.push_back(click);
    was = now;
  }
  // One rise only: enabled from the fifth click on, even after the counter wraps.
  EXPECT_EQ(enabledAt, std::vector<int>{5});
  // The counter is a byte, so 262 clicks leave it at 262 - 256 = 6.
  EXPECT_EQ(p.form->versionClicks, static_cast<std::uint8_t>(262));
}

TEST(MainWindow, SleepPumpedHandlesMessagesAfterEachFullSecondOnly) {
  struct Case {
    std::uint32_t ms;
    std::vector<std::uint32_t> sleeps;
    int pumps;
  };
  // Sleeps come in chunks of at most 1000 ms with a pump between chunks but none after the last:
  // 2500 gives 1000, 1000, 500 and 2 pumps, 1000 gives one sleep and no pump, and 0 gives neither.
  for (const Case& c : {Case{0, {}, 0}, Case{999, {999}, 0}, Case{1000, {1000}, 0},
                        Case{2500, {1000, 1000, 500}, 2}, Case{3000, {1000, 1000, 1000}, 2}}) {
    Program p(Drives({}));
    p.Start();
    p.form->SleepPumped(c.ms);
    EXPECT_EQ(p.host.sleeps, c.sleeps) << c.ms;
    EXPECT_EQ(p.app.processMessagesCalls, c.pumps) << c.ms;
  }
}

TEST(MainWindow, ExitCloseAndHiddenStartWithoutDriveEndTheProgramAndReleaseAspi) {
  // Each action runs on a fresh program through a member-function pointer.
  for (auto action : {&TForm1::btnExitClick, &TForm1::FormClose, &TForm1::RunHidden}) {
    Program p(Drives({SimDrive(1, "1.00")}));
    p.Start();
    // Zero compatible drives makes RunHidden take its path without a drive.
    p.form->discovery.compatibleCount = 0;
    EXPECT_FALSE(p.app.terminated);
    ((*p.form).*action)();
    EXPECT_TRUE(p.app.terminated);
    // The library is released once and the command's module handle is set back to 0.
    EXPECT_EQ(p.aspi.releases, 1);
    EXPECT_EQ(p.command->aspiModule, 0u);
  }
}

TEST(MainWindow, AbortError973SetsFiveShowsTheBoxAndEnds) {
  Program p(Drives({SimDrive(1)}));
  p.Start();
  // Removing the system menu first shows that AbortError973 restores it.
  p.form->RemoveSystemMenu();
  p.form->AbortError973();
  EXPECT_EQ(p.shell.ErrorLevel, 5);
  ASSERT_EQ(p.app.boxes.size(), 1u);
  EXPECT_EQ(p.app.boxes[0].text, "Error 973!!!\nPlease contact your vendor immediately!");
  // The box's caption is empty, unlike the no-device box's "Chipburn".
  EXPECT_EQ(p.app.boxes[0].caption, "");
  EXPECT_EQ(p.app.boxes[0].buttons, BoxButtons::Ok);
  EXPECT_TRUE(p.state().systemMenu);
  EXPECT_TRUE(p.app.terminated);
}

TEST(LibraryPathIn, DeletesNothingWhenThePathDoesNotFitItsBuffer) {
  // 100 bytes: the directory, a separator, "Wnaspi32.dll" (12) and the terminating 0.
  const std::string fits(86, 'd');
  // 86 + 1 + 12 + 1 is exactly 100 and fits; one more directory byte makes 101, and the result is
  // empty.
  EXPECT_EQ(LibraryPathIn(fits, '\\', "Wnaspi32.dll", 100), fits + "\\Wnaspi32.dll");
  EXPECT_EQ(LibraryPathIn(fits + "d", '\\', "Wnaspi32.dll", 100), "");
  // An empty directory gives an empty path.
  EXPECT_EQ(LibraryPathIn("", '/', "wnaspi32.so", 100), "") << "no directory read";
  EXPECT_EQ(LibraryPathIn("/tmp/run", '/', "wnaspi32.so", 4096), "/tmp/run/wnaspi32.so");
}

TEST(MainWindow, Timer3KeepsTickingWhileNoDriveIsCompatible) {
  Program p(Drives({SimDrive(1, "1.00")}));
  p.Start();
  // Keeps the real count so that it can be restored after the no-drive ticks.
  const std::uint8_t found = p.form->discovery.compatibleCount;
  p.form->discovery.compatibleCount = 0;
  // Five ticks with no compatible drive leave timer3 running.
  for (int i = 0; i < 5; ++i) p.form->Timer3Timer();
  EXPECT_TRUE(p.state().timer3);
  p.form->discovery.compatibleCount = found;
  // With the count restored, one tick stops timer3 and clears its tag.
  p.form->Timer3Timer();
  EXPECT_FALSE(p.state().timer3);
  EXPECT_EQ(p.form->timer3Tag, 0);
}

}  // namespace
}  // namespace discprog
