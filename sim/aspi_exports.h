// The two entry points of the simulated ASPI library (cdecl, undecorated names).
#pragma once

#include <cstdint>

extern "C" {
// Starts a new session: reads the drive description again, gives every drive its described
// state, and starts the trace and the drive files afresh. Bits 0-7: the adapter count; bits
// 8-15: the status.
std::uint32_t GetASPI32SupportInfo();
// Carries out one request block. A SCSI request returns SS_PENDING with its outcome already in
// SRB_Status.
std::uint32_t SendASPI32Command(void* srb);
}
