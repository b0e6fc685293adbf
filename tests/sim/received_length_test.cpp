// What a data-in request leaves behind: the drive sends at most its answer (a short INQUIRY
// answer with inquiryLength), writes nothing past it into the host's buffer, and SRB_BufLen
// reports how many bytes arrived.
#include <string>
#include <vector>

#include "tests/sim/sim_fixture.h"

namespace discprog::sim::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kIn = aspi::SRB_DIR_IN;
constexpr std::uint8_t kOut = aspi::SRB_DIR_OUT;
constexpr std::uint8_t kComp = aspi::SS_COMP;
constexpr std::uint8_t kErr = aspi::SS_ERR;
constexpr std::uint8_t kGuard = 0xEE;  // what the caller's buffer holds before the request

struct LengthCase {
  const char* name;
  const char* fields;  // the drive's description fields
  Bytes cdb;
  std::uint8_t flags;
  std::size_t length;       // the transfer length (SRB_BufLen before)
  std::uint8_t status;
  std::uint32_t received;   // SRB_BufLen after
  std::vector<std::pair<std::size_t, std::string>> texts;  // expected text at an offset
  std::vector<std::pair<std::size_t, Bytes>> bytes;        // expected bytes at an offset
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class ReceivedLength : public SimTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(ReceivedLength, ReportedAndNothingWrittenBehind) {
  const LengthCase& c = GetParam();
  ASSERT_EQ(StartDrive(c.fields), 0x0101u);
  Bytes data(c.length);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = (c.flags & kOut) ? static_cast<std::uint8_t>(i) : kGuard;
  const ExecResult r = Exec(c.cdb, c.flags, data);

  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.bufLen, c.received);
  for (std::size_t i = std::min<std::size_t>(c.received, c.length); i < c.length && (c.flags & kOut) == 0; ++i) {
    ASSERT_EQ(r.data[i], kGuard) << "byte " << i << " was written past the " << c.received << " bytes sent";
  }
  for (const auto& [offset, text] : c.texts) {
    EXPECT_EQ(std::string(r.data.begin() + static_cast<std::ptrdiff_t>(offset),
                          r.data.begin() + static_cast<std::ptrdiff_t>(offset + text.size())), text)
        << "at " << offset;
  }
  for (const auto& [offset, expected] : c.bytes) {
    EXPECT_EQ(Bytes(r.data.begin() + static_cast<std::ptrdiff_t>(offset),
                    r.data.begin() + static_cast<std::ptrdiff_t>(offset + expected.size())), expected)
        << "at " << offset;
  }

  const auto trace = TraceLines();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace.back()["len"], c.length) << "the trace keeps the requested length";
  if ((c.flags & kOut) != 0) {
    EXPECT_FALSE(trace.back().contains("sent")) << "a data-out request reports nothing";
  } else {
    EXPECT_EQ(trace.back()["sent"], c.received);
  }
}

const char* const kShort36 = R"("inquiryLength": 36)";

INSTANTIATE_TEST_SUITE_P(
    Requests, ReceivedLength,
    ::testing::Values(
        // The full answer is 96 bytes; more room stays as it was.
        LengthCase{"WholeAnswerIntoALargerBuffer", "", {0x12, 0, 0, 0, 96, 0}, kIn, 128, kComp, 96,
                   {{8, "SIMDRIVE"}}, {{4, {91}}}},
        LengthCase{"CutAtTheAllocationLength", "", {0x12, 0, 0, 0, 36, 0}, kIn, 96, kComp, 36, {{32, "1.00"}}, {}},
        LengthCase{"CutAtTheTransferLength", "", {0x12, 0, 0, 0, 96, 0xC0}, kIn, 40, kComp, 40, {},
                   {{36, {0x5A, 0xA5, 0x3C, 0xC3}}}},
        // A drive that answers 36 bytes: the identification bytes and the model never arrive.
        LengthCase{"Short36Plain", kShort36, {0x12, 0, 0, 0, 96, 0}, kIn, 96, kComp, 36,
                   {{8, "SIMDRIVEDVD-RW FKY485   1.00"}}, {{0, {0x05, 0x80, 0x00, 0x02, 31}}}},
        LengthCase{"Short36Vendor", kShort36, {0x12, 0, 0, 0, 96, 0xC0}, kIn, 96, kComp, 36, {{32, "1.00"}}, {}},
        LengthCase{"ShortAnswerCutFurtherByTheAllocation", R"("inquiryLength": 60)", {0x12, 0, 0, 0, 50, 0xC0}, kIn,
                   96, kComp, 50, {{48, "FK"}}, {{36, {0x5A, 0xA5, 0x3C, 0xC3, 0x96, 0x69}}}},
        LengthCase{"ShortAnswerCutFurtherByTheTransfer", R"("inquiryLength": 60)", {0x12, 0, 0, 0, 96, 0}, kIn, 24,
                   kComp, 24, {{8, "SIMDRIVEDVD-RW F"}}, {}},
        LengthCase{"NoInquiryBytesAtAll", R"("inquiryLength": 0)", {0x12, 0, 0, 0, 96, 0}, kIn, 96, kComp, 0, {}, {}},
        LengthCase{"WithoutADirectionTheAnswerIsStillCounted", kShort36, {0x12, 0, 0, 0, 96, 0}, 0, 96, kComp, 36,
                   {{8, "SIMDRIVE"}}, {}},
        // Failed data-in commands send nothing.
        LengthCase{"InquiryFailedByAFault", R"("faults": [{"kind": "inquiry"}])", {0x12, 0, 0, 0, 96, 0}, kIn, 96,
                   kErr, 0, {}, {}},
        LengthCase{"InquiryUnanswered", R"("faults": [{"kind": "inquiry", "noAnswer": true}])",
                   {0x12, 0, 0, 0, 96, 0}, kIn, 96, kErr, 0, {}, {}},
        LengthCase{"VitalProductDataRefused", "", {0x12, 1, 0, 0, 96, 0}, kIn, 96, kErr, 0, {}, {}},
        LengthCase{"UnknownReadRefused", "", {0x28, 0, 0, 0, 0, 0, 0, 0, 1}, kIn, 2048, kErr, 0, {}, {}},
        // The vendor answers.
        LengthCase{"VendorQuery40Bytes", "", {0xF3, 0x0E, 0x14}, kIn, 64, kComp, 40, {{16, "FKY-485-"}}, {}},
        LengthCase{"KeyReadOfItsAllocation", "", {0xF3, 0x0F, 0x02, 0, 0, 0, 0, 0x00, 0x80}, kIn, 256, kComp, 128, {},
                   {{122, {0x5A, 0xA5, 0x3C, 0xC3, 0x96, 0x69}}}},
        LengthCase{"KeyReadCutShort", "", {0xF3, 0x0F, 0x02, 0, 0, 0, 0, 0x00, 0x7C}, kIn, 128, kComp, 124, {},
                   {{122, {0x5A, 0xA5}}}},
        LengthCase{"Read0F00OfItsLength", "", {0xF3, 0x0F, 0x00, 0, 0, 0, 0, 0, 80}, kIn, 100, kComp, 80, {},
                   {{0, Bytes(80, 0)}}},
        LengthCase{"Read0F00Refused", R"("read0F00": [true, false])", {0xF3, 0x0F, 0x00, 0, 0, 0, 0, 0, 80}, kIn, 100,
                   kErr, 0, {}, {}},
        LengthCase{"KeyReadFailedByAFault", R"("faults": [{"kind": "vendorRead0F02"}])",
                   {0xF3, 0x0F, 0x02, 0, 0, 0, 0, 0x00, 0x80}, kIn, 128, kErr, 0, {}, {}},
        // Data out: the length stays the caller's.
        LengthCase{"WriteBufferKeepsItsLength", "", {0x3B, 5, 0, 0, 0, 0, 0, 0x01, 0x00, 0x40}, kOut, 0x100, kComp,
                   0x100, {}, {}},
        LengthCase{"UdataWriteKeepsItsLength", "", {0xF3, 0x0F, 0x85, 0, 0, 0, 0, 0, 0x20}, kOut, 4096, kComp, 4096,
                   {}, {}}),
    [](const ::testing::TestParamInfo<LengthCase>& p) { return std::string(p.param.name); });

// A short answer is the start of the whole one, byte for byte.
TEST_F(SimTest, AShortAnswerIsTheWholeAnswerCut) {
  ASSERT_EQ(StartDrive(""), 0x0101u);
  const ExecResult whole = In({0x12, 0, 0, 0, 96, 0xC0}, 96);
  for (const std::uint32_t length : {1u, 5u, 36u, 42u, 95u}) {
    SCOPED_TRACE(length);
    ASSERT_EQ(StartDrive(R"("inquiryLength": )" + std::to_string(length)), 0x0101u);
    const ExecResult cut = In({0x12, 0, 0, 0, 96, 0xC0}, 96);
    ASSERT_EQ(cut.bufLen, length);
    const auto sent = static_cast<std::ptrdiff_t>(length);
    Bytes expected(whole.data.begin(), whole.data.begin() + sent);
    if (length > 4) expected[4] = static_cast<std::uint8_t>(length - 5);  // the additional length it reports
    EXPECT_EQ(Bytes(cut.data.begin(), cut.data.begin() + sent), expected);
  }
}

// An ASPI layer that does not report the count: SRB_BufLen keeps the transfer length, the drive
// still writes only what it sends, and the trace still says how much that was.
TEST_F(SimTest, ALayerThatDoesNotReportTheCountKeepsTheTransferLength) {
  ASSERT_EQ(Start(R"({"reportsReceivedLength": false, "drives": [{"adapter": 0, "target": 1, "inquiryLength": 36}]})"),
            0x0101u);
  const ExecResult r = Exec({0x12, 0, 0, 0, 96, 0xC0}, aspi::SRB_DIR_IN, Bytes(96, kGuard));
  EXPECT_EQ(r.status, aspi::SS_COMP);
  EXPECT_EQ(r.bufLen, 96u);
  EXPECT_NE(r.data[35], kGuard);
  for (std::size_t i = 36; i < 96; ++i) ASSERT_EQ(r.data[i], kGuard) << "byte " << i;
  EXPECT_EQ(TraceLines().back()["sent"], 36);
}

}  // namespace
}  // namespace discprog::sim::testing
