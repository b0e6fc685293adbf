/*
 * Reads commands out of the memory the kernel shares for one target device and writes their
 * answers back into the same entries. The constructor checks the mailbox version and that the ring
 * lies inside the region. Serve walks the entries from the stored tail to the kernel's head and
 * hands each command to the caller's callback. It fills in the status, the sense and, when
 * supported, the read length, and publishes the new tail after each entry. An unanswered command
 * sets stalled_, and from then on Serve consumes nothing.
 */
#include "sim/tcmu/command_ring.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "sim/tcmu/ring_layout.h"

namespace discprog::sim::tcmu {
namespace {

namespace L = layout;

// memcpy reads a field at any byte offset without needing alignment and without breaking aliasing
// rules.
template <typename T>
T Read(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <typename T>
void Write(std::uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// The kernel moves cmd_head and reads cmd_tail from another CPU: both go through atomics.
std::uint32_t LoadHead(std::uint8_t* mailbox) {
  return __atomic_load_n(reinterpret_cast<std::uint32_t*>(mailbox + L::kHeadAt), __ATOMIC_ACQUIRE);
}

void StoreTail(std::uint8_t* mailbox, std::uint32_t tail) {
  __atomic_store_n(reinterpret_cast<std::uint32_t*>(mailbox + L::kTailAt), tail, __ATOMIC_RELEASE);
}

}  // namespace

std::size_t RingCommand::length() const {
  std::size_t total = 0;
  for (const auto& segment : segments) total += segment.size();
  return total;
}

// The opcode's top three bits pick the group: 0x28 (group 1) gives 10 and 0xA8 (group 5) gives 12.
std::size_t CdbLengthOfGroup(std::uint8_t opcode) {
  static constexpr std::size_t kLengths[8] = {6, 10, 10, 12, 16, 12, 10, 10};
  return kLengths[(opcode >> 5) & 7];
}

CommandRing::CommandRing(std::span<std::uint8_t> region) : region_(region) {
  if (region_.size() < L::kMailboxSize) throw std::runtime_error("the mapping is smaller than a mailbox");
  const auto version = Read<std::uint16_t>(region_.data() + L::kMailboxVersionAt);
  if (version != L::kMailboxVersion) {
    throw std::runtime_error("mailbox version " + std::to_string(version) + ", expected " +
                             std::to_string(L::kMailboxVersion));
  }
  ringOffset_ = Read<std::uint32_t>(region_.data() + L::kRingOffsetAt);
  ringSize_ = Read<std::uint32_t>(region_.data() + L::kRingSizeAt);
  // The subtraction runs only once ringOffset_ is known to be at most the region size, so it
  // cannot wrap.
  if (ringSize_ == 0 || ringOffset_ < L::kMailboxSize || ringOffset_ > region_.size() ||
      ringSize_ > region_.size() - ringOffset_) {
    throw std::runtime_error("command ring outside the mapping");
  }
}

bool CommandRing::reportsReadLength() const {
  return (Read<std::uint16_t>(region_.data() + L::kMailboxFlagsAt) & L::kCapReadLength) != 0;
}

std::size_t CommandRing::Serve(const std::function<RingAnswer(const RingCommand&)>& answer) {
  std::uint8_t* const mailbox = region_.data();
  std::uint8_t* const ring = region_.data() + ringOffset_;
  const bool readLength = reportsReadLength();
  std::size_t consumed = 0;
  std::uint32_t tail = Read<std::uint32_t>(mailbox + L::kTailAt);
  while (!stalled_) {
    const std::uint32_t head = LoadHead(mailbox);
    if (tail == head) break;
    // An entry must end before the ring's end: this header check and the length check below both
    // reject one that would wrap.
    if (tail >= ringSize_ || ringSize_ - tail < L::kHeaderSize) {
      throw std::runtime_error("ring tail " + std::to_string(tail) + " outside the ring");
    }
    std::uint8_t* const entry = ring + tail;
    const auto lenOp = Read<std::uint32_t>(entry + L::kLenOpAt);
    const std::uint32_t length = lenOp & ~L::kOpMask;
    if (length == 0 || length > ringSize_ - tail) {
      throw std::runtime_error("ring entry of length " + std::to_string(length) + " at " + std::to_string(tail));
    }
    const std::uint32_t op = lenOp & L::kOpMask;
    if (op == L::kOpCmd) {
      RingCommand command;
      command.id = Read<std::uint16_t>(entry + L::kCmdIdAt);
      const auto iovCount = Read<std::uint32_t>(entry + L::kIovCountAt);
      const auto bidiCount = Read<std::uint32_t>(entry + L::kIovBidiCountAt);
      const auto cdbOffset = Read<std::uint64_t>(entry + L::kCdbOffsetAt);
      if (L::kIovsAt + (std::size_t{iovCount} + bidiCount) * L::kIovSize > length) {
        throw std::runtime_error("ring entry's iovecs run past the entry");
      }
      if (cdbOffset >= region_.size()) throw std::runtime_error("CDB outside the mapping");
      const std::uint8_t* cdb = region_.data() + cdbOffset;
      // A CDB that starts near the end of the mapping is read short instead of past the region.
      const std::size_t cdbLength = std::min<std::size_t>(CdbLengthOfGroup(cdb[0]), region_.size() - cdbOffset);
      command.cdb.assign(cdb, cdb + cdbLength);
      for (std::uint32_t i = 0; i < iovCount; ++i) {
        const std::uint8_t* vector = entry + L::kIovsAt + i * L::kIovSize;
        const auto offset = Read<std::uint64_t>(vector);
        const auto size = Read<std::uint64_t>(vector + 8);
        if (offset > region_.size() || size > region_.size() - offset) {
          throw std::runtime_error("data segment outside the mapping");
        }
        command.segments.emplace_back(region_.data() + offset, static_cast<std::size_t>(size));
      }
      const RingAnswer reply = answer(command);
      if (!reply.answered) {
        // The tail is not advanced, so this command and every one behind it stay queued; later
        // Serve calls return 0 at once.
        stalled_ = true;
        break;
      }
      // The answer overlays the request in the entry: everything of the request was read above.
      std::uint8_t uflags = Read<std::uint8_t>(entry + L::kUflagsAt);
      Write<std::uint8_t>(entry + L::kStatusAt, reply.status);
      std::uint8_t* sense = entry + L::kSenseAt;
      std::memset(sense, 0, L::kSenseSize);
      // Sense longer than kSenseSize is cut off; shorter sense keeps the zeros written just above.
      std::memcpy(sense, reply.sense.data(), std::min<std::size_t>(reply.sense.size(), L::kSenseSize));
      // The read length is written only when the mailbox flags advertise it; otherwise the uflag
      // stays clear.
      if (reply.sent && readLength) {
        uflags |= L::kUflagReadLength;
        Write<std::uint32_t>(entry + L::kReadLengthAt, *reply.sent);
      }
      Write<std::uint8_t>(entry + L::kUflagsAt, uflags);
    } else if (op != L::kOpPad && op != L::kOpTmr) {
      // Unknown operations are marked for the kernel but still consumed, so the ring keeps moving.
      Write<std::uint8_t>(entry + L::kUflagsAt, static_cast<std::uint8_t>(Read<std::uint8_t>(entry + L::kUflagsAt) | L::kUflagUnknownOp));
    }
    // An entry that ends exactly at the ring's end wraps the tail to 0: size 1024, tail 960,
    // length 64 gives 0.
    tail = (tail + length) % ringSize_;
    // The release store publishes each answer in full before the kernel can see that its entry was
    // consumed.
    StoreTail(mailbox, tail);
    ++consumed;
  }
  return consumed;
}

}  // namespace discprog::sim::tcmu
