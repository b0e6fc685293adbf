/* The messages between the remote simulated-drive library (remote_proxy.c, C) and
 * simdrive-server (server_main.cpp, C++) over a local stream socket, in the machine's own byte
 * order. One request, one reply, in turn:
 *
 *   request: struct simremote_request, then block_size bytes of the request block, then
 *            data_size bytes of the caller's data buffer
 *   reply:   struct simremote_reply, then block_size bytes of the request block as the
 *            simulator left it, then data_size bytes of the data buffer (0 when the simulator
 *            left the buffer as it was, else the whole buffer)
 *
 * The block sizes and offsets below are those of drive/aspi_srb.h (the server checks them
 * against it at compile time). */
#ifndef DISCPROG_SIM_REMOTE_PROTOCOL_H
#define DISCPROG_SIM_REMOTE_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#define SIMREMOTE_OP_SUPPORT_INFO 1u /* GetASPI32SupportInfo: no block, no data */
#define SIMREMOTE_OP_SEND 2u         /* SendASPI32Command; block_size 0 for a null block */

#define SIMREMOTE_FLAG_BUFFER 1u /* the caller's SRB_BufPointer is not null */

/* The most a request block and a transfer may hold: the updater's data buffer and the maximum
 * transfer the simulated adapters report. */
#define SIMREMOTE_MAX_BLOCK 256u
#define SIMREMOTE_MAX_DATA 0x10000u

/* The descriptor the server reads and writes unless told otherwise. */
#define SIMREMOTE_SERVER_FD 3

struct simremote_request {
  uint32_t op;
  uint32_t block_size;
  uint32_t data_size;
  uint32_t flags;
};

struct simremote_reply {
  uint32_t result; /* what the entry point returns */
  uint32_t block_size;
  uint32_t data_size;
  uint32_t reserved;
};

/* drive/aspi_srb.h, packed. */
#define SIMREMOTE_SC_HA_INQUIRY 0x00u
#define SIMREMOTE_SC_GET_DEV_TYPE 0x01u
#define SIMREMOTE_SC_EXEC_SCSI_CMD 0x02u
#define SIMREMOTE_SC_GETSET_TIMEOUTS 0x08u
#define SIMREMOTE_SRB_HEADER_SIZE 8u
#define SIMREMOTE_SRB_HA_INQUIRY_SIZE 60u
#define SIMREMOTE_SRB_GDEV_SIZE 12u
#define SIMREMOTE_SRB_EXEC_SIZE (68u + 3u * sizeof(void*))
#define SIMREMOTE_SRB_TIMEOUTS_SIZE 14u
#define SIMREMOTE_SRB_FLAGS_OFFSET 3u
#define SIMREMOTE_EXEC_BUFLEN_OFFSET 12u
#define SIMREMOTE_EXEC_BUFPOINTER_OFFSET 16u
#define SIMREMOTE_EXEC_POSTPROC_OFFSET (20u + sizeof(void*))

/* How many bytes of a request block the simulator reads and writes, by SRB_Cmd: an unknown
 * command only gets its SRB_Status. */
static inline size_t simremote_block_size(uint8_t command) {
  switch (command) {
    case SIMREMOTE_SC_HA_INQUIRY: return SIMREMOTE_SRB_HA_INQUIRY_SIZE;
    case SIMREMOTE_SC_GET_DEV_TYPE: return SIMREMOTE_SRB_GDEV_SIZE;
    case SIMREMOTE_SC_EXEC_SCSI_CMD: return SIMREMOTE_SRB_EXEC_SIZE;
    case SIMREMOTE_SC_GETSET_TIMEOUTS: return SIMREMOTE_SRB_TIMEOUTS_SIZE;
    default: return SIMREMOTE_SRB_HEADER_SIZE;
  }
}

#endif
