// tcmu-simdrive: the simulated drives behind the kernel's SCSI target. Each /dev/uioN named on
// the command line is the user-space backstore of one target device; the Nth of them is the Nth
// drive of the description. Every command the kernel queues for a device is run on that drive
// through the same ASPI session code as the simulated ASPI library, so the trace and the drive
// files are the ones the library writes for the same commands.
//
//   tcmu-simdrive DESCRIPTION /dev/uioN...
//
// Runs until SIGTERM or SIGINT. Exit 2 for wrong arguments or a description that cannot be
// used, 1 when a device cannot be opened or its ring is not one we understand.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "drive/aspi_srb.h"
#include "sim/aspi_sim.h"
#include "sim/description.h"
#include "sim/tcmu/command_ring.h"

namespace {

namespace fs = std::filesystem;
using namespace discprog::sim;

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// The size of a uio device's first mapping, from sysfs.
std::size_t MapSize(const std::string& device) {
  const std::string name = fs::path(device).filename().string();
  std::ifstream in("/sys/class/uio/" + name + "/maps/map0/size");
  std::string text;
  in >> text;
  if (!in) throw std::runtime_error("no map0 size for " + name);
  return static_cast<std::size_t>(std::stoull(text, nullptr, 0));
}

struct Device {
  std::string path;
  int fd = -1;
  std::uint8_t* base = nullptr;
  std::size_t size = 0;
  std::unique_ptr<tcmu::CommandRing> ring;
  const DriveConfig* drive = nullptr;
};

// The direction of a command's data, from what the drive does with it: the data-out commands are
// the ones whose data the drive takes; every other command with a buffer is data in.
std::uint8_t Flags(CommandKind kind, std::size_t length) {
  if (kind == CommandKind::WriteBuffer || kind == CommandKind::VendorWrite0F85) return discprog::aspi::SRB_DIR_OUT;
  if (SendsData(kind) || length != 0) return discprog::aspi::SRB_DIR_IN;
  return 0;
}

tcmu::RingAnswer Answer(AspiSimulator& simulator, const DriveConfig& drive, const tcmu::RingCommand& command) {
  namespace aspi = discprog::aspi;
  const std::size_t length = command.length();
  std::vector<std::uint8_t> buffer(length);
  std::size_t at = 0;
  for (const auto& segment : command.segments) {
    std::copy(segment.begin(), segment.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
    at += segment.size();
  }
  aspi::SRB_ExecSCSICmd srb{};
  srb.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
  srb.SRB_HaId = drive.adapter;
  srb.SRB_Target = drive.target;
  srb.SRB_Flags = Flags(ClassifyCommand(command.cdb), length);
  srb.SRB_BufLen = static_cast<std::uint32_t>(length);
  srb.SRB_BufPointer = length != 0 ? buffer.data() : nullptr;
  srb.SRB_SenseLen = sizeof srb.SenseArea;
  const std::size_t cdbLength = std::min(command.cdb.size(), sizeof srb.CDBByte);
  srb.SRB_CDBLen = static_cast<std::uint8_t>(cdbLength);
  std::copy_n(command.cdb.begin(), cdbLength, srb.CDBByte);
  simulator.Send(&srb);

  tcmu::RingAnswer answer;
  if (srb.SRB_HaStat != 0) {
    answer.answered = false;  // the drive does not answer: the command stays with it
    return answer;
  }
  answer.status = srb.SRB_TargStat;
  if (srb.SRB_TargStat == kTargetStatusCheckCondition) {
    answer.sense.assign(srb.SenseArea, srb.SenseArea + sizeof srb.SenseArea);
    // Fixed-format sense says its own length in byte 7; bytes the area does not hold are zero.
    if (answer.sense.size() > 7 && (answer.sense[0] & 0x7E) == 0x70) {
      answer.sense.resize(std::max<std::size_t>(answer.sense.size(), 8u + answer.sense[7]), 0);
    }
  } else if (srb.SRB_Status != aspi::SS_COMP) {
    // Refused before it reached the drive: a drive would call it an invalid field.
    answer.status = kTargetStatusCheckCondition;
    answer.sense = MakeSense(0x05, 0x24, 0x00);
  }
  if ((srb.SRB_Flags & aspi::SRB_DIR_IN) != 0) {
    const std::size_t sent = std::min<std::size_t>(srb.SRB_BufLen, length);
    answer.sent = static_cast<std::uint32_t>(sent);
    std::size_t left = sent;
    std::size_t from = 0;
    for (const auto& segment : command.segments) {
      const std::size_t n = std::min(left, segment.size());
      std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(from), n, segment.begin());
      from += n;
      left -= n;
    }
  }
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: tcmu-simdrive DESCRIPTION /dev/uioN...\n";
    return 2;
  }
  std::unique_ptr<AspiSimulator> simulator;
  try {
    Description description = LoadDescription(argv[1]);
    const bool record = description.record;
    simulator = std::make_unique<AspiSimulator>(std::move(description), record);
  } catch (const std::exception& e) {
    std::cerr << "tcmu-simdrive: " << argv[1] << ": " << e.what() << "\n";
    return 2;
  }
  const auto& drives = simulator->drives();
  if (static_cast<std::size_t>(argc - 2) > drives.size()) {
    std::cerr << "tcmu-simdrive: " << argc - 2 << " devices but " << drives.size() << " drives described\n";
    return 2;
  }

  std::vector<Device> devices;
  for (int i = 2; i < argc; ++i) {
    Device device;
    device.path = argv[i];
    device.drive = &drives[static_cast<std::size_t>(i - 2)].config();
    try {
      device.size = MapSize(device.path);
      device.fd = ::open(device.path.c_str(), O_RDWR | O_CLOEXEC);
      if (device.fd < 0) throw std::runtime_error(std::strerror(errno));
      void* map = ::mmap(nullptr, device.size, PROT_READ | PROT_WRITE, MAP_SHARED, device.fd, 0);
      if (map == MAP_FAILED) throw std::runtime_error(std::string("mmap: ") + std::strerror(errno));
      device.base = static_cast<std::uint8_t*>(map);
      device.ring = std::make_unique<tcmu::CommandRing>(std::span<std::uint8_t>(device.base, device.size));
    } catch (const std::exception& e) {
      std::cerr << "tcmu-simdrive: " << device.path << ": " << e.what() << "\n";
      return 1;
    }
    devices.push_back(std::move(device));
  }

  struct sigaction action{};
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  std::vector<pollfd> polls;
  for (const auto& device : devices) polls.push_back({device.fd, POLLIN, 0});
  bool first = true;
  while (g_stop == 0) {
    if (!first && ::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      std::cerr << "tcmu-simdrive: poll: " << std::strerror(errno) << "\n";
      return 1;
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
      Device& device = devices[i];
      if (!first && (polls[i].revents & POLLIN) == 0) continue;
      std::uint32_t events = 0;
      if (!first && ::read(device.fd, &events, sizeof events) < 0 && errno != EINTR) {
        std::cerr << "tcmu-simdrive: " << device.path << ": read: " << std::strerror(errno) << "\n";
        return 1;
      }
      if (device.ring->stalled()) continue;
      try {
        const std::size_t consumed = device.ring->Serve(
            [&](const tcmu::RingCommand& command) { return Answer(*simulator, *device.drive, command); });
        if (consumed != 0) {
          const std::uint32_t kick = 0;
          if (::write(device.fd, &kick, sizeof kick) < 0) {
            std::cerr << "tcmu-simdrive: " << device.path << ": write: " << std::strerror(errno) << "\n";
          }
        }
      } catch (const std::exception& e) {
        std::cerr << "tcmu-simdrive: " << device.path << ": " << e.what() << "\n";
        return 1;
      }
    }
    first = false;
  }
  return 0;
}
