// The session behind the two ASPI entry points, shared by the in-process library and
// simdrive-server: GetASPI32SupportInfo starts a new one from the description, a request before
// any starts one, and a failure is reported on standard error instead of escaping.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/aspi_sim.h"

namespace discprog::sim {

class Session {
 public:
  // Starts afresh (closing the previous session's files first); the adapter count and status.
  std::uint32_t SupportInfo();
  // Carries out one request block; a failure leaves no polled request pending.
  std::uint32_t Send(void* srb);

 private:
  std::unique_ptr<AspiSimulator> simulator_;
};

}  // namespace discprog::sim
