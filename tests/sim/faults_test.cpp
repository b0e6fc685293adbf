// Faults and the drive's behaviour around a firmware save, through the exported entry points.
#include <string>
#include <vector>

#include "sim/sim_bytes.h"
#include "tests/sim/sim_fixture.h"

namespace discprog::sim::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One request and what it must end with.
struct Step {
  // The requests Run can send. The remaining fields give the expected ASPI status, sense key, ASC
  // and host adapter status, and default to a clean completion.
  enum Kind { Tur, Inquiry, InquiryC0, Read0F00, Read0F00Len80, Main5, Tail5, Mode6, Mode7 } kind;
  std::uint8_t status = aspi::SS_COMP;
  std::uint8_t senseKey = 0;
  std::uint8_t asc = 0;
  std::uint8_t haStat = 0;
};

struct FaultCase {
  const char* name;
  const char* fields;  // the drive's description fields
  std::vector<Step> steps;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }


class Faults : public SimTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  // Maps each step kind to a fixture request. The WRITE BUFFER kinds each send a fresh 0x100-byte
  // block at offset 0.
  ExecResult Run(Step::Kind kind) {
    switch (kind) {
      case Step::Tur: return NoData({0x00});
      case Step::Inquiry: return In({0x12, 0, 0, 0, 96, 0}, 96);
      // The same INQUIRY with 0xC0 as its control byte, the form that "control": "0xC0" faults
      // select.
      case Step::InquiryC0: return In({0x12, 0, 0, 0, 96, 0xC0}, 96);
      case Step::Read0F00: return In({0xF3, 0x0F, 0x00}, 0);
      // The 0xF3 0F 00 read with 80 in byte 8, expecting 80 bytes back. The "read0F00" list says
      // which of these reads in turn succeed.
      case Step::Read0F00Len80: return In({0xF3, 0x0F, 0x00, 0, 0, 0, 0, 0, 80}, 80);
      case Step::Main5: return WriteBuffer(5, 0, ImageWithRevision(0x100, "1.01"), 0x40);
      case Step::Tail5: return WriteBuffer(5, 0, Bytes(0x100, 0x11), 0x00);
      case Step::Mode6: return WriteBuffer(6, 0, ImageWithRevision(0x100, "1.01"), 0x00);
      case Step::Mode7: return WriteBuffer(7, 0, {}, 0x00);
    }
    // Reached only for a value outside the enumeration.
    return {};
  }
};

constexpr std::uint8_t kErr = aspi::SS_ERR;
const Step kTurOk{Step::Tur};
// Unit attention as this file expects it: TEST UNIT READY fails with sense key 6 and ASC 0x29.
const Step kUnitAttention{Step::Tur, kErr, 6, 0x29};

TEST_P(Faults, Sequence) {
  const FaultCase& c = GetParam();
  // Every drive in this file starts with the fields of its case and is expected to answer 0x0101.
  ASSERT_EQ(StartDrive(c.fields), 0x0101u);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    // Step numbers in failure output count from 1.
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const Step& step = c.steps[i];
    const ExecResult r = Run(step.kind);
    EXPECT_EQ(r.status, step.status);
    EXPECT_EQ(r.haStat, step.haStat);
    // An error with host status 0 means the target answered: CHECK CONDITION (2) with the expected
    // sense.
    if (step.status == kErr && step.haStat == 0) {
      EXPECT_EQ(r.targStat, 2);
      EXPECT_EQ(r.senseKey(), step.senseKey);
      EXPECT_EQ(r.asc(), step.asc);
    }
    // With a host status set, the target gave no answer, so there is no target status and no
    // sense.
    if (step.haStat != 0) {
      EXPECT_EQ(r.targStat, 0);
      EXPECT_EQ(r.senseKey(), 0) << "no sense without an answer";
    }
  }
}

// "nth" counts only the commands the fault selects. In NthOfAModeAndControlByte, Tail5 (control 0)
// is not counted, so the third Main5 fails and the fourth succeeds. A fault without "nth" hits
// every matching command. A missing "sense" gives key 4, ASC 0x44. In EndlessUnitAttention, a
// not-ready sense of key 6, ASC 41 (0x29) makes never-ready answers look like unit attention.
INSTANTIATE_TEST_SUITE_P(
    Drive, Faults,
    ::testing::Values(
        FaultCase{"NthCommandWithGivenSense", R"("faults": [{"nth": 2, "sense": {"key": 3, "asc": "0x11"}}])",
                  {kTurOk, {Step::Inquiry, kErr, 3, 0x11}, kTurOk, {Step::Inquiry}}},
        FaultCase{"EveryCommandOfAMode", R"("faults": [{"kind": "writeBuffer", "mode": 7}])",
                  {{Step::Mode6}, {Step::Mode7, kErr, 4, 0x44}, {Step::Mode7, kErr, 4, 0x44}, {Step::Tail5}}},
        FaultCase{"NthOfAModeAndControlByte", R"("faults": [{"kind": "writeBuffer", "mode": 5, "control": 64, "nth": 3}])",
                  {{Step::Main5}, {Step::Tail5}, {Step::Main5}, {Step::Main5, kErr, 4, 0x44}, {Step::Main5}}},
        FaultCase{"VendorFlaggedInquiryOnly",
                  R"("faults": [{"kind": "inquiry", "control": "0xC0", "sense": "70 00 05 00 00 00 00 0A 00 00 00 00 24 00"}])",
                  {{Step::Inquiry}, {Step::InquiryC0, kErr, 5, 0x24}, {Step::Inquiry}}},
        FaultCase{"FirstVendorReadFails", R"("read0F00": [false, true])",
                  {{Step::Read0F00, kErr, 5, 0x20}, {Step::Read0F00Len80}}},
        FaultCase{"SecondVendorReadFails", R"("read0F00": [true, false])",
                  {{Step::Read0F00}, {Step::Read0F00Len80, kErr, 5, 0x20}}},
        FaultCase{"NoAnswer", R"("faults": [{"kind": "testUnitReady", "noAnswer": true}])",
                  {{Step::Inquiry}, {Step::Tur, kErr, 0, 0, kHostStatusSelectionTimeout}}},
        FaultCase{"UnitAttentionsAfterASave", R"("unitAttentionAfterSave": 3)",
                  {kTurOk, {Step::Main5}, kUnitAttention, kUnitAttention, kUnitAttention, kTurOk}},
        FaultCase{"InquiryIsNotHeldUpByUnitAttention", R"("unitAttentionAfterSave": 1)",
                  {{Step::Main5}, {Step::Inquiry}, kUnitAttention, kTurOk}},
        FaultCase{"ModeSevenSavesToo", R"("unitAttentionAfterSave": 1)",
                  {{Step::Mode6}, {Step::Mode7}, kUnitAttention, kTurOk}},
        FaultCase{"NeverReadyAfterTheSave", R"("unitAttentionAfterSave": 1, "neverReady": true)",
                  {kTurOk, {Step::Main5}, kUnitAttention, {Step::Tur, kErr, 2, 0x04}, {Step::Tur, kErr, 2, 0x04},
                   {Step::Inquiry}}},
        FaultCase{"EndlessUnitAttention", R"("unitAttentionAfterSave": 0, "neverReady": true, "notReadySense": {"key": 6, "asc": 41})",
                  {{Step::Main5}, kUnitAttention, kUnitAttention, kUnitAttention}},
        FaultCase{"InquiryStopsAnsweringAfterTheSave",
                  R"("unitAttentionAfterSave": 0, "faults": [{"kind": "inquiry", "afterSave": true, "noAnswer": true}])",
                  {{Step::Inquiry}, {Step::Main5}, {Step::Inquiry, kErr, 0, 0, kHostStatusSelectionTimeout}, kTurOk,
                   {Step::InquiryC0, kErr, 0, 0, kHostStatusSelectionTimeout}}}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

// Boot mode reports "BOOT" as its revision until a saved image names a new one.
TEST_F(SimTest, SavedRevisionAndBootModeAnswers) {
  ASSERT_EQ(StartDrive(R"("mode": "boot", "unitAttentionAfterSave": 0)"), 0x0101u);
  EXPECT_EQ(Revision(), "BOOT");
  WriteBuffer(5, 0, ImageWithRevision(0x100, "2.07"), 0x40);
  EXPECT_EQ(Revision(), "2.07");  // the drive left its boot mode with the new firmware

  ASSERT_EQ(StartDrive(R"("mode": "safe", "product": "DVD-RW FKY485")"), 0x0101u);
  const auto answer = In({0x12, 0, 0, 0, 96, 0}, 96);
  // In safe mode, INQUIRY bytes 16 to 31 hold "DVD-SAFEKY485" padded with blanks, not the
  // configured product.
  EXPECT_EQ(std::string(answer.data.begin() + 16, answer.data.begin() + 32), "DVD-SAFEKY485   ");

  ASSERT_EQ(StartDrive(R"("modelInVendorQuery": true, "model": "FKY-485X")"), 0x0101u);
  const auto vendor = In({0x12, 0, 0, 0, 96, 0xC0}, 96);
  // With modelInVendorQuery, the vendor INQUIRY leaves bytes 48 to 54 blank. The model's first
  // seven characters come back in bytes 16 to 22 of the 0xF3 0E 14 answer.
  EXPECT_EQ(std::string(vendor.data.begin() + 48, vendor.data.begin() + 55), "       ");
  const auto query = In({0xF3, 0x0E, 0x14}, 40);
  EXPECT_EQ(std::string(query.data.begin() + 16, query.data.begin() + 23), "FKY-485");
}

// Without recording the drive behaves the same and leaves no files.
TEST_F(SimTest, ADriveWithoutRecordingWritesNoFiles) {
  // Start takes a whole description, so "record" can be set. StartDrive is used elsewhere with
  // drive fields only.
  ASSERT_EQ(Start(R"({"record": false, "drives": [{"adapter": 0, "target": 1, "revision": "1.00",
                     "unitAttentionAfterSave": 1}]})"),
            0x0101u);
  EXPECT_EQ(WriteBuffer(5, 0, ImageWithRevision(0x100, "2.07"), 0x40).status, aspi::SS_COMP);
  EXPECT_EQ(NoData({0x00}).senseKey(), 6);
  EXPECT_EQ(Revision(), "2.07");
  EXPECT_FALSE(fs::exists(OutputDir()));
}

// What the files hold after an identification write, a Udata write, a tail and a main run.
TEST_F(SimTest, FilesHoldWhatTheDriveReceived) {
  ASSERT_EQ(StartDrive(R"("unitAttentionAfterSave": 1)"), 0x0101u);
  const Bytes id{0x5A, 0xA5, 0x3C, 0xC3, 0x96, 0x69};
  // A raw 10-byte WRITE BUFFER: mode 5, offset 0F 80 00, length 6, control 0xC0, which the model
  // takes as an identification write.
  EXPECT_EQ(Out({0x3B, 5, 0, 0x0F, 0x80, 0x00, 0, 0, 6, 0xC0}, id).status, aspi::SS_COMP);
  Bytes udata(4096);
  for (std::size_t i = 0; i < udata.size(); ++i) udata[i] = static_cast<std::uint8_t>(i * 7 + 1);
  // The count 0x20 in byte 8 is reported back under udataWrites, together with the CRC-32 of the
  // 4096 data bytes.
  EXPECT_EQ(Out({0xF3, 0x0F, 0x85, 0, 0, 0, 0, 0, 0x20}, udata).status, aspi::SS_COMP);
  const Bytes image = ImageWithRevision(0x200, "2.34");
  const Bytes tail(0x200, 0xA7);
  for (std::uint32_t at = 0; at < 0x200; at += 0x100) {
    EXPECT_EQ(WriteBuffer(5, at, Bytes(0x100, 0xA7), 0x00).status, aspi::SS_COMP);
  }
  for (std::ptrdiff_t at = 0; at < 0x200; at += 0x100) {
    const Bytes block(image.begin() + at, image.begin() + at + 0x100);
    EXPECT_EQ(WriteBuffer(5, static_cast<std::uint32_t>(at), block, 0x40).status, aspi::SS_COMP);
  }
  EXPECT_FALSE(fs::exists(DriveDir() / "firmware.bin")) << "saved only when the next command comes";
  // The first TEST UNIT READY saves and returns unit attention (key 6). The second completes.
  EXPECT_EQ(NoData({0x00}).senseKey(), 6);
  EXPECT_EQ(NoData({0x00}).status, aspi::SS_COMP);
  EXPECT_EQ(Revision(), "2.34");

  // The saved firmware is the main run followed by the tail run.
  Bytes firmware = image;
  firmware.insert(firmware.end(), tail.begin(), tail.end());
  EXPECT_EQ(ReadBytes(DriveDir() / "firmware.bin"), firmware);
  EXPECT_EQ(ReadBytes(DriveDir() / "image-1.bin"), firmware);
  EXPECT_EQ(ReadBytes(DriveDir() / "wb-m5-c40.bin"), image);
  EXPECT_EQ(ReadBytes(DriveDir() / "wb-m5-c00.bin"), tail);
  EXPECT_EQ(ReadBytes(DriveDir() / "udata.bin"), udata);

  const auto state = State();
  EXPECT_EQ(state["revision"], "2.34");
  // Nine commands: the identification write, the Udata write, two tail blocks, two main blocks,
  // two TEST UNIT READY and the request behind Revision().
  EXPECT_EQ(state["commands"], 9);
  ASSERT_EQ(state["idWrites"].size(), 1u);
  EXPECT_EQ(state["idWrites"][0]["offsetBytes"], "0F 80 00");
  EXPECT_EQ(state["idWrites"][0]["data"], "5A A5 3C C3 96 69");
  ASSERT_EQ(state["udataWrites"].size(), 1u);
  EXPECT_EQ(state["udataWrites"][0]["count"], 0x20);
  EXPECT_EQ(state["udataWrites"][0]["crc32"], Hex32(Crc32(udata)));
  ASSERT_EQ(state["saves"].size(), 1u);
  EXPECT_EQ(state["saves"][0]["trigger"], "mode5");
  // The seventh command, the first TEST UNIT READY, triggered the save.
  EXPECT_EQ(state["saves"][0]["command"], 7);
  EXPECT_EQ(state["saves"][0]["revisionBefore"], "1.00");
  EXPECT_EQ(state["saves"][0]["revisionFromImage"], true);
  EXPECT_EQ(state["saves"][0]["size"], firmware.size());
  ASSERT_EQ(state["runs"].size(), 2u);
  EXPECT_EQ(state["runs"][0]["control"], 0);
  // The tail's two 0x100 blocks merge into one extent from 0 to 512.
  EXPECT_EQ(state["runs"][0]["extents"], nlohmann::json::parse("[[0, 512]]"));
  EXPECT_EQ(state["runs"][1]["writes"], 2);

  const auto trace = TraceLines();
  // One trace line per command plus a first line, so index 7 is the first TEST UNIT READY and
  // index 2 is the Udata write.
  ASSERT_EQ(trace.size(), 10u);
  EXPECT_EQ(trace[7]["saved"], true);
  // Fixed-format sense: byte 2 holds key 6 and byte 12 holds ASC 0x29.
  EXPECT_EQ(trace[7]["sense"], "70 00 06 00 00 00 00 0A 00 00 00 00 29 00");
  EXPECT_EQ(trace[2]["crc32"], Hex32(Crc32(udata)));

  // A new session starts afresh.
  ASSERT_EQ(StartDrive(""), 0x0101u);
  EXPECT_EQ(TraceLines().size(), 1u);
  EXPECT_FALSE(fs::exists(DriveDir() / "firmware.bin"));
  EXPECT_FALSE(fs::exists(DriveDir() / "wb-m5-c40.bin"));
  EXPECT_EQ(State()["revision"], "1.00");
}

}  // namespace
}  // namespace discprog::sim::testing
