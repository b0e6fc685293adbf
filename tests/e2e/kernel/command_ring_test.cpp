// The command ring of a user-space backstore, on a mapping built here the way the kernel fills
// it. The offsets below are the kernel's (its uapi header, mailbox version 2), stated
// independently of the ring code's own layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/tcmu/command_ring.h"

namespace discprog::sim::tcmu {
namespace {

constexpr std::size_t kRingAt = 128;
constexpr std::size_t kRingSize = 1024;
constexpr std::size_t kDataAt = kRingAt + kRingSize;

class FakeMapping {
 public:
  explicit FakeMapping(std::uint16_t flags = 0x2, std::uint16_t version = 2) : bytes_(kDataAt + 8192, 0xEE) {
    std::memset(bytes_.data(), 0, kDataAt);
    Put<std::uint16_t>(0, version);
    Put<std::uint16_t>(2, flags);
    Put<std::uint32_t>(4, kRingAt);
    Put<std::uint32_t>(8, kRingSize);
  }
  std::span<std::uint8_t> region() { return bytes_; }
  template <typename T>
  void Put(std::size_t at, T value) { std::memcpy(bytes_.data() + at, &value, sizeof value); }
  template <typename T>
  T Get(std::size_t at) const {
    T value;
    std::memcpy(&value, bytes_.data() + at, sizeof value);
    return value;
  }
  std::uint32_t head() const { return Get<std::uint32_t>(12); }
  std::uint32_t tail() const { return Get<std::uint32_t>(64); }
  void SetTail(std::uint32_t tail) { Put<std::uint32_t>(64, tail); }
  void SetHead(std::uint32_t head) { Put<std::uint32_t>(12, head); }

  // A command entry at ring offset `at`: the CDB and the data segments in the data area (given
  // as offsets from kDataAt and lengths). Returns the entry's length.
  std::uint32_t Command(std::uint32_t at, std::uint16_t id, std::vector<std::uint8_t> cdb,
                        std::vector<std::pair<std::size_t, std::size_t>> segments) {
    const std::size_t entry = kRingAt + at;
    const std::uint32_t length = static_cast<std::uint32_t>((48 + 16 * segments.size() + 7) / 8 * 8 + 32 + 96);
    const std::size_t cdbAt = entry + length - 32;  // the kernel puts the CDB inside the entry, behind the iovecs
    std::memcpy(bytes_.data() + cdbAt, cdb.data(), cdb.size());
    Put<std::uint32_t>(entry, length | 1u);
    Put<std::uint16_t>(entry + 4, id);
    Put<std::uint8_t>(entry + 6, 0);
    Put<std::uint8_t>(entry + 7, 0);
    Put<std::uint32_t>(entry + 8, static_cast<std::uint32_t>(segments.size()));
    Put<std::uint32_t>(entry + 12, 0);
    Put<std::uint32_t>(entry + 16, 0);
    Put<std::uint64_t>(entry + 24, cdbAt);
    for (std::size_t i = 0; i < segments.size(); ++i) {
      Put<std::uint64_t>(entry + 48 + 16 * i, kDataAt + segments[i].first);
      Put<std::uint64_t>(entry + 56 + 16 * i, segments[i].second);
    }
    return length;
  }
  std::uint32_t Other(std::uint32_t at, std::uint32_t op, std::uint32_t length) {
    Put<std::uint32_t>(kRingAt + at, length | op);
    Put<std::uint8_t>(kRingAt + at + 7, 0);
    return length;
  }
  std::uint8_t status(std::uint32_t at) const { return Get<std::uint8_t>(kRingAt + at + 8); }
  std::uint8_t uflags(std::uint32_t at) const { return Get<std::uint8_t>(kRingAt + at + 7); }
  std::uint32_t readLength(std::uint32_t at) const { return Get<std::uint32_t>(kRingAt + at + 12); }
  std::vector<std::uint8_t> sense(std::uint32_t at, std::size_t n) const {
    return {bytes_.begin() + static_cast<std::ptrdiff_t>(kRingAt + at + 16),
            bytes_.begin() + static_cast<std::ptrdiff_t>(kRingAt + at + 16 + n)};
  }
  std::uint8_t* data(std::size_t at) { return bytes_.data() + kDataAt + at; }

 private:
  std::vector<std::uint8_t> bytes_;
};

TEST(CommandRing, AnswersEachCommandInItsEntrySkipsPaddingAndMovesTheTail) {
  FakeMapping map;
  // Data out in two segments (a 12-byte WRITE BUFFER CDB of which the kernel keeps 10), a
  // padding entry, data in over two segments (INQUIRY), then a command without data.
  std::uint32_t at = 0;
  const std::uint32_t write = at;
  at += map.Command(at, 7, {0x3B, 0x05, 0, 0, 0x10, 0, 0, 0, 0x06, 0x40, 0xAA, 0xBB}, {{0, 4}, {4096, 2}});
  for (std::size_t i = 0; i < 6; ++i) *map.data(i < 4 ? i : 4096 + i - 4) = static_cast<std::uint8_t>(0x11 * (i + 1));
  at += map.Other(at, 0, 64);
  const std::uint32_t inquiry = at;
  at += map.Command(at, 8, {0x12, 0, 0, 0, 0x60, 0}, {{100, 3}, {5000, 3}});
  const std::uint32_t tur = at;
  at += map.Command(at, 9, {0x00, 0, 0, 0, 0, 0}, {});
  map.SetHead(at);

  std::vector<std::string> seen;
  CommandRing ring(map.region());
  const std::size_t consumed = ring.Serve([&](const RingCommand& command) {
    RingAnswer answer;
    std::string text = std::to_string(command.id) + ":" + std::to_string(command.cdb.size()) + ":";
    for (const auto& segment : command.segments) {
      for (auto byte : segment) text += std::to_string(byte) + ",";
      text += "|";
    }
    seen.push_back(text);
    if (command.cdb[0] == 0x12) {
      // Four bytes of answer over the two segments, reported as sent.
      const std::uint8_t reply[] = {5, 0x80, 0, 2};
      std::size_t k = 0;
      for (const auto& segment : command.segments) {
        for (auto& byte : segment) {
          if (k < sizeof reply) byte = reply[k++];
        }
      }
      answer.sent = 4;
    }
    if (command.cdb[0] == 0x00) {
      answer.status = 2;
      answer.sense = {0x70, 0, 0x06, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x29, 0, 0, 0, 0, 0};
    }
    return answer;
  });
  EXPECT_EQ(consumed, 4u);
  EXPECT_EQ(map.tail(), at);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "7:10:17,34,51,68,|85,102,|");
  EXPECT_EQ(seen[1].substr(0, 5), "8:6:2");  // data-in segments hold whatever the area held
  EXPECT_EQ(seen[2], "9:6:");

  EXPECT_EQ(map.status(write), 0);
  EXPECT_EQ(map.uflags(write) & 0x2, 0);  // no length reported for data out
  EXPECT_EQ(map.status(inquiry), 0);
  EXPECT_EQ(map.uflags(inquiry) & 0x2, 0x2);
  EXPECT_EQ(map.readLength(inquiry), 4u);
  EXPECT_EQ(*map.data(100), 5);
  EXPECT_EQ(*map.data(102), 0);
  EXPECT_EQ(*map.data(5000), 2);
  EXPECT_EQ(*map.data(5001), 0xEE);  // nothing behind the answer
  EXPECT_EQ(map.status(tur), 2);
  EXPECT_EQ(map.sense(tur, 14), (std::vector<std::uint8_t>{0x70, 0, 0x06, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x29, 0}));
  EXPECT_FALSE(ring.stalled());
}

TEST(CommandRing, FollowsTheRingAroundItsEnd) {
  FakeMapping map;
  // The kernel pads the rest of the ring when a command does not fit, then starts again at 0.
  const std::uint32_t start = kRingSize - 256;
  map.SetTail(start);
  map.Other(start, 0, 256);
  const std::uint32_t length = map.Command(0, 3, {0x00, 0, 0, 0, 0, 0}, {});
  map.SetHead(length);
  int calls = 0;
  CommandRing ring(map.region());
  EXPECT_EQ(ring.Serve([&](const RingCommand& command) {
    ++calls;
    EXPECT_EQ(command.id, 3);
    return RingAnswer{};
  }), 2u);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(map.tail(), length);
}

TEST(CommandRing, AnUnansweredCommandStallsTheRing) {
  FakeMapping map;
  std::uint32_t at = map.Command(0, 1, {0x00, 0, 0, 0, 0, 0}, {});
  const std::uint32_t second = at;
  at += map.Command(at, 2, {0x12, 0, 0, 0, 0x24, 0}, {{0, 36}});
  at += map.Command(at, 3, {0x00, 0, 0, 0, 0, 0}, {});
  map.SetHead(at);
  std::vector<int> ids;
  CommandRing ring(map.region());
  const auto answer = [&](const RingCommand& command) {
    ids.push_back(command.id);
    RingAnswer reply;
    reply.answered = command.id != 2;
    return reply;
  };
  EXPECT_EQ(ring.Serve(answer), 1u);
  EXPECT_TRUE(ring.stalled());
  EXPECT_EQ(map.tail(), second);
  EXPECT_EQ(ring.Serve(answer), 0u);
  EXPECT_EQ(ids, (std::vector<int>{1, 2}));
}

TEST(CommandRing, MarksUnknownEntriesAndSkipsTaskManagement) {
  FakeMapping map;
  std::uint32_t at = 0;
  const std::uint32_t tmr = at;
  at += map.Other(at, 2, 64);
  const std::uint32_t unknown = at;
  at += map.Other(at, 5, 64);
  map.SetHead(at);
  CommandRing ring(map.region());
  EXPECT_EQ(ring.Serve([](const RingCommand&) {
    ADD_FAILURE() << "no command in this ring";
    return RingAnswer{};
  }), 2u);
  EXPECT_EQ(map.uflags(tmr), 0);
  EXPECT_EQ(map.uflags(unknown), 0x1);
  EXPECT_EQ(map.tail(), at);
}

TEST(CommandRing, ReportsASentLengthOnlyToAKernelThatTakesIt) {
  FakeMapping map(/*flags=*/0x1);
  const std::uint32_t length = map.Command(0, 4, {0x12, 0, 0, 0, 0x24, 0}, {{0, 36}});
  map.SetHead(length);
  CommandRing ring(map.region());
  EXPECT_FALSE(ring.reportsReadLength());
  ring.Serve([](const RingCommand&) {
    RingAnswer answer;
    answer.sent = 10;
    return answer;
  });
  EXPECT_EQ(map.uflags(0) & 0x2, 0);
  EXPECT_EQ(map.tail(), length);
}

TEST(CommandRing, RefusesAMailboxItDoesNotKnowAndEntriesOutsideTheMapping) {
  FakeMapping old(0x2, 1);
  EXPECT_THROW(CommandRing ring(old.region()), std::runtime_error);

  FakeMapping map;
  const std::uint32_t length = map.Command(0, 1, {0x3B, 0, 0, 0, 0, 0, 0, 0, 0x10, 0}, {{0, 16}});
  map.Put<std::uint64_t>(kRingAt + 48, 1u << 20);  // a segment far behind the mapping
  map.SetHead(length);
  CommandRing ring(map.region());
  EXPECT_THROW(ring.Serve([](const RingCommand&) { return RingAnswer{}; }), std::runtime_error);
}

}  // namespace
}  // namespace discprog::sim::tcmu
