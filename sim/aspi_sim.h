// The ASPI side of the simulator: host adapters, device types, time-outs and the execution of
// SCSI requests on the simulated drives, with every request traced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/description.h"
#include "sim/drive_model.h"
#include "sim/recorder.h"

namespace discprog::sim {

// The description file looked for in the current directory, and the variable that names
// another file (or a directory holding simdrives.json).
inline constexpr char kDescriptionFileName[] = "simdrives.json";
inline constexpr char kDescriptionVariable[] = "DISCPROG_SIMDRIVES";

// ASPI values beyond the ones the updater uses.
inline constexpr std::uint8_t kStatusInvalidSrb = 0xE0;
inline constexpr std::uint8_t kStatusFailedInit = 0xE4;
inline constexpr std::uint8_t kStatusNoAdapters = 0xE8;
inline constexpr std::uint8_t kHostStatusSelectionTimeout = 0x11;
inline constexpr std::uint8_t kTargetStatusCheckCondition = 0x02;

class AspiSimulator {
 public:
  // A simulator of the described drives; with recordFiles its files go to the description's
  // output directory.
  AspiSimulator(Description description, bool recordFiles);
  // A simulator without adapters whose initialisation failed (GetASPI32SupportInfo reports it).
  static std::unique_ptr<AspiSimulator> Failed();

  std::uint32_t SupportInfo();
  std::uint32_t Send(void* srb);
  // Called when a drive asks the program to stop (stopAtWriteBuffer), after the request is
  // traced and before it is answered; none: the request is only traced.
  void OnStopRequest(std::function<void()> hook) { stopHook_ = std::move(hook); }

  const std::vector<DriveModel>& drives() const { return drives_; }

 private:
  AspiSimulator() = default;
  DriveModel* FindDrive(std::uint8_t adapter, std::uint8_t target);
  std::uint32_t HostAdapterInquiry(void* srb);
  std::uint32_t GetDeviceType(void* srb);
  std::uint32_t Execute(void* srb);
  std::uint32_t Timeouts(void* srb);
  void Trace(const std::string& line);

  Description description_;
  bool failed_ = false;
  std::vector<DriveModel> drives_;
  std::unique_ptr<Recorder> recorder_;
  std::uint32_t sequence_ = 0;
  std::function<void()> stopHook_;
};

// Where the description is: the variable's value when set and not empty (a directory stands
// for the simdrives.json in it), else simdrives.json in the current directory.
std::filesystem::path DescriptionPath(const std::optional<std::string>& variable);

// Starts a session from the description at path: a simulator of its drives, or, when the
// file is missing or wrong, one without adapters (the reason goes to standard error).
std::unique_ptr<AspiSimulator> StartSession(const std::filesystem::path& path);

}  // namespace discprog::sim
