// The command ring of one kernel SCSI target device with a user-space backstore, as the kernel
// maps it through /dev/uioN: a mailbox at the start of the region, the ring of entries behind it
// (cmdr_off, cmdr_size) and the data area that the entries' iovecs point into (offsets from the
// start of the region). The kernel appends entries and moves cmd_head; we answer each command in
// its own entry (status, sense, the length of data sent to the host), move cmd_tail past it, and
// the caller then writes to the uio descriptor so that the kernel collects the answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace discprog::sim::tcmu {

// One command as it stands in the ring. The data segments are the command's buffer in the data
// area: for data out they hold what the host sent, for data in we write the answer into them.
struct RingCommand {
  std::uint16_t id = 0;
  std::vector<std::uint8_t> cdb;
  std::vector<std::span<std::uint8_t>> segments;
  std::size_t length() const;
};

// The answer to one command. answered false: the device does not answer it (it stays in the
// ring, and so does every command behind it).
struct RingAnswer {
  bool answered = true;
  std::uint8_t status = 0;
  std::vector<std::uint8_t> sense;  // at most 96 bytes reach the kernel
  // Data in: how many bytes the device sent (reported to the kernel when it accepts a length).
  std::optional<std::uint32_t> sent;
};

// The CDB length the kernel's target core keeps of a command: the standard length of its opcode
// group (6, 10, 12 or 16 bytes); it copies no more into the ring.
std::size_t CdbLengthOfGroup(std::uint8_t opcode);

class CommandRing {
 public:
  // region: the whole mapping of the device's map0. Throws std::runtime_error when the mailbox
  // is not one this code understands (version, offsets outside the region).
  explicit CommandRing(std::span<std::uint8_t> region);

  // Answers every command between cmd_tail and cmd_head, skips padding and task-management
  // entries (unknown operations are marked as such and skipped), and moves cmd_tail. Stops at
  // a command that is not answered; such a ring stays stalled. Returns the entries consumed.
  std::size_t Serve(const std::function<RingAnswer(const RingCommand&)>& answer);

  bool stalled() const { return stalled_; }
  bool reportsReadLength() const;

 private:
  std::span<std::uint8_t> region_;
  std::uint32_t ringOffset_ = 0;
  std::uint32_t ringSize_ = 0;
  bool stalled_ = false;
};

}  // namespace discprog::sim::tcmu
