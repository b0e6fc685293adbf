/*
 * Exposes the two ASPI entry points over one shared simulator session, and a mutex makes calls
 * from several threads run one at a time.
 */
#include "sim/aspi_exports.h"

#include <mutex>

#include "sim/session.h"

namespace {

std::mutex sessionMutex;
discprog::sim::Session session;

}  // namespace

extern "C" std::uint32_t GetASPI32SupportInfo() {
  const std::lock_guard lock(sessionMutex);
  return session.SupportInfo();
}

extern "C" std::uint32_t SendASPI32Command(void* srb) {
  const std::lock_guard lock(sessionMutex);
  return session.Send(srb);
}
