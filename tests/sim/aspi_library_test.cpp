// The simulated ASPI library through its two exported entry points, loaded by path.
#include <array>
#include <string>
#include <vector>

#include "sim/sim_bytes.h"
#include "tests/sim/sim_fixture.h"

namespace discprog::sim::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns the bytes from offset from up to, but not including, offset to, as a string; callers
// must keep to within data.size().
std::string Text(const Bytes& data, std::size_t from, std::size_t to) {
  return std::string(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(to));
}

// The description lists two adapters and places one drive at 0:1 with no device type and one at
// 1:3 with type 0.
TEST_F(SimTest, AdaptersAndDeviceTypesAreScannedAsDescribed) {
  const auto info = Start(R"({"adapters": [{"maxTargets": 16}, {"maxTargets": 0}],
    "drives": [{"adapter": 0, "target": 1}, {"adapter": 1, "target": 3, "deviceType": 0}]})");
  // Going by the support-info cases below, the high byte holds the status and the low byte the
  // adapter count, so 0x0102 is completion with 2 adapters.
  EXPECT_EQ(info, 0x0102u);

  // Clears the block, sets the command code at byte 0 and the adapter at byte 2, and returns what
  // Send returns; Send also writes the answer back into the block.
  auto haInquiry = [&](std::uint8_t ha, std::array<std::uint8_t, aspi::kRequestBlockBytes>& block) {
    block.fill(0);
    block[0] = aspi::SC_HA_INQUIRY;
    block[2] = ha;
    return Send(block.data());
  };
  std::array<std::uint8_t, aspi::kRequestBlockBytes> block{};
  ASSERT_EQ(haInquiry(0, block), aspi::SS_COMP);
  EXPECT_EQ(block[1], aspi::SS_COMP);
  EXPECT_EQ(block[8], 2);    // HA_Count
  EXPECT_EQ(block[45], 16);  // HA_Unique[3]
  ASSERT_EQ(haInquiry(1, block), aspi::SS_COMP);
  EXPECT_EQ(block[45], 0);
  // Only adapters 0 and 1 exist, so adapter 2 is refused.
  EXPECT_EQ(haInquiry(2, block), aspi::SS_INVALID_HA);

  struct Probe {
    std::uint8_t ha, target, lun;
    std::uint32_t status;
    std::uint8_t type;
  };
  // The drive at 0:1 reports type 5 although the description gave none, and 1:3 reports the 0 it
  // was given; an empty target and a nonzero LUN give SS_NO_DEVICE, and the type byte is checked
  // only on completion.
  for (const Probe& p : {Probe{0, 1, 0, aspi::SS_COMP, 5}, Probe{1, 3, 0, aspi::SS_COMP, 0},
                         Probe{0, 0, 0, aspi::SS_NO_DEVICE, 0}, Probe{0, 1, 1, aspi::SS_NO_DEVICE, 0},
                         Probe{2, 0, 0, aspi::SS_INVALID_HA, 0}}) {
    SCOPED_TRACE(std::to_string(p.ha) + ":" + std::to_string(p.target) + ":" + std::to_string(p.lun));
    block.fill(0);
    block[0] = aspi::SC_GET_DEV_TYPE;
    block[2] = p.ha;
    block[8] = p.target;
    block[9] = p.lun;
    EXPECT_EQ(Send(block.data()), p.status);
    EXPECT_EQ(block[1], p.status);
    if (p.status == aspi::SS_COMP) {
      EXPECT_EQ(block[10], p.type);
    }
  }
}

// A drive on adapter 1 alone gives a count of 2; an unknown field is refused with the same code as
// broken JSON; a missing file gives the same code as a description without drives.
TEST_F(SimTest, SupportInfoReportsAdaptersOrWhyThereAreNone) {
  struct Case {
    const char* name;
    const char* description;  // nullptr: no file at all
    std::uint32_t expected;
  };
  for (const Case& c : {Case{"two adapters", R"({"drives": [{"adapter": 1, "target": 0}]})", 0x0102},
                        Case{"no drives", R"({"drives": []})", 0xE800},
                        Case{"status overridden", R"({"supportStatus": 4, "drives": [{"adapter": 0, "target": 0}]})", 0x0401},
                        Case{"broken JSON", R"({"drives": [)", 0xE400},
                        Case{"unknown field", R"({"drive": []})", 0xE400},
                        Case{"missing file", nullptr, 0xE800}}) {
    SCOPED_TRACE(c.name);
    if (c.description != nullptr) {
      EXPECT_EQ(Start(c.description), c.expected);
    } else {
      // The variable names a file that does not exist in the test directory.
      SetEnvironmentValue(kDescriptionVariable, (dir_ / "absent.json").string());
      EXPECT_EQ(SimLibrary().getSupportInfo(), c.expected);
    }
  }
}

TEST_F(SimTest, DescriptionIsFoundThroughTheVariableOrTheCurrentDirectory) {
  // The same description serves both lookups below, the one through the variable and the one
  // through the current directory.
  std::ofstream(dir_ / kDescriptionFileName) << R"({"drives": [{"adapter": 0, "target": 1, "revision": "7.77"}]})";
  // The variable naming a directory stands for the simdrives.json in it.
  SetEnvironmentValue(kDescriptionVariable, dir_.string());
  ASSERT_EQ(SimLibrary().getSupportInfo(), 0x0101u);
  EXPECT_EQ(Revision(), "7.77");

  // An empty variable sends the lookup to the current directory, which is put back before any
  // check so that a failure cannot leave the process somewhere else.
  SetEnvironmentValue(kDescriptionVariable, "");
  const fs::path previous = fs::current_path();
  fs::current_path(dir_);
  const auto info = SimLibrary().getSupportInfo();
  const auto revision = Revision();
  fs::current_path(previous);
  EXPECT_EQ(info, 0x0101u);
  EXPECT_EQ(revision, "7.77");
  // The drive's state is kept under simdrive-out in the directory the description came from, in a
  // folder named after adapter 0 and target 1.
  EXPECT_TRUE(fs::exists(dir_ / "simdrive-out" / "drive-0-1" / "state.json"));
}

// One request of each kind against the default drive: the answer, the status and sense, and
// the request's line in the trace.
struct CommandCase {
  // Shown by PrintTo and used as the generated test name, so it must be unique and valid as one.
  const char* name;
  Bytes cdb;
  // Transfer direction: kIn, kOut or 0 for no data.
  std::uint8_t flags;
  std::size_t length;
  // Expected SRB status; senseKey and asc are checked only when it is SS_ERR.
  std::uint8_t status;
  std::uint8_t senseKey;
  std::uint8_t asc;
  std::vector<std::pair<std::size_t, std::string>> texts;  // expected text at an offset
  std::vector<std::pair<std::size_t, Bytes>> bytes;        // expected bytes at an offset
  // The category the trace line must give the request.
  const char* kind;
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }


class CommandAnswers : public SimTest, public ::testing::WithParamInterface<CommandCase> {};

// Each case starts a default drive, sends one request and checks the answer and the last trace
// line.
TEST_P(CommandAnswers, AnswerAndTrace) {
  const CommandCase& c = GetParam();
  ASSERT_EQ(StartDrive(""), 0x0101u);
  Bytes data(c.length);
  // Outgoing buffers get the pattern i*3 cut to a byte, so the checksum depends on the content;
  // incoming ones start as 0xEE, which shows any byte the drive left untouched.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = (c.flags & aspi::SRB_DIR_OUT) ? static_cast<std::uint8_t>(i * 3) : 0xEE;
  // Kept so the checksum can be computed over exactly what was sent.
  const Bytes sent = data;
  const ExecResult r = Exec(c.cdb, c.flags, data);

  // Exec always sees SS_PENDING returned; the final outcome is in r.status.
  EXPECT_EQ(r.returned, aspi::SS_PENDING);
  EXPECT_EQ(r.status, c.status);
  if (c.status == aspi::SS_ERR) {
    EXPECT_EQ(r.targStat, 2);
    EXPECT_EQ(r.sense[0], 0x70);
    EXPECT_EQ(r.senseKey(), c.senseKey);
    EXPECT_EQ(r.asc(), c.asc);
  } else {
    EXPECT_EQ(r.targStat, 0);
  }
  for (const auto& [offset, text] : c.texts) EXPECT_EQ(Text(r.data, offset, offset + text.size()), text) << "at " << offset;
  for (const auto& [offset, expected] : c.bytes) {
    EXPECT_EQ(Bytes(r.data.begin() + static_cast<std::ptrdiff_t>(offset),
                    r.data.begin() + static_cast<std::ptrdiff_t>(offset + expected.size())), expected) << "at " << offset;
  }

  const auto trace = TraceLines();
  ASSERT_EQ(trace.size(), 2u);  // the support request, then this one
  const auto& line = trace.back();
  // The trace always holds 12 CDB bytes, so shorter CDBs are padded with zeros before comparing.
  Bytes cdb12 = c.cdb;
  cdb12.resize(12, 0);
  EXPECT_EQ(line["op"], "exec");
  EXPECT_EQ(line["cdb"], HexBytes(cdb12));
  EXPECT_EQ(line["kind"], c.kind);
  EXPECT_EQ(line["len"], c.length);
  EXPECT_EQ(line["status"], c.status);
  EXPECT_EQ(line["dir"], c.flags == aspi::SRB_DIR_IN ? "in" : c.flags == aspi::SRB_DIR_OUT ? "out" : "none");
  // Only outgoing transfers carry a checksum in the trace.
  if (c.flags == aspi::SRB_DIR_OUT) {
    EXPECT_EQ(line["crc32"], Hex32(Crc32(sent)));
  } else {
    EXPECT_FALSE(line.contains("crc32"));
  }
  if (c.status == aspi::SS_ERR) {
    EXPECT_EQ(line["sense"], HexBytes(Bytes(r.sense.begin(), r.sense.begin() + 14)));
  }
}

// Short names keep the table rows below readable.
constexpr std::uint8_t kIn = aspi::SRB_DIR_IN;
constexpr std::uint8_t kOut = aspi::SRB_DIR_OUT;
constexpr std::uint8_t kComp = aspi::SS_COMP;
constexpr std::uint8_t kErr = aspi::SS_ERR;

// InquiryCutAtAllocationLength asks for 36 bytes into a 96-byte buffer, so byte 35 holds the
// answer's last character and byte 36 is still 0xEE; Inquiry96Vendor differs from Inquiry96Plain
// only in its last CDB byte and gets extra text at offsets 32 and 48 that the plain answer leaves
// zero.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CommandAnswers,
    ::testing::Values(
        CommandCase{"Inquiry36", {0x12, 0, 0, 0, 36, 0}, kIn, 36, kComp, 0, 0,
                    {{8, "SIMDRIVEDVD-RW FKY485   1.00"}}, {{0, {0x05}}}, "inquiry"},
        CommandCase{"InquiryCutAtAllocationLength", {0x12, 0, 0, 0, 36, 0}, kIn, 96, kComp, 0, 0, {}, {{35, {'0', 0xEE}}}, "inquiry"},
        CommandCase{"Inquiry96Plain", {0x12, 0, 0, 0, 96, 0}, kIn, 96, kComp, 0, 0, {},
                    {{36, {0, 0, 0, 0, 0, 0}}, {48, {0}}}, "inquiry"},
        CommandCase{"Inquiry96Vendor", {0x12, 0, 0, 0, 96, 0xC0}, kIn, 96, kComp, 0, 0, {{48, "FKY-485"}, {32, "1.00"}},
                    {{36, {0x5A, 0xA5, 0x3C, 0xC3, 0x96, 0x69}}}, "inquiry"},
        CommandCase{"InquiryVitalDataRefused", {0x12, 1, 0, 0, 96, 0}, kIn, 96, kErr, 5, 0x24, {}, {}, "inquiry"},
        CommandCase{"TestUnitReady", {0x00}, 0, 0, kComp, 0, 0, {}, {}, "testUnitReady"},
        CommandCase{"Eject", {0x1B, 0, 0, 0, 2, 0}, 0, 0, kComp, 0, 0, {}, {}, "startStopUnit"},
        CommandCase{"VendorQuery0E", {0xF3, 0x0E, 0x14}, kIn, 40, kComp, 0, 0, {{16, "FKY-485"}}, {}, "vendorQuery0E"},
        CommandCase{"VendorRead0F00Length0", {0xF3, 0x0F, 0x00}, kIn, 0, kComp, 0, 0, {}, {}, "vendorRead0F00"},
        CommandCase{"VendorRead0F00Length80", {0xF3, 0x0F, 0x00, 0, 0, 0, 0, 0x00, 0x50}, kIn, 80, kComp, 0, 0, {}, {}, "vendorRead0F00"},
        CommandCase{"VendorRead0F02", {0xF3, 0x0F, 0x02, 0, 0, 0, 7, 0x00, 0x80}, kIn, 128, kComp, 0, 0, {},
                    {{122, {0x5A, 0xA5, 0x3C, 0xC3, 0x96, 0x69}}}, "vendorRead0F02"},
        CommandCase{"VendorWrite0F85", {0xF3, 0x0F, 0x85, 0, 0, 0, 0, 0, 0x20}, kOut, 4096, kComp, 0, 0, {}, {}, "vendorWrite0F85"},
        CommandCase{"UnknownVendorSubcommand", {0xF3, 0x0F, 0x99}, kIn, 16, kErr, 5, 0x20, {}, {}, "other"},
        CommandCase{"WriteBufferMode5", {0x3B, 5, 0, 0x01, 0, 0, 0, 0x20, 0x00, 0x40}, kOut, 0x2000, kComp, 0, 0, {}, {}, "writeBuffer"},
        CommandCase{"WriteBufferMode1WithoutData", {0x3B, 1, 1, 0, 0, 0, 0, 0, 0, 0}, kOut, 0, kComp, 0, 0, {}, {}, "writeBuffer"},
        CommandCase{"WriteBufferLengthDiffersFromTransfer", {0x3B, 5, 0, 0, 0, 0, 0, 0x01, 0x00, 0x40}, kOut, 0x80, kErr, 5, 0x24,
                    {}, {}, "writeBuffer"},
        CommandCase{"WriteBufferMode7WithNothingDownloaded", {0x3B, 7, 0, 0, 0, 0, 0, 0, 0, 0x80}, kOut, 0, kErr, 5, 0x2C,
                    {}, {}, "writeBuffer"},
        CommandCase{"UnknownOpcode", {0x28, 0, 0, 0, 0, 0, 0, 0, 1}, kIn, 2048, kErr, 5, 0x20, {}, {}, "other"}),
    [](const ::testing::TestParamInfo<CommandCase>& p) { return std::string(p.param.name); });

// Target 2 has no drive, so the request completes at once with SS_NO_DEVICE instead of pending.
TEST_F(SimTest, RequestsToAbsentDrivesAreRefusedAtOnce) {
  ASSERT_EQ(StartDrive(""), 0x0101u);
  const auto absent = Exec({0x00}, 0, {}, 2);
  EXPECT_EQ(absent.returned, aspi::SS_NO_DEVICE);
  EXPECT_EQ(absent.status, aspi::SS_NO_DEVICE);

  aspi::SRB_ExecSCSICmd srb{};
  srb.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
  srb.SRB_Target = 1;
  srb.SRB_CDBLen = 12;
  srb.SRB_BufLen = 36;  // a length without a buffer
  srb.CDBByte[0] = 0x12;
  srb.CDBByte[4] = 36;
  // A nonzero buffer length with no buffer is refused before any drive sees it.
  EXPECT_EQ(Send(&srb), kStatusInvalidSrb);
  EXPECT_EQ(srb.SRB_Status, kStatusInvalidSrb);

  std::array<std::uint8_t, aspi::kRequestBlockBytes> block{};
  block[0] = 0x03;  // abort: not offered
  EXPECT_EQ(Send(block.data()), aspi::SS_INVALID_CMD);
  EXPECT_EQ(block[1], aspi::SS_INVALID_CMD);
}

// The fault refuses the second timeouts request; the reads that follow show that the refused value
// of 120 was not kept, and that adapter 0xFF with target 0xFF sets every drive.
TEST_F(SimTest, TimeoutsAreKeptPerDriveAndCanBeRefused) {
  ASSERT_EQ(StartDrive(R"("faults": [{"kind": "timeouts", "nth": 2}])"), 0x0101u);
  auto timeouts = [&](std::uint8_t ha, std::uint8_t target, std::uint8_t flags, std::uint32_t value,
                      std::uint32_t* read = nullptr) {
    aspi::SRB_GetSetTimeouts srb{};
    srb.SRB_Cmd = aspi::SC_GETSET_TIMEOUTS;
    srb.SRB_HaId = ha;
    srb.SRB_Flags = flags;
    srb.SRB_Target = target;
    srb.SRB_Timeout = value;
    const auto returned = Send(&srb);
    EXPECT_EQ(returned, srb.SRB_Status);
    if (read != nullptr) *read = srb.SRB_Timeout;
    return returned;
  };
  EXPECT_EQ(timeouts(0, 1, aspi::SRB_DIR_OUT, 14), aspi::SS_COMP);
  EXPECT_EQ(timeouts(0, 1, aspi::SRB_DIR_OUT, 120), aspi::SS_ERR);  // the second request is refused
  std::uint32_t value = 0;
  EXPECT_EQ(timeouts(0, 1, aspi::SRB_DIR_IN, 0, &value), aspi::SS_COMP);
  EXPECT_EQ(value, 14u);
  EXPECT_EQ(timeouts(0xFF, 0xFF, aspi::SRB_DIR_OUT, 120), aspi::SS_COMP);
  EXPECT_EQ(timeouts(0, 1, aspi::SRB_DIR_IN, 0, &value), aspi::SS_COMP);
  EXPECT_EQ(value, 120u);
  EXPECT_EQ(timeouts(0, 5, aspi::SRB_DIR_OUT, 120), aspi::SS_NO_DEVICE);
  EXPECT_EQ(timeouts(3, 1, aspi::SRB_DIR_OUT, 120), aspi::SS_INVALID_HA);

  const auto trace = TraceLines();
  // The support request plus the seven timeouts requests; trace[1] is the first setting and
  // trace[2] the refused one.
  ASSERT_EQ(trace.size(), 8u);
  EXPECT_EQ(trace[1]["op"], "timeouts");
  EXPECT_EQ(trace[1]["timeout"], 14);
  EXPECT_EQ(trace[2]["status"], aspi::SS_ERR);
}

}  // namespace
}  // namespace discprog::sim::testing
