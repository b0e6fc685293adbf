#pragma once

#include <string_view>

#include "ui/host.h"

namespace discprog {

class LinuxHost final : public Host {
 public:
  bool RaiseRunningCopy(std::string_view title) override;
  bool DirectoryExists(const std::string& path) override;
  bool ForceDirectories(const std::string& path) override;
  std::unique_ptr<TextLog> CreateTextLog(const std::string& path) override;
  std::string FixedLogDirectory() const override;
  std::string FixedLogPath() const override;
  void Sleep(std::uint32_t milliseconds) override;
  std::uint64_t NowMilliseconds() override;
  void DeleteLibraryInCurrentDirectory() override;
  void RestartSystem() override;
  void WatchStopRequests(StopRequest& stop) override;
  void Report(std::string_view caption, std::string_view text) override;
};

}  // namespace discprog
