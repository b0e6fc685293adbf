/*
 * Owns at most one AspiSimulator, built from the description found through the environment and set
 * to forward stop requests. SupportInfo always replaces it, Send builds one only when none exists,
 * and an exception from either is printed and turned into a failure result.
 */
#include "sim/session.h"

#include <exception>
#include <iostream>

#include "drive/aspi_srb.h"
#include "sim/environment.h"

namespace discprog::sim {
namespace {

std::unique_ptr<AspiSimulator> NewSimulator() {
  auto simulator = StartSession(DescriptionPath(EnvironmentValue(kDescriptionVariable)));
  simulator->OnStopRequest(RequestHostStop);
  return simulator;
}

}  // namespace

std::uint32_t Session::SupportInfo() {
  try {
    simulator_.reset();  // closes the previous session's files before they are started afresh
    simulator_ = NewSimulator();
    return simulator_->SupportInfo();
  } catch (const std::exception& e) {
    std::cerr << "simdrive: " << e.what() << "\n";
  }
  // The failure status goes in the second byte, which leaves the low byte, the adapter count, at
  // zero.
  return std::uint32_t{kStatusFailedInit} << 8;
}

std::uint32_t Session::Send(void* srb) {
  try {
    if (!simulator_) simulator_ = NewSimulator();
    return simulator_->Send(srb);
  } catch (const std::exception& e) {
    std::cerr << "simdrive: " << e.what() << "\n";
  }
  if (srb != nullptr) static_cast<aspi::SRB_Header*>(srb)->SRB_Status = aspi::SS_ERR;
  return aspi::SS_ERR;
}

}  // namespace discprog::sim
