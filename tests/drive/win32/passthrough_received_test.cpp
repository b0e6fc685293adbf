// The Windows pass-through port against a fake driver: after a data-in call the system's length
// field holds the bytes that arrived, and the command layer judges the drive on those alone.
#include <gtest/gtest.h>
#include <windows.h>
#include <ntddscsi.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "drive/command.h"
#include "drive/passthrough_win32.h"
#include "tests/drive/drive_fakes.h"

namespace discprog {
namespace {

// A fake driver: answers a data-in request with `sent` bytes and puts that count (or `reported`
// when set) into DataTransferLength, as the system does.
struct FakeDriver {
  static inline ULONG sent = 0;
  static inline long reported = -1;
  static inline int result = TRUE;
  static int Call(void*, void* request, unsigned long, unsigned long) {
    auto* sptd = static_cast<SCSI_PASS_THROUGH_DIRECT*>(request);
    auto* data = static_cast<std::uint8_t*>(sptd->DataBuffer);
    for (ULONG k = 0; k < sent && k < sptd->DataTransferLength; ++k) {
      data[k] = static_cast<std::uint8_t>(0x40 + k);
    }
    sptd->ScsiStatus = 0;
    sptd->DataTransferLength = reported >= 0 ? static_cast<ULONG>(reported) : sent;
    return result;
  }
};

struct SptiRow {
  std::string name;
  ULONG sent;
  long reported;
  int result;
  bool ok;
  std::uint32_t received;
};

void PrintTo(const SptiRow& row, std::ostream* out) { *out << row.name; }

class SptiReceived : public ::testing::TestWithParam<SptiRow> {};

TEST_P(SptiReceived, TheDriveIsJudgedOnTheBytesThatArrived) {
  const SptiRow& row = GetParam();
  FakeDriver::sent = row.sent;
  FakeDriver::reported = row.reported;
  FakeDriver::result = row.result;
  Win32PassThrough port(FakeDriver::Call);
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
  std::fill(data.begin(), data.end(), std::uint8_t{0xC3});  // another drive's answer

  EXPECT_EQ(command.Inquiry(96, 0xC0), row.ok);
  EXPECT_EQ(command.request.received, row.received);
  for (std::size_t k = 0; k < 96; ++k) {
    const std::uint8_t expected = k < row.received ? static_cast<std::uint8_t>(0x40 + k) : 0;
    ASSERT_EQ(data[k], expected) << "byte " << k;
  }
  command.driveTable.handle[0] = kNoDevice;  // nothing for the destructor to close
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, SptiReceived,
    ::testing::Values(SptiRow{"Whole", 96, -1, TRUE, true, 96},
                      SptiRow{"ShortInquiryOf36", 36, -1, TRUE, true, 36},
                      SptiRow{"LengthAboveTheRequest", 96, 4096, TRUE, true, 96},
                      SptiRow{"CallFails", 50, -1, FALSE, false, 0}),
    [](const ::testing::TestParamInfo<SptiRow>& row) { return row.param.name; });

}  // namespace
}  // namespace discprog
