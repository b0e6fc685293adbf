// A drive replaced at its address: after its replacedAfter commands another drive answers there,
// from its own described state, and the trace and the files name which one answered.
#include <string>
#include <vector>

#include "sim/sim_bytes.h"
#include "tests/sim/sim_fixture.h"

namespace discprog::sim::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Text(const Bytes& data, std::size_t from, std::size_t length) {
  return std::string(data.begin() + static_cast<std::ptrdiff_t>(from),
                     data.begin() + static_cast<std::ptrdiff_t>(from + length));
}

// The package's drive, replaced by another maker's drive after replacedAfter commands.
std::string Swapped(std::uint32_t replacedAfter, const std::string& replacementFields = "",
                    const std::string& driveFields = "") {
  return R"({"drives": [{"adapter": 0, "target": 1, "revision": "1.00", "idC0": "5A A5 3C C3 96 69",
    "key0F02": "5A 3C 96", )" + (driveFields.empty() ? "" : driveFields + ", ") + R"("replacedAfter": )" +
         std::to_string(replacedAfter) + R"(, "replacement": {"vendor": "OTHERCO", "product": "BD-ROM XY2",
    "revision": "3.10", "model": "XY-200-A", "idC0": "11 EE 22 DD 33 CC", "key0F02": "01 02 03")" +
         (replacementFields.empty() ? "" : ", " + replacementFields) + "}}]}";
}

// Which drive answers each request, by what it answers and by the trace.
struct Step {
  enum Kind { Inquiry, InquiryC0, KeyRead, Tur, DeviceType, Timeout } kind;
  const char* vendor;  // INQUIRY bytes 8-15 (INQUIRY steps), or the answering drive's name
  std::uint8_t status = aspi::SS_COMP;
};

struct SwapCase {
  const char* name;
  std::string description;
  std::vector<Step> steps;
};
void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class Replacement : public SimTest, public ::testing::WithParamInterface<SwapCase> {
 protected:
  // Runs a step; the INQUIRY's vendor field, or the device type as text.
  std::string Run(const Step& step, std::uint8_t& status) {
    switch (step.kind) {
      case Step::Inquiry:
      case Step::InquiryC0: {
        const auto r = In({0x12, 0, 0, 0, 96, static_cast<std::uint8_t>(step.kind == Step::InquiryC0 ? 0xC0 : 0)}, 96);
        status = r.status;
        return Text(r.data, 8, 8);
      }
      case Step::KeyRead: {
        const auto r = In({0xF3, 0x0F, 0x02, 0, 0, 0, 0, 0x00, 0x80}, 128);
        status = r.status;
        return HexBytes(Bytes(r.data.begin() + 122, r.data.begin() + 128));
      }
      case Step::Tur: status = NoData({0x00}).status; return {};
      case Step::DeviceType: {
        aspi::SRB_GDEVBlock srb{};
        srb.SRB_Cmd = aspi::SC_GET_DEV_TYPE;
        srb.SRB_Target = 1;
        status = static_cast<std::uint8_t>(Send(&srb));
        return std::to_string(srb.SRB_DeviceType);
      }
      case Step::Timeout: {
        aspi::SRB_GetSetTimeouts srb{};
        srb.SRB_Cmd = aspi::SC_GETSET_TIMEOUTS;
        srb.SRB_Flags = aspi::SRB_DIR_OUT;
        srb.SRB_Target = 1;
        srb.SRB_Timeout = 20;
        status = static_cast<std::uint8_t>(Send(&srb));
        return {};
      }
    }
    return {};
  }
};

constexpr const char* kOurs = "drive-0-1";
constexpr const char* kTheirs = "drive-0-1-replacement";

TEST_P(Replacement, AnswersAfterItsCount) {
  const SwapCase& c = GetParam();
  ASSERT_EQ(Start(c.description), 0x0101u);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const Step& step = c.steps[i];
    std::uint8_t status = 0;
    const std::string answer = Run(step, status);
    EXPECT_EQ(status, step.status);
    const auto line = TraceLines().back();
    if (step.kind == Step::Inquiry || step.kind == Step::InquiryC0) {
      EXPECT_EQ(answer, step.vendor);
      EXPECT_EQ(line["drive"], std::string(step.vendor) == "SIMDRIVE" ? kOurs : kTheirs);
    } else if (step.kind == Step::KeyRead) {
      EXPECT_EQ(answer, step.vendor);
      EXPECT_EQ(line["drive"], answer == "5A A5 3C C3 96 69" ? kOurs : kTheirs);
    } else if (step.kind == Step::DeviceType) {
      EXPECT_EQ(answer, step.vendor);
    } else if (step.kind != Step::Timeout) {
      EXPECT_EQ(line["drive"], step.vendor);
    }
  }
}

constexpr std::uint8_t kErr = aspi::SS_ERR;

INSTANTIATE_TEST_SUITE_P(
    Drive, Replacement,
    ::testing::Values(
        SwapCase{"AfterThreeCommands", Swapped(3),
                 {{Step::Inquiry, "SIMDRIVE"}, {Step::KeyRead, "5A A5 3C C3 96 69"}, {Step::InquiryC0, "SIMDRIVE"},
                  {Step::InquiryC0, "OTHERCO "}, {Step::KeyRead, "01 FE 02 FD 03 FC"}, {Step::Inquiry, "OTHERCO "}}},
        // Only SCSI commands count; other requests see whichever drive stands there by then.
        SwapCase{"RequestsWithoutACommandDoNotCount", Swapped(2, R"("deviceType": 4)"),
                 {{Step::DeviceType, "5"}, {Step::Timeout, ""}, {Step::Inquiry, "SIMDRIVE"}, {Step::Timeout, ""},
                  {Step::DeviceType, "5"}, {Step::Tur, kOurs}, {Step::DeviceType, "4"}, {Step::Inquiry, "OTHERCO "}}},
        SwapCase{"FromTheFirstRequest", Swapped(0), {{Step::DeviceType, "5"}, {Step::Inquiry, "OTHERCO "}}},
        // The replacement's own answers: a short INQUIRY, vendor reads refused, its own faults.
        SwapCase{"WithItsOwnFaults",
                 Swapped(1, R"("inquiryLength": 36, "faults": [{"kind": "vendorRead0F02"}, {"kind": "inquiry", "nth": 2}])"),
                 {{Step::Tur, kOurs}, {Step::InquiryC0, "OTHERCO "}, {Step::KeyRead, "EE EE EE EE EE EE", kErr},
                  {Step::Inquiry, "\xEE\xEE\xEE\xEE\xEE\xEE\xEE\xEE", kErr}, {Step::Inquiry, "OTHERCO "}}}),
    [](const ::testing::TestParamInfo<SwapCase>& p) { return std::string(p.param.name); });

// The replacement starts from its description, not from the state the drive before it was in,
// and its files go to its own directory while the first drive's stay as they were.
TEST_F(SimTest, AReplacementHasAFreshStateAndItsOwnFiles) {
  ASSERT_EQ(Start(Swapped(3, "", R"("unitAttentionAfterSave": 2)")), 0x0101u);
  // The first drive takes a firmware and saves it: 1.00 -> 1.01, a unit attention still pending.
  ASSERT_EQ(WriteBuffer(5, 0, ImageWithRevision(0x100, "1.01"), 0x40).status, aspi::SS_COMP);
  ASSERT_EQ(NoData({0x00}).status, aspi::SS_ERR);  // the save, then UNIT ATTENTION
  ASSERT_EQ(Revision(), "1.01");                     // its 3rd command

  // The replacement: its own revision, no unit attention, nothing received before.
  EXPECT_EQ(Revision(), "3.10");
  EXPECT_EQ(NoData({0x00}).status, aspi::SS_COMP);
  ASSERT_EQ(WriteBuffer(5, 0, ImageWithRevision(0x100, "9.99"), 0x40).status, aspi::SS_COMP);

  const auto ours = nlohmann::json::parse(ReadText(OutputDir() / kOurs / "state.json"));
  EXPECT_EQ(ours["revision"], "1.01");
  EXPECT_EQ(ours["commands"], 3);
  EXPECT_EQ(ours["unitAttentionPending"], 1);
  EXPECT_EQ(ours["saves"].size(), 1u);
  const auto theirs = nlohmann::json::parse(ReadText(OutputDir() / kTheirs / "state.json"));
  EXPECT_EQ(theirs["name"], kTheirs);
  EXPECT_EQ(theirs["adapter"], 0);
  EXPECT_EQ(theirs["target"], 1);
  EXPECT_EQ(theirs["replaces"], kOurs);
  EXPECT_EQ(theirs["revision"], "3.10");
  EXPECT_EQ(theirs["commands"], 3);
  EXPECT_EQ(theirs["unitAttentionPending"], 0);
  EXPECT_EQ(theirs["saves"].size(), 0u);
  ASSERT_EQ(theirs["runs"].size(), 1u);
  EXPECT_TRUE(fs::exists(OutputDir() / kTheirs / "wb-m5-c40.bin"));
  EXPECT_EQ(ReadBytes(OutputDir() / kOurs / "firmware.bin"), ImageWithRevision(0x100, "1.01"));

  // The WRITE BUFFER commands, by the drive that took them.
  std::vector<std::string> writers;
  for (const auto& line : TraceLines()) {
    if (line.value("kind", "") == "writeBuffer") writers.push_back(line["drive"]);
  }
  EXPECT_EQ(writers, (std::vector<std::string>{kOurs, kTheirs}));

  // A new session: the first drive again, and no file of the replacement left from before.
  ASSERT_EQ(SimLibrary().getSupportInfo(), 0x0101u);
  EXPECT_EQ(Revision(), "1.00");
  EXPECT_FALSE(fs::exists(OutputDir() / kTheirs / "state.json"));
  EXPECT_FALSE(fs::exists(OutputDir() / kTheirs / "wb-m5-c40.bin"));
}

}  // namespace
}  // namespace discprog::sim::testing
