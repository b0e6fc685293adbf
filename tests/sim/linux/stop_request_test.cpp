// A drive that asks the program to stop at its nth WRITE BUFFER: the library signals its own
// process, and the signal has been handled when that command returns, whatever its answer.
#include <signal.h>

#include <atomic>

#include "tests/sim/sim_fixture.h"

namespace discprog::sim::testing {
namespace {

std::atomic<int> terminations{0};
extern "C" void CountTermination(int) { terminations.fetch_add(1); }

class StopRequestTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    terminations = 0;
    struct sigaction count {};
    count.sa_handler = CountTermination;
    sigemptyset(&count.sa_mask);
    ASSERT_EQ(::sigaction(SIGTERM, &count, &previous_), 0);
  }
  void TearDown() override {
    ::sigaction(SIGTERM, &previous_, nullptr);
    SimTest::TearDown();
  }

  // Terminations seen after each of five WRITE BUFFER commands, with a TEST UNIT READY and an
  // INQUIRY between them that never count.
  std::vector<int> AfterEachWriteBuffer() {
    std::vector<int> seen;
    for (std::uint32_t k = 0; k < 5; ++k) {
      NoData({0x00});
      In({0x12, 0, 0, 0, 36, 0}, 36);
      WriteBuffer(5, k * 0x100, ImageWithRevision(0x100, "1.01"), 0x40);
      seen.push_back(terminations.load());
    }
    return seen;
  }

  struct sigaction previous_ {};
};

TEST_F(StopRequestTest, TheNthWriteBufferRaisesTheStopBeforeItReturns) {
  ASSERT_EQ(StartDrive(R"("stopAtWriteBuffer": 3)"), 0x0101u);
  EXPECT_EQ(AfterEachWriteBuffer(), (std::vector<int>{0, 0, 1, 1, 1}));
  std::vector<std::uint32_t> marked;
  for (const auto& line : TraceLines()) {
    if (line.contains("stopRequested")) marked.push_back(line["seq"].get<std::uint32_t>());
  }
  // supportInfo, then per round TEST UNIT READY, INQUIRY, WRITE BUFFER: the third round's.
  EXPECT_EQ(marked, std::vector<std::uint32_t>{1 + 3 * 3});
}

TEST_F(StopRequestTest, ACommandThatFailsStillCountsAndRaisesIt) {
  ASSERT_EQ(StartDrive(R"("stopAtWriteBuffer": 2, "faults": [{"kind": "writeBuffer", "nth": 2}])"), 0x0101u);
  EXPECT_EQ(AfterEachWriteBuffer(), (std::vector<int>{0, 1, 1, 1, 1}));
}

TEST_F(StopRequestTest, ADriveWithoutItNeverRaisesOne) {
  ASSERT_EQ(StartDrive(""), 0x0101u);
  EXPECT_EQ(AfterEachWriteBuffer(), (std::vector<int>{0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace discprog::sim::testing
