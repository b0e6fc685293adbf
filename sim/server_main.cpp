// simdrive-server: the simulated drives in a process of their own, for the remote library
// (remote_proxy.c). Serves the ASPI calls that arrive on a socket (descriptor 3, or the one
// given with --fd N) until the socket closes; finds the description as the library does, from
// the current directory and the environment it was started with.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "drive/aspi_srb.h"
#include "sim/aspi_sim.h"
#include "sim/environment.h"
#include "sim/remote_protocol.h"
#include "sim/session.h"

namespace {

namespace aspi = discprog::aspi;

static_assert(SIMREMOTE_SRB_HA_INQUIRY_SIZE == sizeof(aspi::SRB_HAInquiry));
static_assert(SIMREMOTE_SRB_GDEV_SIZE == sizeof(aspi::SRB_GDEVBlock));
static_assert(SIMREMOTE_SRB_EXEC_SIZE == sizeof(aspi::SRB_ExecSCSICmd));
static_assert(SIMREMOTE_SRB_TIMEOUTS_SIZE == sizeof(aspi::SRB_GetSetTimeouts));
static_assert(SIMREMOTE_SRB_HEADER_SIZE == sizeof(aspi::SRB_Header));
static_assert(SIMREMOTE_SRB_FLAGS_OFFSET == offsetof(aspi::SRB_Header, SRB_Flags));
static_assert(SIMREMOTE_EXEC_BUFLEN_OFFSET == offsetof(aspi::SRB_ExecSCSICmd, SRB_BufLen));
static_assert(SIMREMOTE_EXEC_BUFPOINTER_OFFSET == offsetof(aspi::SRB_ExecSCSICmd, SRB_BufPointer));
static_assert(SIMREMOTE_EXEC_POSTPROC_OFFSET == offsetof(aspi::SRB_ExecSCSICmd, SRB_PostProc));
static_assert(SIMREMOTE_MAX_BLOCK == aspi::kRequestBlockBytes);

// Whole reads and writes; false at the end of the stream or on an error.
bool ReadAll(int fd, void* data, std::size_t size, bool& nothingRead) {
  auto* p = static_cast<unsigned char*>(data);
  nothingRead = true;
  while (size > 0) {
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    nothingRead = false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, std::size_t size) {
  bool nothingRead = false;
  return ReadAll(fd, data, size, nothingRead);
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int Broken(const std::string& why) {
  std::cerr << "simdrive-server: " << why << "\n";
  return 1;
}

int Serve(int fd) {
  discprog::sim::Session session;
  // The request block lives here for the call; the simulator reads and writes at most its
  // command's layout, within kRequestBlockBytes.
  alignas(8) static unsigned char block[SIMREMOTE_MAX_BLOCK];
  static unsigned char data[SIMREMOTE_MAX_DATA];
  static unsigned char sent[SIMREMOTE_MAX_DATA];
  for (;;) {
    simremote_request request{};
    bool nothingRead = false;
    if (!ReadAll(fd, &request, sizeof request, nothingRead)) {
      return nothingRead ? 0 : Broken("the request was cut off");
    }
    simremote_reply reply{};
    if (request.op == SIMREMOTE_OP_SUPPORT_INFO) {
      if (request.block_size != 0 || request.data_size != 0) return Broken("a support request with data");
      reply.result = session.SupportInfo();
      if (!WriteAll(fd, &reply, sizeof reply)) return Broken("the reply could not be sent");
      continue;
    }
    if (request.op != SIMREMOTE_OP_SEND) return Broken("unknown request " + std::to_string(request.op));
    if (request.block_size == 0) {
      if (request.data_size != 0) return Broken("data without a request block");
      reply.result = session.Send(nullptr);
      if (!WriteAll(fd, &reply, sizeof reply)) return Broken("the reply could not be sent");
      continue;
    }
    // The block's size follows from its first byte; the data from the block's length field.
    if (request.block_size > SIMREMOTE_MAX_BLOCK || !ReadAll(fd, block, 1) ||
        request.block_size != simremote_block_size(block[0]) ||
        !ReadAll(fd, block + 1, request.block_size - 1)) {
      return Broken("a request block of the wrong size");
    }
    const bool exec = block[0] == SIMREMOTE_SC_EXEC_SCSI_CMD;
    const bool hasBuffer = (request.flags & SIMREMOTE_FLAG_BUFFER) != 0;
    if (exec) {
      auto* srb = reinterpret_cast<aspi::SRB_ExecSCSICmd*>(block);
      if (hasBuffer ? request.data_size != srb->SRB_BufLen || request.data_size > SIMREMOTE_MAX_DATA
                    : request.data_size != 0) {
        return Broken("data that do not fit the request block");
      }
      if (!ReadAll(fd, data, request.data_size)) return Broken("the data were cut off");
      std::memcpy(sent, data, request.data_size);
      srb->SRB_BufPointer = hasBuffer ? data : nullptr;
      srb->SRB_PostProc = nullptr;
    } else if (request.data_size != 0 || hasBuffer) {
      return Broken("data with a request that carries none");
    }
    reply.result = session.Send(block);
    reply.block_size = request.block_size;
    // The buffer goes back only when the drive wrote into it.
    if (exec && hasBuffer && std::memcmp(sent, data, request.data_size) != 0) reply.data_size = request.data_size;
    if (!WriteAll(fd, &reply, sizeof reply) || !WriteAll(fd, block, reply.block_size) ||
        !WriteAll(fd, data, reply.data_size)) {
      return Broken("the reply could not be sent");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int fd = SIMREMOTE_SERVER_FD;
  if (argc == 3 && std::string(argv[1]) == "--fd") {
    char* end = nullptr;
    const long value = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || value < 0 || value > 1 << 20) return Broken("--fd takes a descriptor number");
    fd = static_cast<int>(value);
  } else if (argc != 1) {
    std::cerr << "usage: simdrive-server [--fd N]   (serves the remote simulated-drive library)\n";
    return 2;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) {
    return Broken("descriptor " + std::to_string(fd) + " is not a socket (the remote wnaspi32.so starts this program)");
  }
  // The program that started this server is the one the drives serve.
  discprog::sim::StopRequestsGoToParent();
  return Serve(fd);
}
