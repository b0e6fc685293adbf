// The layout of the mailbox and the ring entries that the kernel's user-space backstore shares
// through its uio mapping (mailbox version 2). The kernel's own header for it has inline C
// functions that C++ does not accept, so the offsets are stated here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace discprog::sim::tcmu::layout {

inline constexpr std::uint16_t kMailboxVersion = 2;
inline constexpr std::uint16_t kCapReadLength = 1u << 1;

// Mailbox: version (u16), flags (u16), cmdr_off (u32), cmdr_size (u32), cmd_head (u32); cmd_tail
// (u32, written by us) on a cache line of its own at 64.
inline constexpr std::size_t kMailboxVersionAt = 0;
inline constexpr std::size_t kMailboxFlagsAt = 2;
inline constexpr std::size_t kRingOffsetAt = 4;
inline constexpr std::size_t kRingSizeAt = 8;
inline constexpr std::size_t kHeadAt = 12;
inline constexpr std::size_t kTailAt = 64;
inline constexpr std::size_t kMailboxSize = 68;

// Entry header: len_op (u32: length with the operation in the low 3 bits), cmd_id (u16), kflags,
// uflags.
inline constexpr std::uint32_t kOpMask = 0x7;
inline constexpr std::uint32_t kOpPad = 0;
inline constexpr std::uint32_t kOpCmd = 1;
inline constexpr std::uint32_t kOpTmr = 2;
inline constexpr std::size_t kLenOpAt = 0;
inline constexpr std::size_t kCmdIdAt = 4;
inline constexpr std::size_t kUflagsAt = 7;
inline constexpr std::uint8_t kUflagUnknownOp = 0x1;
inline constexpr std::uint8_t kUflagReadLength = 0x2;
inline constexpr std::size_t kHeaderSize = 8;

// A command: iov_cnt, iov_bidi_cnt, iov_dif_cnt (u32), cdb_off (u64 at 24, from the mapping's start),
// two u64 of padding, then the iovecs (base: offset from the mapping's start, length).
inline constexpr std::size_t kIovCountAt = 8;
inline constexpr std::size_t kIovBidiCountAt = 12;
inline constexpr std::size_t kCdbOffsetAt = 24;
inline constexpr std::size_t kIovsAt = 48;
inline constexpr std::size_t kIovSize = 16;

// The answer, over the same bytes: scsi_status (u8), two bytes of padding, read_len (u32), the
// sense buffer.
inline constexpr std::size_t kStatusAt = 8;
inline constexpr std::size_t kReadLengthAt = 12;
inline constexpr std::size_t kSenseAt = 16;
inline constexpr std::size_t kSenseSize = 96;

}  // namespace discprog::sim::tcmu::layout
