// The program's entry logic: single instance, options, the exit-code log, the main window and
// its message loop, and the exit code.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "package/package.h"
#include "package/package_info.h"
#include "ui/application.h"
#include "ui/host.h"
#include "ui/main_view.h"
#include "ui/shell_state.h"

namespace discprog {

inline constexpr char kApplicationTitle[] = "NVK Romwrite";
inline constexpr char kUsageText[] =
    " Usage: Discprog.exe [/s] [...] [...]\n"
    " /s: Auto Flash in Silent mode for not showing dialog box and no reboot.\n"
    " /y: Force always flash older firmware on a device.\n"
    " /lfo: Make log file for record the Error Level in c:\\zq\\bin\\logs\\kxoExitCode.txt.\n"
    " /stayclosed: Tray not open and return Error Level=259.\n";
inline constexpr char kOutfileName[] = "outfile";

// Lower-cases bytes as the Windows ANSI code page does (Latin-1 letters included).
std::string AnsiLowerCase(std::string_view text);

class Shell {
 public:
  using FormFactory = std::function<std::unique_ptr<MainForm>(ShellState&)>;

  Shell(Host& host, Application& app, const PackageInfo& info) : host_(host), app_(app), info_(info) {}

  // args[0] is the program's own path. Returns the process exit code.
  int Run(std::span<const std::string> args, const FormFactory& createForm);

  const ShellState& state() const { return state_; }

  // The package that the run's report describes.
  void SetPackage(const Package& package) { package_ = &package; }

  // Where the shell says what the user must know beyond the window: a log directory that cannot
  // be made, a run stopped by a termination request. Standard error unless told otherwise; each
  // call is one line without its line end.
  using Diagnostics = std::function<void(const std::string& line)>;
  void SetDiagnostics(Diagnostics diagnostics) { diagnostics_ = std::move(diagnostics); }

 private:
  // Whether the options (args[0] is the program) or the package's defaults hide the window.
  bool HiddenRun(std::span<const std::string> args) const;
  void OpenLog(const std::string& path);
  void Say(const std::string& text);
  int Finish();
  // The closing lines of a silent run or a dry run, and the report file.
  void Conclude();
  // The report file as the record stands; a refusal is said once.
  void WriteReport();

  Host& host_;
  Application& app_;
  const PackageInfo& info_;
  const Package* package_ = nullptr;
  ShellState state_;
  std::string reportPath_;
  std::string reportRefused_;  // why the last write of the report was refused
  bool pastOptions_ = false;
  std::unique_ptr<TextLog> logFile_;
  std::vector<std::unique_ptr<TextLog>> replacedLogs_;  // stay open and empty until the end
  Diagnostics diagnostics_;
};

}  // namespace discprog
