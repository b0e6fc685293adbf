// The command set: every CDB byte, the direction code and the transfer length of each command,
// in both request blocks, as they reach either transport; and in a dry run, which of them reach
// the drive at all.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/drive/drive_fakes.h"

namespace discprog {
namespace {

using testing::DriveRig;
using testing::Outcome;

// The data direction of a command, which each transport encodes in its own way.
enum class Dir { In, Out, None };

// One row of the command table: how to send the command, the 12 CDB bytes expected, its direction
// and its transfer length.
struct CommandRow {
  std::string name;
  std::function<bool(Command&)> send;
  std::array<std::uint8_t, 12> cdb;
  Dir direction;
  std::uint32_t length;
  // In a dry run: whether the command reaches the drive (it only reads), or is reported done
  // without being sent (it would change the drive: a write, a save, the tray).
  bool sentInDryRun;
};

// Lets gtest print a failing row by its name instead of its raw bytes.
void PrintTo(const CommandRow& row, std::ostream* out) { *out << row.name; }

// Maps a direction to the pass-through block's DataIn code; None maps to kSptiDataNone.
std::uint8_t SptiCode(Dir direction) {
  return direction == Dir::In ? kSptiDataIn : direction == Dir::Out ? kSptiDataOut : kSptiDataNone;
}

// Maps a direction to the ASPI request's flag bits; None sets no direction flag.
std::uint8_t AspiFlags(Dir direction) {
  return direction == Dir::In ? aspi::SRB_DIR_IN : direction == Dir::Out ? aspi::SRB_DIR_OUT : 0;
}

// Copies exactly 16 bytes, so the source must hold at least 16; used to compare the ASPI block's
// CDB field.
template <class Bytes>
std::array<std::uint8_t, 16> First16(const Bytes& bytes) {
  std::array<std::uint8_t, 16> copy{};
  std::copy_n(std::begin(bytes), 16, copy.begin());
  return copy;
}

// Both blocks hold a 16-byte CDB: a row's {0x12, 0, 0, 0, 0x24, 0} becomes those twelve bytes
// followed by four zeros.
std::array<std::uint8_t, 16> Padded(const std::array<std::uint8_t, 12>& cdb) {
  std::array<std::uint8_t, 16> padded{};
  std::copy(cdb.begin(), cdb.end(), padded.begin());
  return padded;
}

class CommandTable : public ::testing::TestWithParam<CommandRow> {};

// Sends each row over pass-through drive slot 3 and checks the pass-through block that was
// executed, then the ASPI block filled beside it.
TEST_P(CommandTable, PassThroughRequestCarriesTheCommandInBothBlocks) {
  const CommandRow& row = GetParam();
  DriveRig rig;
  rig.UseSptiDrive(3);
  // Set so that TimeOutValue can be seen to carry it.
  rig.values.commandTimeout = 45;

  ASSERT_TRUE(row.send(rig.command));

  // Exactly one request reaches the pass-through port, with the handle of slot 3.
  ASSERT_EQ(rig.passThrough.executed.size(), 1u);
  const auto& [device, sent] = rig.passThrough.executed[0];
  EXPECT_EQ(device, testing::FakePassThrough::HandleOf(3));
  EXPECT_EQ(sent.Cdb, Padded(row.cdb));
  EXPECT_EQ(sent.CdbLength, 12);
  EXPECT_EQ(sent.DataIn, SptiCode(row.direction));
  EXPECT_EQ(sent.DataTransferLength, row.length);
  // The request points at the command's own data buffer, not at a copy.
  EXPECT_EQ(sent.DataBuffer, rig.command.request.dataBuffer.data());
  // The sense length here is 18, while the ASPI request asks for 14.
  EXPECT_EQ(sent.SenseInfoLength, 18);
  EXPECT_EQ(sent.TimeOutValue, 45u);
  // The ASPI block describes the same command.
  const aspi::SRB_ExecSCSICmd& srb = rig.command.request.aspiSrb;
  EXPECT_EQ(First16(srb.CDBByte), Padded(row.cdb));
  EXPECT_EQ(srb.SRB_Flags, AspiFlags(row.direction));
  EXPECT_EQ(srb.SRB_BufLen, row.length);
}

TEST_P(CommandTable, AspiRequestCarriesTheCommandInBothBlocks) {
  const CommandRow& row = GetParam();
  DriveRig rig;
  // 0x0205 is adapter 2 in the high byte and target 5 in the low byte, as the SRB_HaId and
  // SRB_Target checks below show.
  rig.UseAspiDrive(0x0205);

  ASSERT_TRUE(row.send(rig.command));

  // SentOf picks the fake library's recorded requests with this command code.
  const auto execs = rig.aspiLibrary.SentOf(aspi::SC_EXEC_SCSI_CMD);
  ASSERT_EQ(execs.size(), 1u);
  const aspi::SRB_ExecSCSICmd& srb = execs[0].exec;
  EXPECT_EQ(srb.SRB_Cmd, aspi::SC_EXEC_SCSI_CMD);
  EXPECT_EQ(srb.SRB_HaId, 2);
  EXPECT_EQ(srb.SRB_Target, 5);
  EXPECT_EQ(srb.SRB_Lun, 0);
  EXPECT_EQ(First16(srb.CDBByte), Padded(row.cdb));
  EXPECT_EQ(srb.SRB_CDBLen, 12);
  EXPECT_EQ(srb.SRB_SenseLen, 14);
  EXPECT_EQ(srb.SRB_Flags, AspiFlags(row.direction));
  EXPECT_EQ(srb.SRB_BufLen, row.length);
  EXPECT_EQ(srb.SRB_BufPointer, rig.command.request.dataBuffer.data());
  // No completion callback is given to the library.
  EXPECT_EQ(srb.SRB_PostProc, nullptr);
  // The pass-through block describes the same command.
  const SptiBlock& spti = rig.command.request.sptiBlock;
  EXPECT_EQ(spti.Cdb, Padded(row.cdb));
  EXPECT_EQ(spti.DataIn, SptiCode(row.direction));
  EXPECT_EQ(spti.DataTransferLength, row.length);
}

// A dry run over a drive that fails every command it receives: a command that reaches it ends
// with the drive's failure, one that is only planned reports success without a request block
// reaching either port.
const std::vector<std::uint8_t> kHardwareError{0x70, 0, 0x04, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x44, 0};

TEST_P(CommandTable, DryRunSendsOnlyWhatReadsOverThePassThrough) {
  const CommandRow& row = GetParam();
  DriveRig rig;
  rig.UseSptiDrive(2);
  // The drive answers every request with status 2 and the sense bytes of kHardwareError, so any
  // command that reaches it fails.
  rig.passThrough.drives[2].outcomes = {Outcome{true, 2, kHardwareError}};
  // planOnly makes this a dry run.
  rig.command.planOnly = true;

  const bool ok = row.send(rig.command);

  if (row.sentInDryRun) {
    ASSERT_EQ(rig.passThrough.executed.size(), 1u) << "a reading command reaches the drive";
    EXPECT_EQ(rig.passThrough.executed[0].second.Cdb, Padded(row.cdb));
    EXPECT_FALSE(ok) << "the drive's own failure comes back";
  } else {
    EXPECT_TRUE(rig.passThrough.executed.empty()) << "a dry run sent " << row.name;
    EXPECT_TRUE(ok) << "a planned command reports success";
    EXPECT_EQ(rig.command.request.sptiBlock.ScsiStatus, 0);
  }
  // Only WRITE BUFFER rows (opcode 0x3B) are counted in writes.commands, even though the dry run
  // never sends them.
  EXPECT_EQ(rig.command.writes.commands, row.cdb[0] == 0x3B ? 1u : 0u) << "WRITE BUFFER is counted as planned";
}

TEST_P(CommandTable, DryRunSendsOnlyWhatReadsThroughAspi) {
  const CommandRow& row = GetParam();
  DriveRig rig;
  // Adapter 1, target 4; the target check below expects 4.
  rig.UseAspiDrive(0x0104);
  rig.aspiLibrary.execOutcomes = {Outcome{true, aspi::SS_ERR, kHardwareError}};
  rig.command.planOnly = true;

  const bool ok = row.send(rig.command);

  const auto execs = rig.aspiLibrary.SentOf(aspi::SC_EXEC_SCSI_CMD);
  if (row.sentInDryRun) {
    ASSERT_EQ(execs.size(), 1u) << "a reading command reaches the drive";
    EXPECT_EQ(First16(execs[0].exec.CDBByte), Padded(row.cdb));
    EXPECT_EQ(execs[0].target, 4);
    EXPECT_FALSE(ok) << "the drive's own failure comes back";
  } else {
    // Not even the time-out request of a first command goes out.
    EXPECT_TRUE(rig.aspiLibrary.sent().empty()) << "a dry run sent " << row.name;
    EXPECT_TRUE(ok) << "a planned command reports success";
    // A command that is only planned still leaves a completed status in the ASPI block.
    EXPECT_EQ(rig.command.request.aspiSrb.SRB_Status, aspi::SS_COMP);
  }
}

// Worked rows: VendorRead0F00(80) puts 0x50 in CDB byte 8; VendorRead0F00(0x10000) transfers
// 0x10000 bytes but leaves bytes 7-8 zero; WriteBuffer(5, 0, 0x10000, 0x8000, 0x40) gives mode 5
// in byte 1, offset bytes 0x01 0x00 0x00 in bytes 3-5, 0x80 0x00 in bytes 7-8 and 0x40 in byte 9;
// an offset of 0xAB123456 keeps only 0x12 0x34 0x56. StartStopUnit(3, 1) puts its first argument
// in byte 4 and its second in byte 1.
INSTANTIATE_TEST_SUITE_P(
    AllCommands, CommandTable,
    ::testing::Values(
        CommandRow{"Inquiry36", [](Command& c) { return c.Inquiry(36, 0); },
                   {0x12, 0, 0, 0, 0x24, 0}, Dir::In, 36, true},
        CommandRow{"Inquiry96Vendor", [](Command& c) { return c.Inquiry(96, 0xC0); },
                   {0x12, 0, 0, 0, 0x60, 0xC0}, Dir::In, 96, true},
        CommandRow{"TestUnitReady", [](Command& c) { return c.TestUnitReady(); }, {}, Dir::None, 0, true},
        CommandRow{"EjectTray", [](Command& c) { return c.StartStopUnit(2, 0); },
                   {0x1B, 0, 0, 0, 0x02}, Dir::None, 0, false},
        CommandRow{"StartStopArgumentOrder", [](Command& c) { return c.StartStopUnit(3, 1); },
                   {0x1B, 1, 0, 0, 0x03}, Dir::None, 0, false},
        CommandRow{"VendorQuery0E", [](Command& c) { return c.VendorQuery0E(); },
                   {0xF3, 0x0E, 0x14}, Dir::In, 40, true},
        CommandRow{"VendorRead0F00Empty", [](Command& c) { return c.VendorRead0F00(0); },
                   {0xF3, 0x0F, 0x00}, Dir::In, 0, true},
        CommandRow{"VendorRead0F00Of80", [](Command& c) { return c.VendorRead0F00(80); },
                   {0xF3, 0x0F, 0x00, 0, 0, 0, 0, 0x00, 0x50}, Dir::In, 80, true},
        CommandRow{"VendorRead0F00WholeBuffer",
                   [](Command& c) { return c.VendorRead0F00(0x10000); },
                   {0xF3, 0x0F, 0x00}, Dir::In, 0x10000, true},
        CommandRow{"VendorRead0F02IgnoresFirst",
                   [](Command& c) { return c.VendorRead0F02(0xDEADBEEF, 7); },
                   {0xF3, 0x0F, 0x02, 0, 0, 0x00, 0x07, 0x00, 0x80}, Dir::In, 128, true},
        CommandRow{"VendorRead0F02Index", [](Command& c) { return c.VendorRead0F02(0, 0x1234); },
                   {0xF3, 0x0F, 0x02, 0, 0, 0x12, 0x34, 0x00, 0x80}, Dir::In, 128, true},
        CommandRow{"VendorWrite0F85", [](Command& c) { return c.VendorWrite0F85(4096, 32); },
                   {0xF3, 0x0F, 0x85, 0, 0, 0, 0, 0, 0x20}, Dir::Out, 4096, false},
        CommandRow{"WriteBufferChunk",
                   [](Command& c) { return c.WriteBuffer(5, 0, 0x10000, 0x8000, 0x40); },
                   {0x3B, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40}, Dir::Out, 0x8000, false},
        CommandRow{"WriteBufferFinish", [](Command& c) { return c.WriteBuffer(7, 0, 0, 0, 0x80); },
                   {0x3B, 0x07, 0, 0, 0, 0, 0, 0, 0, 0x80}, Dir::Out, 0, false},
        CommandRow{"WriteBufferFirstStep", [](Command& c) { return c.WriteBuffer(1, 1, 0, 0, 0); },
                   {0x3B, 0x01, 0x01}, Dir::Out, 0, false},
        CommandRow{"WriteBufferOffsetLow24LengthLow16",
                   [](Command& c) { return c.WriteBuffer(6, 0, 0xAB123456, 0x10000, 0); },
                   {0x3B, 0x06, 0x00, 0x12, 0x34, 0x56, 0x00, 0x00, 0x00, 0x00}, Dir::Out,
                   0x10000, false},
        CommandRow{"WriteBufferBytes",
                   [](Command& c) { return c.WriteBufferBytes(5, 0, 0x0F, 0x80, 0x00, 6, 0xC0); },
                   {0x3B, 0x05, 0x00, 0x0F, 0x80, 0x00, 0x00, 0x00, 0x06, 0xC0}, Dir::Out, 6, false}),
    [](const ::testing::TestParamInfo<CommandRow>& row) { return row.param.name; });

// A transfer longer than the data buffer would run past its end: it never reaches a drive.
TEST(CommandSet, TransferLongerThanTheDataBufferFailsWithoutReachingTheDrive) {
  // 0x10001 is one byte more than the largest transfer accepted, the 0x10000 of the WholeBuffer
  // row.
  DriveRig spti;
  spti.UseSptiDrive();
  EXPECT_FALSE(spti.command.VendorRead0F00(0x10001));
  EXPECT_TRUE(spti.passThrough.executed.empty());

  DriveRig aspi;
  aspi.UseAspiDrive(0);
  // The same limit holds for a write through ASPI: no request at all reaches the library, not even
  // a time-out request.
  EXPECT_FALSE(aspi.command.WriteBuffer(5, 0, 0, 0x10001, 0));
  EXPECT_TRUE(aspi.aspiLibrary.sent().empty());
}

}  // namespace
}  // namespace discprog
