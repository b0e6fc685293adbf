// simdrive-remote-check: sends the same requests, in the same order, to the in-process library
// and to the remote one, and compares what came back: the return value, every byte of the
// request block (the caller's pointers included) and every byte of the data buffer, with guard
// bytes behind the transfer length, and SRB_BufLen as each reports the bytes a drive sent. Writes
// the description of its drives (kDescription) into the current directory and points
// DISCPROG_SIMDRIVES at it; DISCPROG_SIM_SERVER names the server. Exit code 0 when everything
// agreed.
// Usage: simdrive-remote-check WNASPI32_SO REMOTE_WNASPI32_SO
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "drive/aspi_srb.h"
#include "sim/test_support.h"

namespace {

namespace aspi = discprog::aspi;
using discprog::sim::LoadedLibrary;

// Target 1: a time-out request refused by a fault, INQUIRY unanswered from the second after the
// save. Target 4: a 36-byte INQUIRY answer, the 0xF3 0x0F 0x00 read refused. Target 5: replaced
// after two commands by a drive of device type 4 that sends no INQUIRY bytes. "record": false,
// so that the two libraries do not write the same files.
constexpr char kDescription[] = R"({"record": false, "drives": [
  {"adapter": 0, "target": 1, "revision": "1.00",
   "faults": [{"kind": "timeouts", "nth": 3}, {"kind": "inquiry", "afterSave": true, "nth": 2, "noAnswer": true}]},
  {"adapter": 0, "target": 4, "inquiryLength": 36, "idC0": "5A A5 3C C3 96 69", "read0F00": [true, false]},
  {"adapter": 0, "target": 5, "replacedAfter": 2,
   "replacement": {"vendor": "OTHERCO", "deviceType": 4, "inquiryLength": 0}}]}
)";
constexpr char kDescriptionFile[] = "remote-check.json";

constexpr std::size_t kGuard = 64;
constexpr std::uint8_t kFill = 0xA5;

// One request: the block as the caller fills it and the data buffer's size and contents.
struct Request {
  std::string name;
  std::function<void(std::uint8_t* block)> fill;  // null: a null request block
  std::size_t bufferSize = 0;                      // 0: no buffer
  std::function<void(std::vector<std::uint8_t>&)> data;
};

struct Outcome {
  std::uint32_t returned = 0;
  std::array<std::uint8_t, aspi::kRequestBlockBytes> block{};
  std::vector<std::uint8_t> buffer;
};

// The caller's memory for one request, at the same addresses for both libraries.
struct CallerMemory {
  alignas(8) std::array<std::uint8_t, aspi::kRequestBlockBytes> block{};
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(0x10000 + 2 * kGuard);
};

int postProcTarget = 0;

Outcome Send(LoadedLibrary& library, const Request& request, CallerMemory& memory) {
  Outcome outcome;
  std::fill(memory.block.begin(), memory.block.end(), kFill);
  std::fill(memory.buffer.begin(), memory.buffer.end(), kFill);
  std::vector<std::uint8_t> data(request.bufferSize, kFill);
  if (request.data) request.data(data);
  std::copy(data.begin(), data.end(), memory.buffer.begin());
  if (!request.fill) {
    outcome.returned = library.sendCommand(nullptr);
  } else {
    request.fill(memory.block.data());
    if (memory.block[0] == aspi::SC_EXEC_SCSI_CMD) {
      auto* srb = reinterpret_cast<aspi::SRB_ExecSCSICmd*>(memory.block.data());
      srb->SRB_BufPointer = request.bufferSize != 0 ? memory.buffer.data() : nullptr;
      srb->SRB_PostProc = &postProcTarget;
      srb->SRB_Rsvd2 = &postProcTarget;
    }
    outcome.returned = library.sendCommand(memory.block.data());
  }
  outcome.block = memory.block;
  outcome.buffer = memory.buffer;
  return outcome;
}

std::vector<std::uint8_t> Cdb(std::initializer_list<int> bytes) {
  std::vector<std::uint8_t> cdb;
  for (int b : bytes) cdb.push_back(static_cast<std::uint8_t>(b));
  return cdb;
}

std::function<void(std::uint8_t*)> Exec(std::uint8_t flags, std::uint32_t length, std::vector<std::uint8_t> cdb,
                                        std::uint8_t target = 1, std::uint8_t senseLength = aspi::SENSE_LEN) {
  return [=](std::uint8_t* block) {
    std::fill_n(block, sizeof(aspi::SRB_ExecSCSICmd), std::uint8_t{0});
    auto* srb = reinterpret_cast<aspi::SRB_ExecSCSICmd*>(block);
    srb->SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
    srb->SRB_HaId = 0;
    srb->SRB_Flags = flags;
    srb->SRB_Target = target;
    srb->SRB_BufLen = length;
    srb->SRB_SenseLen = senseLength;
    srb->SRB_CDBLen = static_cast<std::uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), srb->CDBByte);
  };
}

std::function<void(std::uint8_t*)> Simple(std::uint8_t command, std::uint8_t ha, std::uint8_t target, std::uint8_t lun,
                                          std::uint8_t flags = 0, std::uint32_t timeout = 0) {
  return [=](std::uint8_t* block) {
    block[0] = command;
    block[1] = 0xEE;
    block[2] = ha;
    block[3] = flags;
    std::fill_n(block + 4, 4, std::uint8_t{0});
    if (command == aspi::SC_GET_DEV_TYPE || command == aspi::SC_GETSET_TIMEOUTS) {
      block[8] = target;
      block[9] = lun;
    }
    if (command == aspi::SC_GETSET_TIMEOUTS) std::memcpy(block + 10, &timeout, sizeof timeout);
  };
}

// A firmware block of 8 KiB for WRITE BUFFER mode 5 naming revision "1.07" at 0x30.
void FirmwareBlock(std::vector<std::uint8_t>& data) {
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::memcpy(data.data() + 0x30, "1.07", 4);
}

std::vector<Request> Requests() {
  using aspi::SRB_DIR_IN;
  using aspi::SRB_DIR_OUT;
  const auto inquiry96 = Cdb({0x12, 0, 0, 0, 96, 0});
  return {
      {"null block", nullptr, 0, nullptr},
      {"adapter inquiry", Simple(aspi::SC_HA_INQUIRY, 0, 0, 0), 0, nullptr},
      {"adapter inquiry, no adapter", Simple(aspi::SC_HA_INQUIRY, 4, 0, 0), 0, nullptr},
      {"device type", Simple(aspi::SC_GET_DEV_TYPE, 0, 1, 0), 0, nullptr},
      {"device type, empty target", Simple(aspi::SC_GET_DEV_TYPE, 0, 2, 0), 0, nullptr},
      {"device type, LUN 1", Simple(aspi::SC_GET_DEV_TYPE, 0, 1, 1), 0, nullptr},
      {"unknown command", Simple(0x05, 0, 1, 0), 0, nullptr},
      {"time-out set", Simple(aspi::SC_GETSET_TIMEOUTS, 0, 1, 0, SRB_DIR_OUT, 30), 0, nullptr},
      {"time-out read", Simple(aspi::SC_GETSET_TIMEOUTS, 0, 1, 0, SRB_DIR_IN), 0, nullptr},
      {"time-out set, all", Simple(aspi::SC_GETSET_TIMEOUTS, 0xFF, 0xFF, 0, SRB_DIR_OUT, 40), 0, nullptr},
      {"time-out refused by a fault", Simple(aspi::SC_GETSET_TIMEOUTS, 0, 1, 0, SRB_DIR_OUT, 50), 0, nullptr},
      {"INQUIRY 96", Exec(SRB_DIR_IN, 96, inquiry96), 96, nullptr},
      {"INQUIRY cut at the transfer length", Exec(SRB_DIR_IN, 36, inquiry96), 36, nullptr},
      {"INQUIRY without a direction", Exec(0, 96, inquiry96), 96, nullptr},
      {"INQUIRY into a null buffer", Exec(SRB_DIR_IN, 96, inquiry96), 0, nullptr},
      {"INQUIRY of an empty target", Exec(SRB_DIR_IN, 96, inquiry96, 3), 96, nullptr},
      {"INQUIRY EVPD: check condition", Exec(SRB_DIR_IN, 96, Cdb({0x12, 1, 0, 0, 96, 0})), 96, nullptr},
      {"sense length 4", Exec(SRB_DIR_IN, 96, Cdb({0x12, 1, 0, 0, 96, 0}), 1, 4), 96, nullptr},
      {"CDB length 0", Exec(SRB_DIR_IN, 96, {}), 96, nullptr},
      {"vendor read 64 KiB", Exec(SRB_DIR_IN, 0x10000, Cdb({0xF3, 0x0F, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0})), 0x10000,
       nullptr},
      {"key read", Exec(SRB_DIR_IN, 128, Cdb({0xF3, 0x0F, 0x02, 0, 0, 0, 0, 0, 128, 0, 0, 0})), 128, nullptr},
      {"WRITE BUFFER mode 5", Exec(SRB_DIR_OUT, 0x2000, Cdb({0x3B, 5, 0, 0, 0, 0, 0, 0x20, 0, 0x40})), 0x2000,
       FirmwareBlock},
      {"WRITE BUFFER, wrong length", Exec(SRB_DIR_OUT, 0x1000, Cdb({0x3B, 5, 0, 0, 0x20, 0, 0, 0x20, 0, 0x40})),
       0x1000, FirmwareBlock},
      {"TEST UNIT READY: the save", Exec(0, 0, Cdb({0, 0, 0, 0, 0, 0})), 0, nullptr},
      {"TEST UNIT READY: unit attention", Exec(0, 0, Cdb({0, 0, 0, 0, 0, 0})), 0, nullptr},
      {"INQUIRY after the save", Exec(SRB_DIR_IN, 96, inquiry96), 96, nullptr},
      {"INQUIRY after the save fails", Exec(SRB_DIR_IN, 96, inquiry96), 96, nullptr},
      {"zero-length transfer", Exec(SRB_DIR_OUT, 0, Cdb({0x3B, 5, 0, 0, 0, 0, 0, 0, 0, 0x40})), 16, nullptr},
      // Fewer bytes than asked for: SRB_BufLen says how many, the rest of the buffer is the caller's.
      {"short INQUIRY answer", Exec(SRB_DIR_IN, 96, inquiry96, 4), 96, nullptr},
      {"short INQUIRY answer, vendor", Exec(SRB_DIR_IN, 96, Cdb({0x12, 0, 0, 0, 96, 0xC0}), 4), 96, nullptr},
      {"vendor query into a larger buffer", Exec(SRB_DIR_IN, 64, Cdb({0xF3, 0x0E, 0x14}), 4), 64, nullptr},
      {"refused read: nothing sent",
       Exec(SRB_DIR_IN, 80, Cdb({0xF3, 0x0F, 0x00, 0, 0, 0, 0, 0, 80, 0, 0, 0}), 4), 80, nullptr},
      // A drive replaced at its address.
      {"INQUIRY before the replacement", Exec(SRB_DIR_IN, 96, inquiry96, 5), 96, nullptr},
      {"TEST UNIT READY before the replacement", Exec(0, 0, Cdb({0, 0, 0, 0, 0, 0}), 5), 0, nullptr},
      {"device type of the replacement", Simple(aspi::SC_GET_DEV_TYPE, 0, 5, 0), 0, nullptr},
      {"INQUIRY of the replacement: no bytes", Exec(SRB_DIR_IN, 96, inquiry96, 5), 96, nullptr},
  };
}

bool Compare(const std::string& name, const Outcome& local, const Outcome& remote) {
  bool same = true;
  if (local.returned != remote.returned) {
    std::printf("FAIL %s: returned 0x%X, in-process 0x%X\n", name.c_str(), remote.returned, local.returned);
    same = false;
  }
  for (std::size_t i = 0; i < local.block.size(); ++i) {
    if (local.block[i] != remote.block[i]) {
      std::printf("FAIL %s: block byte %zu is 0x%02X, in-process 0x%02X\n", name.c_str(), i, remote.block[i],
                  local.block[i]);
      same = false;
      break;
    }
  }
  const auto differs = std::mismatch(local.buffer.begin(), local.buffer.end(), remote.buffer.begin());
  if (differs.first != local.buffer.end()) {
    std::printf("FAIL %s: buffer byte %td is 0x%02X, in-process 0x%02X\n", name.c_str(),
                differs.first - local.buffer.begin(), *differs.second, *differs.first);
    same = false;
  }
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: simdrive-remote-check WNASPI32_SO REMOTE_WNASPI32_SO\n";
    return 2;
  }
  if (!(std::ofstream(kDescriptionFile, std::ios::binary) << kDescription)) {
    std::cerr << "cannot write " << kDescriptionFile << " in the current directory\n";
    return 2;
  }
  discprog::sim::SetEnvironmentValue("DISCPROG_SIMDRIVES", kDescriptionFile);
  std::string error;
  auto local = LoadedLibrary::Load(argv[1], error);
  auto remote = local ? LoadedLibrary::Load(argv[2], error) : nullptr;
  if (!remote) {
    std::cerr << error << "\n";
    return 2;
  }
  int failures = 0;
  const std::uint32_t localInfo = local->getSupportInfo();
  const std::uint32_t remoteInfo = remote->getSupportInfo();
  if (localInfo != remoteInfo || (localInfo >> 8) != aspi::SS_COMP) {
    std::printf("FAIL support info 0x%X, in-process 0x%X\n", remoteInfo, localInfo);
    ++failures;
  }
  CallerMemory memory;
  for (const Request& request : Requests()) {
    const Outcome a = Send(*local, request, memory);
    const Outcome b = Send(*remote, request, memory);
    if (Compare(request.name, a, b)) {
      std::printf("%s: returned 0x%X, status 0x%02X", request.name.c_str(), b.returned, request.fill ? b.block[1] : 0);
      if (request.fill && b.block[0] == aspi::SC_EXEC_SCSI_CMD) {
        std::uint32_t length = 0;
        std::memcpy(&length, b.block.data() + offsetof(aspi::SRB_ExecSCSICmd, SRB_BufLen), sizeof length);
        std::printf(", SRB_BufLen %u", length);
      }
      std::printf(", as in-process\n");
    } else {
      ++failures;
    }
  }

  // A transfer above 64 KiB never reaches the server: refused with SS_ERR, the buffer untouched.
  Request oversize{"transfer above 64 KiB", Exec(aspi::SRB_DIR_IN, 0x10001, Cdb({0x12, 0, 0, 0, 96, 0})), 0x10001,
                   nullptr};
  memory.buffer.resize(0x10001 + kGuard);
  const Outcome big = Send(*remote, oversize, memory);
  if (big.returned != aspi::SS_ERR || big.block[1] != aspi::SS_ERR ||
      std::any_of(big.buffer.begin(), big.buffer.end(), [](std::uint8_t b) { return b != kFill; })) {
    std::printf("FAIL %s: returned 0x%X, status 0x%02X\n", oversize.name.c_str(), big.returned, big.block[1]);
    ++failures;
  } else {
    std::printf("%s: refused\n", oversize.name.c_str());
  }
  // A new session on both: the same answer again.
  if (local->getSupportInfo() != remote->getSupportInfo()) {
    std::printf("FAIL second support info\n");
    ++failures;
  }
  if (failures == 0) {
    std::printf("the remote library answered as the in-process one\n");
  } else {
    std::printf("%d differences\n", failures);
  }
  return failures == 0 ? 0 : 1;
}
