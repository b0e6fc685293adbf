// The real Linux ports: SG_IO outcome, the pass-through device slots on a real kernel, the
// library ownership rule and loading the ASPI library by path and by the fixed rule.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "drive/aspi_library_linux.h"
#include "drive/command.h"
#include "drive/passthrough_linux.h"
#include "tests/drive/drive_fakes.h"

namespace discprog {
namespace {

namespace fs = std::filesystem;

// A fresh directory of its own for each test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "drive_tests_XXXXXX").string();
    // mkdtemp replaces the six X in place, so the pattern needs a writable buffer; the returned
    // pointer names the created directory.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code error;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The directory iterator holds a descriptor of its own while counting, so the result only means
// something when compared with another call of this function.
std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// Works in another directory until the end of the scope.
class CurrentDirectory {
 public:
  // The old directory is saved before the switch, and the destructor goes back to it even when a
  // test fails early.
  explicit CurrentDirectory(const fs::path& path) : previous_(fs::current_path()) {
    fs::current_path(path);
  }
  ~CurrentDirectory() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// Both parts of the path come from macros set by the build.
fs::path StubLibrary() { return fs::path(DISCPROG_BINARY_DIR) / "tests" / DRIVE_TEST_ASPI_FILE; }

// --- SG_IO ---

struct SgRow {
  const char* name;
  int ioctlResult;
  std::uint16_t hostStatus;
  std::uint16_t driverStatus;
  bool succeeded;
};

class SgOutcome : public ::testing::TestWithParam<SgRow> {};

// By the rows: a failed ioctl or any host status fails the call; driver status 0x08 alone (sense
// returned) still counts as success, but combined with 0x04 it fails.
TEST_P(SgOutcome, CallSucceededOnlyWithoutHostOrDriverError) {
  const SgRow& row = GetParam();
  EXPECT_EQ(SgCallSucceeded(row.ioctlResult, row.hostStatus, row.driverStatus), row.succeeded);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SgOutcome,
    ::testing::Values(SgRow{"Clean", 0, 0, 0, true},
                      SgRow{"SenseCameBack", 0, 0, 0x08, true},
                      SgRow{"IoctlFailed", -1, 0, 0, false},
                      SgRow{"HostTimedOut", 0, 0x03, 0, false},
                      SgRow{"HostNoConnect", 0, 0x01, 0, false},
                      SgRow{"DriverTimedOut", 0, 0, 0x06, false},
                      SgRow{"DriverErrorWithSense", 0, 0, 0x08 | 0x04, false}),
    [](const ::testing::TestParamInfo<SgRow>& row) { return row.param.name; });

// --- pass-through device slots (real kernel: open and SG_IO on files that are no drive) ---

// A fake kernel behind SG_IO: answers a data-in command with `sent` bytes and reports the rest
// of the transfer as residue.
struct FakeSgKernel {
  // Static because Call is handed over as a plain function pointer and cannot capture; each test
  // sets all three before use, since the values outlive the test.
  static inline int sent = 0;
  static inline int resid = 0;
  static inline int result = 0;
  static inline unsigned lastLength = 0;
  // Writes `sent` bytes counting up from 0x40 (36 sent gives 0x40 to 0x63), reports `resid`, and
  // clears every status.
  static int Call(int, ::sg_io_hdr* io) {
    lastLength = io->dxfer_len;
    auto* data = static_cast<std::uint8_t*>(io->dxferp);
    for (int k = 0; k < sent; ++k) data[k] = static_cast<std::uint8_t>(0x40 + k);
    io->resid = resid;
    io->status = 0;
    io->host_status = 0;
    io->driver_status = 0;
    return result;
  }
};

struct SgResidRow {
  std::string name;
  int sent;
  int resid;
  int result;
  bool ok;
  std::uint32_t received;
};

class SgResid : public ::testing::TestWithParam<SgResidRow> {};

// Expected received is length minus residue, kept within 0 to 96: 96 − 60 = 36; a residue of 500
// gives 0; −4 gives 96, not 100; a failed ioctl reports false and 0.
TEST_P(SgResid, TheDriveIsJudgedOnTheBytesThatArrived) {
  const SgResidRow& row = GetParam();
  FakeSgKernel::sent = row.sent;
  FakeSgKernel::resid = row.resid;
  FakeSgKernel::result = row.result;
  // The path does not exist, but Call stands in for the ioctl, so no device is needed.
  LinuxPassThrough port("/nonexistent/sr", FakeSgKernel::Call);
  SptiBlock block;
  std::array<std::uint8_t, 96> buffer{};
  block.DataIn = kSptiDataIn;
  block.DataTransferLength = 96;
  block.DataBuffer = buffer.data();
  block.CdbLength = 6;
  EXPECT_EQ(port.Execute(DeviceHandle{3}, block), row.ok);
  // The kernel is always asked for the full 96 bytes, whatever the outcome.
  EXPECT_EQ(FakeSgKernel::lastLength, 96u);
  EXPECT_EQ(block.DataTransferLength, row.received);
}

INSTANTIATE_TEST_SUITE_P(
    Residue, SgResid,
    ::testing::Values(SgResidRow{"Whole", 96, 0, 0, true, 96},
                      SgResidRow{"ShortInquiryOf36", 36, 60, 0, true, 36},
                      SgResidRow{"NothingArrived", 0, 96, 0, true, 0},
                      SgResidRow{"ResidueBeyondTheLength", 0, 500, 0, true, 0},
                      SgResidRow{"NegativeResidue", 96, -4, 0, true, 96},
                      SgResidRow{"IoctlFails", 0, 0, -1, false, 0}),
    [](const ::testing::TestParamInfo<SgResidRow>& row) { return row.param.name; });

// Through the command layer: a 36-byte answer leaves bytes 36 on zero, whatever the buffer held.
TEST(LinuxPassThrough, ShortAnswerLeavesZerosInTheCommandBuffer) {
  FakeSgKernel::sent = 36;
  FakeSgKernel::resid = 60;
  FakeSgKernel::result = 0;
  LinuxPassThrough port("/nonexistent/sr", FakeSgKernel::Call);
  testing::Trace trace;
  testing::FakeAspiLibrary library(trace);
  testing::FakeSystemInfo system;
  testing::FakeClock clock(library);
  RunTimeValues values;
  Command command(CommandPorts{port, library, system, clock}, values);
  command.useSpti = true;
  command.driveTable.handle[0] = 3;
  command.driveTable.driveCount = 1;
  auto& data = command.request.dataBuffer;
  // Pre-filling with 0xC3 makes any byte the command layer failed to clear stand out.
  std::fill(data.begin(), data.end(), std::uint8_t{0xC3});
  EXPECT_TRUE(command.Inquiry(96, 0xC0));
  EXPECT_EQ(command.request.received, 36u);
  // Byte 35 is the last byte sent: 0x40 + 35.
  EXPECT_EQ(data[35], 0x40 + 35);
  for (std::size_t k = 36; k < 96; ++k) ASSERT_EQ(data[k], 0) << "byte " << k;
  command.driveTable.handle[0] = kNoDevice;  // nothing for the destructor to close
}

TEST(LinuxPassThrough, OpensSlotFilesAndTheirRequestsFailCleanly) {
  TempDir dir;
  // Slot 1 has no file; slot 23 has a file but lies past the last accepted slot, 22.
  for (const char* name : {"sr0", "sr22", "sr23"}) std::ofstream(dir.path() / name) << "x";
  LinuxPassThrough port((dir.path() / "sr").string());

  EXPECT_EQ(port.Open(1), kNoDevice);
  EXPECT_EQ(port.Open(23), kNoDevice);  // beyond the letter "y"
  const DeviceHandle device = port.Open(0);
  ASSERT_NE(device, kNoDevice);
  // The handle is a file descriptor; it must be opened read-write and non-blocking.
  const int flags = ::fcntl(static_cast<int>(device), F_GETFL);
  EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
  EXPECT_NE(flags & O_NONBLOCK, 0);

  std::array<std::uint8_t, 64> data{};
  SptiBlock block;
  block.Cdb = {0x12, 0, 0, 0, 36};
  block.CdbLength = 12;
  block.DataIn = kSptiDataIn;
  block.DataTransferLength = 36;
  block.DataBuffer = data.data();
  block.SenseInfoLength = 18;
  block.TimeOutValue = 5;
  EXPECT_FALSE(port.Execute(device, block));  // a plain file takes no SG_IO
  // When the call fails, the sense area stays all zero.
  EXPECT_EQ(block.SenseInfo, (std::array<std::uint8_t, kSenseLength>{}));
  port.Close(device);

  const DeviceHandle last = port.Open(22);
  EXPECT_NE(last, kNoDevice);
  port.Close(last);
}

TEST(LinuxPassThrough, SearchOverFilesThatAreNoDrivesKeepsNothingAndLeaksNoDescriptor) {
  TempDir dir;
  // Plain files can be opened but answer no SG_IO, so none of them may be kept as a drive.
  for (const char* name : {"sr0", "sr3", "sr7"}) std::ofstream(dir.path() / name) << "x";
  LinuxPassThrough passThrough((dir.path() / "sr").string());
  LinuxAspiLibrary library;
  LinuxSystemInfo system;
  SteadyWaitClock clock;
  RunTimeValues values;
  values.commandTimeout = 60;
  // Counted before the Command exists, then compared while it still lives: every descriptor opened
  // during the search must already be closed.
  const std::size_t before = OpenDescriptors();
  {
    Command command(CommandPorts{passThrough, library, system, clock}, values);
    command.useSpti = true;
    EXPECT_EQ(command.EnumerateDrives(), 0);
    EXPECT_EQ(command.driveTable.driveCount, 0);
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

// --- the library ownership rule ---

struct OwnerRow {
  const char* name;
  uid_t owner;
  mode_t mode;
  bool trusted;
};

class LibraryOwner : public ::testing::TestWithParam<OwnerRow> {};

TEST_P(LibraryOwner, OnlyRootOrTheUserAndNobodyElseWriting) {
  const OwnerRow& row = GetParam();
  struct stat status {};
  status.st_uid = row.owner;
  status.st_mode = row.mode;
  // Trusted only for a regular file owned by root or by the given user 1000, with no group or
  // other write bit; this is why 0757 owned by root fails.
  EXPECT_EQ(TrustedLibraryFile(status, 1000), row.trusted);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LibraryOwner,
    ::testing::Values(OwnerRow{"RootOwned", 0, S_IFREG | 0755, true},
                      OwnerRow{"UserOwned", 1000, S_IFREG | 0644, true},
                      OwnerRow{"UserOwnedReadOnly", 1000, S_IFREG | 0400, true},
                      OwnerRow{"OtherOwner", 1001, S_IFREG | 0755, false},
                      OwnerRow{"GroupWritable", 1000, S_IFREG | 0775, false},
                      OwnerRow{"WorldWritable", 0, S_IFREG | 0757, false},
                      OwnerRow{"Directory", 1000, S_IFDIR | 0755, false},
                      OwnerRow{"Fifo", 1000, S_IFIFO | 0644, false}),
    [](const ::testing::TestParamInfo<OwnerRow>& row) { return row.param.name; });

// --- loading the library ---

class LinuxLibraryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(StubLibrary())) << StubLibrary();
    // Each test gets a fresh directory, so copy_file never meets an existing target; mode 0755
    // owned by the running user passes the ownership rule.
    library_ = dir_.path() / "wnaspi32.so";
    fs::copy_file(StubLibrary(), library_);
    fs::permissions(library_, fs::perms(0755));
  }

  TempDir dir_;
  fs::path library_;
  LinuxAspiLibrary port_;
};

TEST_F(LinuxLibraryFile, LoadsATrustedLibraryAndTakesItsEntryPoints) {
  const ModuleHandle module = port_.Load(library_.string());
  ASSERT_NE(module, 0u);
  ASSERT_TRUE(port_.TakeEntryPoints(module));
  EXPECT_EQ(port_.GetASPI32SupportInfo(), 0x0101u);
  port_.Release(module);
}

TEST_F(LinuxLibraryFile, RefusesAFileOthersMayWriteOrASymbolicLink) {
  // Group-writable, then world-writable: both are refused.
  fs::permissions(library_, fs::perms(0775));
  EXPECT_EQ(port_.Load(library_.string()), 0u);
  fs::permissions(library_, fs::perms(0757));
  EXPECT_EQ(port_.Load(library_.string()), 0u);

  fs::permissions(library_, fs::perms(0755));
  const fs::path link = dir_.path() / "link.so";
  // The link points to a file that passes the rule on its own, yet the link itself is refused, and
  // so is a missing path.
  fs::create_symlink(library_, link);
  EXPECT_EQ(port_.Load(link.string()), 0u);
  EXPECT_EQ(port_.Load((dir_.path() / "missing.so").string()), 0u);
}

TEST_F(LinuxLibraryFile, RefusesAFileOfAnotherOwner) {
  // Giving a file to another owner needs root, so without it the test is skipped rather than
  // failed.
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  ASSERT_EQ(::chown(library_.c_str(), 65534, 65534), 0);
  EXPECT_EQ(port_.Load(library_.string()), 0u);
}

TEST_F(LinuxLibraryFile, FixedRuleLoadsFromTheCurrentDirectoryAndFindsTheDrive) {
  // Declared before the inner block, so the Command is destroyed while the current directory is
  // still the library's.
  const CurrentDirectory inLibraryDirectory(dir_.path());
  // The "none" prefix matches no files, so no pass-through device can be opened.
  LinuxPassThrough passThrough((dir_.path() / "none").string());
  LinuxSystemInfo system;
  SteadyWaitClock clock;
  RunTimeValues values;
  values.commandTimeout = 60;
  {
    Command command(CommandPorts{passThrough, port_, system, clock}, values);
    // LoadAspi finds wnaspi32.so in the current directory; the stub reports one device, expected
    // at ASPI address 0x0002 and answering INQUIRY with type 5.
    EXPECT_EQ(command.LoadAspi(), 1);
    EXPECT_NE(command.aspiModule, 0u);
    ASSERT_EQ(command.driveTable.driveCount, 1);
    EXPECT_EQ(command.driveTable.aspiAddress[0], 0x0002u);
    command.driveTable.currentDrive = 0;
    EXPECT_TRUE(command.Inquiry(36, 0));
    EXPECT_EQ(command.request.dataBuffer[0], 5);
  }
}

TEST_F(LinuxLibraryFile, LoadsFromAPathGivenByTheCaller) {
  LinuxPassThrough passThrough((dir_.path() / "none").string());
  LinuxSystemInfo system;
  SteadyWaitClock clock;
  RunTimeValues values;
  Command command(CommandPorts{passThrough, port_, system, clock}, values);
  // With an explicit path, loading works without changing the current directory.
  EXPECT_EQ(command.LoadAspiFrom(library_.string()), 1);
  EXPECT_EQ(command.driveTable.driveCount, 1);
}

}  // namespace
}  // namespace discprog
