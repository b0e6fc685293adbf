#include "sim/aspi_exports.h"

#include <exception>
#include <iostream>
#include <memory>
#include <mutex>

#include "drive/aspi_srb.h"
#include "sim/aspi_sim.h"
#include "sim/environment.h"

namespace {

using discprog::sim::AspiSimulator;

std::mutex sessionMutex;
std::unique_ptr<AspiSimulator> session;

std::unique_ptr<AspiSimulator> NewSession() {
  using namespace discprog::sim;
  return StartSession(DescriptionPath(EnvironmentValue(kDescriptionVariable)));
}

}  // namespace

extern "C" std::uint32_t GetASPI32SupportInfo() {
  try {
    const std::lock_guard lock(sessionMutex);
    session.reset();  // closes the previous session's files before they are started afresh
    session = NewSession();
    return session->SupportInfo();
  } catch (const std::exception& e) {
    std::cerr << "simdrive: " << e.what() << "\n";
  }
  return std::uint32_t{discprog::sim::kStatusFailedInit} << 8;
}

extern "C" std::uint32_t SendASPI32Command(void* srb) {
  try {
    const std::lock_guard lock(sessionMutex);
    if (!session) session = NewSession();
    return session->Send(srb);
  } catch (const std::exception& e) {
    std::cerr << "simdrive: " << e.what() << "\n";
  }
  // Never leave a polled request pending.
  if (srb != nullptr) static_cast<discprog::aspi::SRB_Header*>(srb)->SRB_Status = discprog::aspi::SS_ERR;
  return discprog::aspi::SS_ERR;
}
