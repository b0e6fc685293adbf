// The two transports: outcome and sense bytes of a pass-through request; on ASPI the time-out
// requests, the refused time-out, the polled completion and the window's messages.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/drive/drive_fakes.h"

namespace discprog {
namespace {

using testing::DriveRig;
using testing::Outcome;
using testing::Trace;

// Copies the given bytes into the front of a zeroed sense array, so a row lists only the bytes a
// drive returned and every later byte up to kSenseLength reads as zero.
std::array<std::uint8_t, kSenseLength> Sense(std::vector<std::uint8_t> bytes) {
  std::array<std::uint8_t, kSenseLength> sense{};
  std::copy(bytes.begin(), bytes.end(), sense.begin());
  return sense;
}

// --- pass-through ---

struct SptiOutcomeRow {
  std::string name;
  // What the port returns for the row's request: whether the call succeeded, the SCSI status, then
  // the sense bytes, as the CallFails and BusyWithoutSense rows show.
  Outcome outcome;
  // Expected return of the second TestUnitReady, and below it the whole sense copy that must be
  // left after it.
  bool result;
  std::array<std::uint8_t, kSenseLength> sense;
};

class SptiOutcome : public ::testing::TestWithParam<SptiOutcomeRow> {};

TEST_P(SptiOutcome, ResultAndSenseBytes) {
  const SptiOutcomeRow& row = GetParam();
  DriveRig rig;
  rig.UseSptiDrive();
  // The request before left sense bytes of its own.
  rig.passThrough.drives[0].outcomes = {
      Outcome{true, 2, std::vector<std::uint8_t>(18, 0xEE)}, row.outcome};
  // The first request fails with status 2 and eighteen 0xEE sense bytes; it only seeds the sense
  // copy, so the row's request must replace it.
  EXPECT_FALSE(rig.command.TestUnitReady());

  EXPECT_EQ(rig.command.TestUnitReady(), row.result);
  // For Good, BusyWithoutSense and CallFails the expected copy is all zero, so the 0xEE bytes must
  // be cleared even when the second request brings no sense of its own.
  EXPECT_EQ(rig.command.request.senseData, row.sense);
}

// The last argument turns each row's name into the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SptiOutcome,
    ::testing::Values(
        SptiOutcomeRow{"Good", Outcome{true, 0, {}}, true, {}},
        SptiOutcomeRow{"CheckConditionUnitAttention",
                       Outcome{true, 2, {0x70, 0, 0x06, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x29, 0, 0,
                                         0, 0, 0x11}},
                       false,
                       Sense({0x70, 0, 0x06, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x29, 0, 0, 0, 0,
                              0x11})},
        SptiOutcomeRow{"BusyWithoutSense", Outcome{true, 8, {}}, false, {}},
        SptiOutcomeRow{"CallFails", Outcome{false, 0, {}}, false, {}}),
    [](const ::testing::TestParamInfo<SptiOutcomeRow>& row) { return row.param.name; });

// --- what a data-in command received ---

// A drive is judged only by the bytes it sent: whatever an earlier command left in the buffer
// is gone before the next data-in command, and bytes the drive did not send read as zero.
struct ReceivedRow {
  std::string name;
  // True runs the row over the pass-through port, false over the ASPI library with the drive at
  // address 0x0001.
  bool spti;
  Outcome outcome;
  bool result;
  // Count expected in request.received; from that index up to the allocation length of 96 the
  // buffer must read as zero.
  std::uint32_t received;
};

// Lets gtest print a failing row by its name rather than by its raw bytes.
void PrintTo(const ReceivedRow& row, std::ostream* out) { *out << row.name; }

class Received : public ::testing::TestWithParam<ReceivedRow> {};

TEST_P(Received, OnlyTheDrivesOwnBytesRemain) {
  const ReceivedRow& row = GetParam();
  DriveRig rig;
  if (row.spti) {
    rig.UseSptiDrive();
    rig.passThrough.drives[0].outcomes = {row.outcome};
  } else {
    rig.UseAspiDrive(0x0001);
    rig.aspiLibrary.execOutcomes = {row.outcome};
  }
  auto& data = rig.command.request.dataBuffer;
  std::fill(data.begin(), data.end(), std::uint8_t{0xA5});  // another drive's answer

  // The allocation length of 96 matches the loop bound below and the untouched byte at index 96.
  EXPECT_EQ(rig.command.Inquiry(96, 0xC0), row.result);
  EXPECT_EQ(rig.command.request.received, row.received);
  for (std::size_t k = 0; k < 96; ++k) {
    // For SptiShortAnswer bytes 0 to 35 must be 0x30 to 0x53 from Answer(36) and bytes 36 to 95
    // zero; for SptiCheckCondition received is 0, so all 96 must be zero although the drive sent
    // 40.
    const std::uint8_t sent = k < row.received && k < row.outcome.answer.size() ? row.outcome.answer[k] : 0;
    // Byte 0 of a pass-through INQUIRY is the fake drive's device type.
    if (row.spti && k == 0 && row.result) continue;
    // ASSERT stops at the first wrong byte, so a failing row reports one byte rather than up to
    // 96.
    ASSERT_EQ(data[k], sent) << "byte " << k;
  }
  // Past the allocation length the buffer is not the command's: left as it was.
  EXPECT_EQ(data[96], 0xA5);
}

// Each position gets 0x30 plus its index, so every byte is nonzero and distinct, and a shifted or
// stale byte shows as a mismatch.
std::vector<std::uint8_t> Answer(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t k = 0; k < length; ++k) bytes[k] = static_cast<std::uint8_t>(0x30 + k);
  return bytes;
}

// SptiPortReportsNoLength and AspiLengthNotLowered leave the length unchanged, so the whole 96
// counts as received and reads as zero; the error rows keep nothing even where the drive sent an
// answer.
INSTANTIATE_TEST_SUITE_P(
    Transports, Received,
    ::testing::Values(
        ReceivedRow{"SptiShortAnswer", true, Outcome{true, 0, {}, Answer(36)}, true, 36},
        ReceivedRow{"SptiWholeAnswer", true, Outcome{true, 0, {}, Answer(96)}, true, 96},
        ReceivedRow{"SptiPortReportsNoLength", true, Outcome{true, 0, {}, {}}, true, 96},
        ReceivedRow{"SptiCheckCondition", true, Outcome{true, 2, {0x70, 0, 5}, Answer(40)}, false, 0},
        ReceivedRow{"SptiCallFails", true, Outcome{false, 0, {}, {}}, false, 0},
        ReceivedRow{"AspiShortAnswer", false, Outcome{true, 0, {}, Answer(36)}, true, 36},
        ReceivedRow{"AspiLengthNotLowered", false, Outcome{true, 0, {}, {}}, true, 96},
        ReceivedRow{"AspiError", false, Outcome{true, aspi::SS_ERR, {}, Answer(50)}, false, 0}),
    [](const ::testing::TestParamInfo<ReceivedRow>& row) { return row.param.name; });

// The timeout is read from values.commandTimeout each time a request is prepared: the same command
// sends 60 and then 9.
TEST(SptiTransport, TakesTheTimeOutAsItStandsWhenTheRequestIsPrepared) {
  DriveRig rig;
  rig.UseSptiDrive();
  rig.values.commandTimeout = 60;
  rig.command.TestUnitReady();
  rig.values.commandTimeout = 9;
  rig.command.TestUnitReady();
  ASSERT_EQ(rig.passThrough.executed.size(), 2u);
  EXPECT_EQ(rig.passThrough.executed[0].second.TimeOutValue, 60u);
  EXPECT_EQ(rig.passThrough.executed[1].second.TimeOutValue, 9u);
}

TEST(SptiTransport, ProcessesNoWindowMessagesAndSendsNoAspiRequest) {
  DriveRig rig;
  rig.UseSptiDrive();
  rig.command.Inquiry(36, 0);
  rig.command.WriteBuffer(5, 0, 0, 16, 0);
  // The pass-through path runs no round of window messages, which the ASPI trace shows after every
  // request.
  EXPECT_EQ(rig.window.messageRounds, 0);
  EXPECT_TRUE(rig.aspiLibrary.sent().empty());
}

TEST(SptiTransport, ASlotWithoutADeviceFailsWithoutACall) {
  DriveRig rig;
  rig.UseSptiDrive();
  rig.command.driveTable.currentDrive = 1;  // nothing was opened there
  EXPECT_FALSE(rig.command.Inquiry(36, 0));
  rig.command.driveTable.currentDrive = 200;  // beyond the table
  EXPECT_FALSE(rig.command.Inquiry(36, 0));
  // Neither slot reaches the port, so both checks come before any call.
  EXPECT_TRUE(rig.passThrough.executed.empty());
}

// --- ASPI ---

TEST(AspiTransport, TimeOutRequestsBeforeTheFirstRequestAndBeforeEveryWriteBuffer) {
  DriveRig rig;
  // 0x0103 puts the drive at adapter 1, target 3, as the checks at the end of this test and
  // PrepareRequest's test read back.
  rig.UseAspiDrive(0x0103);
  rig.values.commandTimeout = 60;

  rig.command.WriteBuffer(5, 0, 0, 0x8000, 0);  // the run's first request
  rig.command.Inquiry(36, 0);
  rig.command.WriteBuffer(5, 0, 0x8000, 0x8000, 0);
  rig.command.TestUnitReady();
  rig.command.WriteBufferBytes(5, 0, 0x0F, 0x80, 0x00, 6, 0xC0);
  rig.command.VendorWrite0F85(4096, 32);
  rig.command.StartStopUnit(2, 0);

  // A timeout request comes first in the run and before each later WriteBuffer and
  // WriteBufferBytes: the first carries 14 for the first-request time, later ones 120 for the
  // 60-second setting. The first WriteBuffer gets no second request of its own, and every exec is
  // followed by one round of messages.
  const Trace expected = {
      "timeout 14",  "exec 59", "messages", "exec 18",  "messages",
      "timeout 120", "exec 59", "messages", "exec 0",   "messages",
      "timeout 120", "exec 59", "messages", "exec 243", "messages",
      "exec 27",     "messages"};
  EXPECT_EQ(rig.trace, expected);

  // Every timeout request addresses the drive's adapter, target and LUN 0 and carries the data-out
  // flag, whatever command follows it.
  for (const testing::SentSrb& sent : rig.aspiLibrary.SentOf(aspi::SC_GETSET_TIMEOUTS)) {
    EXPECT_EQ(sent.timeouts.SRB_HaId, 1);
    EXPECT_EQ(sent.timeouts.SRB_Target, 3);
    EXPECT_EQ(sent.timeouts.SRB_Lun, 0);
    EXPECT_EQ(sent.timeouts.SRB_Flags, aspi::SRB_DIR_OUT);
  }
}

TEST(AspiTransport, FirstRequestOfTheRunSetsSevenSecondsWhateverItIs) {
  DriveRig rig;
  rig.UseAspiDrive(0);
  rig.values.commandTimeout = 60;
  rig.command.Inquiry(36, 0);
  rig.command.Inquiry(36, 0);
  // The setting of 60 does not apply to the first request: one timeout request of 14, none before
  // the second Inquiry, and firstAspiCommand is cleared after the first.
  EXPECT_EQ(rig.trace, (Trace{"timeout 14", "exec 18", "messages", "exec 18", "messages"}));
  EXPECT_FALSE(rig.command.firstAspiCommand);
}

TEST(AspiTransport, RefusedTimeOutShowsItsTextAndTheCommandStillRuns) {
  DriveRig rig;
  rig.UseAspiDrive(0);
  rig.aspiLibrary.timeoutStatus = aspi::SS_ERR;

  // WriteBuffer still returns true and its exec is sent once; the refused timeout only adds one
  // status text.
  EXPECT_TRUE(rig.command.WriteBuffer(5, 0, 0, 0x100, 0));
  EXPECT_EQ(rig.window.statusTexts, (std::vector<std::string>{"Set command time out fail"}));
  EXPECT_EQ(rig.aspiLibrary.SentOf(aspi::SC_EXEC_SCSI_CMD).size(), 1u);

  // Called directly, SetAspiTimeout reports the refusal as false and shows the text a second time.
  EXPECT_FALSE(rig.command.SetAspiTimeout(30));
  EXPECT_EQ(rig.window.statusTexts.size(), 2u);
  rig.aspiLibrary.timeoutStatus = aspi::SS_COMP;
  // When the library completes the request it returns true and adds no text.
  EXPECT_TRUE(rig.command.SetAspiTimeout(30));
  EXPECT_EQ(rig.window.statusTexts.size(), 2u);
}

TEST(AspiTransport, FailedRequestKeepsTheSenseAreaInTheSenseCopy) {
  DriveRig rig;
  rig.UseAspiDrive(0);
  // The 0xAA fill marks bytes the failed request must not touch.
  rig.command.request.senseData.fill(0xAA);
  const std::vector<std::uint8_t> sense = {0x70, 0, 0x06, 0, 0, 0, 0, 0x0A,
                                           0,    0, 0,    0, 0x28, 0, 0, 0};
  rig.aspiLibrary.execOutcomes = {Outcome{true, aspi::SS_ERR, sense}};

  EXPECT_FALSE(rig.command.TestUnitReady());
  std::array<std::uint8_t, kSenseLength> expected{};
  std::copy(sense.begin(), sense.end(), expected.begin());
  expected[16] = 0xAA;  // the sense area holds 16 bytes: the last two are not written
  expected[17] = 0xAA;
  EXPECT_EQ(rig.command.request.senseData, expected);
  // Byte 2 of the copy comes from the library's sense area and not from the 0xAA fill.
  EXPECT_EQ(rig.command.request.senseData[2], 6);
}

TEST(AspiTransport, PollYieldsUntilTheRequestCompletesThenProcessesMessagesOnce) {
  DriveRig rig;
  rig.UseAspiDrive(0);
  // The library stays pending for five polls before it completes the request.
  rig.aspiLibrary.pendingPolls = 5;

  EXPECT_TRUE(rig.command.TestUnitReady());
  // One clock yield per pending poll, five in all; messages are processed once, after completion,
  // and not on each poll.
  EXPECT_EQ(rig.clock.yields, 5u);
  EXPECT_EQ(rig.window.messageRounds, 1);
  EXPECT_EQ(rig.trace.back(), "messages");
}

TEST(AspiTransport, RequestPendingPastItsTimeOutAndMarginFails) {
  DriveRig rig;
  rig.UseAspiDrive(0);
  rig.values.commandTimeout = 60;
  rig.aspiLibrary.pendingPolls = UINT64_MAX;  // the library never finishes it
  // Each yield advances the clock by 250 ms.
  rig.clock.stepMilliseconds = 250;
  const std::uint64_t start = rig.clock.now;

  EXPECT_FALSE(rig.command.TestUnitReady());
  const std::uint64_t waited = rig.clock.now - start;
  // The wait ends at the first step past 60 seconds plus kAspiPollMarginSeconds: above that mark
  // and no more than one 250 ms step beyond it.
  EXPECT_GT(waited, (60u + kAspiPollMarginSeconds) * 1000u);
  EXPECT_LE(waited, (60u + kAspiPollMarginSeconds) * 1000u + 250u);
  // Even the timed-out request gets its one round of messages.
  EXPECT_EQ(rig.window.messageRounds, 1);
}

TEST(AspiTransport, ShortPackageTimeOutStillWaitsForTheFirstRequestsSevenSeconds) {
  DriveRig rig;
  rig.UseAspiDrive(0);
  // One second is shorter than the first request's time; the wait is still measured against
  // kFirstAspiTimeoutSeconds, since the first request of the run uses that value.
  rig.values.commandTimeout = 1;
  rig.aspiLibrary.pendingPolls = UINT64_MAX;
  rig.clock.stepMilliseconds = 1000;
  const std::uint64_t start = rig.clock.now;
  EXPECT_FALSE(rig.command.Inquiry(36, 0));
  EXPECT_GT(rig.clock.now - start, (kFirstAspiTimeoutSeconds + kAspiPollMarginSeconds) * 1000u);
}

TEST(AspiTransport, PrepareRequestAddressesTheCurrentDrive) {
  DriveRig rig;
  rig.command.useSpti = false;
  // Packed addresses: the high byte is the adapter and the low byte the target, as the SRB fields
  // below read back.
  rig.command.driveTable.aspiAddress = {0x0000, 0x0103, 0x0207};
  rig.command.driveTable.driveCount = 3;
  rig.command.driveTable.currentDrive = 1;
  // PrepareRequest reads currentDrive each time, so changing the slot retargets the next request.
  rig.command.PrepareRequest();
  EXPECT_EQ(rig.command.request.aspiSrb.SRB_HaId, 1);
  EXPECT_EQ(rig.command.request.aspiSrb.SRB_Target, 3);
  rig.command.driveTable.currentDrive = 2;
  rig.command.PrepareRequest();
  EXPECT_EQ(rig.command.request.aspiSrb.SRB_HaId, 2);
  EXPECT_EQ(rig.command.request.aspiSrb.SRB_Target, 7);
}

TEST(AspiTransport, ADriveOutsideTheTableFailsWithoutARequest) {
  // Slot 1 is empty: its zeroed address would be adapter 0, target 0, perhaps a hard disk.
  for (const std::uint8_t drive : {std::uint8_t{1}, std::uint8_t{8}, std::uint8_t{200}}) {
    // A fresh rig for each slot, so a request sent for one slot cannot be mistaken for another's.
    DriveRig rig;
    rig.UseAspiDrive(0x0103);
    rig.command.driveTable.currentDrive = drive;
    EXPECT_FALSE(rig.command.Inquiry(36, 0)) << int{drive};
    EXPECT_FALSE(rig.command.WriteBuffer(5, 0, 0, 0x2000, 0x40)) << int{drive};
    // No exec and no timeout request, so the slot check comes before even the first-request
    // timeout.
    EXPECT_TRUE(rig.aspiLibrary.SentOf(aspi::SC_EXEC_SCSI_CMD).empty()) << int{drive};
    EXPECT_TRUE(rig.aspiLibrary.SentOf(aspi::SC_GETSET_TIMEOUTS).empty()) << int{drive};
    rig.command.driveTable.currentDrive = 0;
    // Back at slot 0 the same rig answers, so the failures come from the slot and not from the
    // rig.
    EXPECT_TRUE(rig.command.Inquiry(36, 0)) << "the drive in the table still answers";
  }
}

TEST(AspiTransport, NoWindowAttachedIsNoFault) {
  DriveRig rig;
  // With no window, the status text for the refused timeout below has nowhere to go; Inquiry must
  // still succeed.
  rig.command.AttachWindow(nullptr);
  rig.UseAspiDrive(0);
  rig.aspiLibrary.timeoutStatus = aspi::SS_ERR;
  EXPECT_TRUE(rig.command.Inquiry(36, 0));
}

}  // namespace
}  // namespace discprog
