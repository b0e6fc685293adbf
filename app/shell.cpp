#include "app/shell.h"

#include <cstdio>

namespace discprog {
namespace {

constexpr char kReportOption[] = "/report:";

}  // namespace

std::string AnsiLowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    const auto b = static_cast<unsigned char>(c);
    unsigned char to = b;
    if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7)) {
      to = static_cast<unsigned char>(b + 0x20);
    } else if (b == 0x8A || b == 0x8C || b == 0x8E) {  // S, OE, Z with caron/ligature
      to = static_cast<unsigned char>(b + 0x10);
    } else if (b == 0x9F) {  // Y with diaeresis
      to = 0xFF;
    }
    c = static_cast<char>(to);
  }
  return lower;
}

void Shell::Say(const std::string& text) {
  if (diagnostics_) {
    diagnostics_(text);
    return;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void Shell::OpenLog(const std::string& path) {
  if (logFile_) replacedLogs_.push_back(std::move(logFile_));
  logFile_ = host_.CreateTextLog(path);  // a log that cannot be opened: the host says why
}

void Shell::Conclude() {
  RunRecord& record = state_.record;
  record.ended = UtcTimestamp();
  record.exitCode = state_.ErrorLevel;
  if (state_.checkOnly) {
    for (const std::string& line : BeforeWriteLines(record)) host_.PrintLine(line);
    for (const DriveRecord& drive : record.drives) {
      for (const std::string& line : PlanLines(drive, record.package.family)) host_.PrintLine(line);
    }
  } else if (state_.silentMode) {
    for (const DriveRecord& drive : record.drives) {
      if (drive.compatible) host_.PrintLine(DriveLine(drive));
    }
  }
  WriteReport();
}

void Shell::WriteReport() {
  if (reportPath_.empty()) return;
  std::string why;
  if (host_.WriteFileWhole(reportPath_, RunRecordJson(state_.record), why)) {
    reportRefused_.clear();
  } else if (why != reportRefused_) {  // a refusal at the start is not said again at the end
    Say("The report is not written to " + reportPath_ + ": " + why + ".");
    reportRefused_ = why;
  }
}

int Shell::Finish() {
  if (pastOptions_) Conclude();
  if (logFile_) {
    logFile_->WriteExitCode(state_.ErrorLevel);
    logFile_.reset();
  }
  return state_.ErrorLevel;
}

bool Shell::HiddenRun(std::span<const std::string> args) const {
  if (info_.defaultHidden || info_.defaultSilent) return true;
  for (std::size_t k = 1; k < args.size(); ++k) {
    const std::string option = AnsiLowerCase(args[k]);
    for (const char* hidden : {"/s", "/au", "/sm", "/y", "/stayclosed", "/check"}) {
      if (option == hidden) return true;
    }
  }
  return false;
}

int Shell::Run(std::span<const std::string> args, const FormFactory& createForm) {
  if (host_.RaiseRunningCopy(kApplicationTitle)) {
    // By hand the running copy's window comes to the front and this one goes. A hidden run was
    // started by a script or a deployment tool, which must not read "done": it ends with the
    // code that those tools retry.
    if (!HiddenRun(args)) return 0;
    state_.ErrorLevel = kExitAnotherRun;
    Say("Another copy of this updater is running: this run changes nothing and ends with exit code " +
        std::to_string(kExitAnotherRun) + "; run it again when the other copy has ended.");
    return state_.ErrorLevel;
  }
  // From here on a termination request is a request: the run ends at the next point where no
  // drive's write sequence is cut, with its exit code written.
  host_.WatchStopRequests(state_.stop);

  // The window outlives the handler below: its timers may still call into it while the
  // exception box is up.
  std::unique_ptr<MainForm> form;
  try {
    app_.Initialize();
    state_.silentMode = info_.defaultSilent;
    state_.logToFixedPath = info_.defaultFixedLog;
    state_.hideMainForm = info_.defaultHidden;

    for (const std::string& arg : args) {
      const std::string option = AnsiLowerCase(arg);
#if !defined(_WIN32)
      const bool help = option == "/?" || option == "-h" || option == "--help";
#else
      const bool help = option == "/?";
#endif
      if (help) {
        app_.MessageBox(kUsageText, "", BoxButtons::Ok, BoxIcon::None);
        return state_.ErrorLevel;
      }
      if (option == "/stayclosed") {
        state_.hideMainForm = 1;
      } else if (option == "/au" || option == "/s") {
        state_.silentMode = 1;
        state_.hideMainForm = 1;
      } else if (option == "/sm") {
        state_.silentMode = 1;
        state_.hideMainForm = 1;
      } else if (option == "/lfo") {
        OpenLog(kOutfileName);
      } else if (option == "/y") {
        state_.hideMainForm = 1;
        state_.forceYes = 1;
      } else if (option == "/check") {
        state_.checkOnly = 1;
        state_.silentMode = 1;
        state_.hideMainForm = 1;
      } else if (option.starts_with(kReportOption)) {
        reportPath_ = arg.substr(std::size(kReportOption) - 1);
        if (reportPath_.empty()) Say("/report: names no file: no report is written.");
      }
    }
    RunRecord& record = state_.record;
    record.started = UtcTimestamp();
    record.host = host_.HostName();
    if (!args.empty()) record.arguments.assign(args.begin() + 1, args.end());
    record.run = state_.checkOnly      ? "check"
                 : state_.silentMode   ? "silent"
                 : state_.hideMainForm ? "hidden"
                                       : "window";
    record.package = package_ ? DescribePackage(*package_) : DescribePackageInfo(info_);
    pastOptions_ = true;
    // The report is there from the start, without an end or an exit code (null): a reader that
    // finds it so knows that this run began and did not end. The end replaces it.
    WriteReport();

    if (state_.hideMainForm) app_.SetShowMainForm(false);
    if (state_.logToFixedPath) {
      const std::string directory = host_.FixedLogDirectory();
      if (!host_.DirectoryExists(directory) && !host_.ForceDirectories(directory)) {
        // Nothing was done, and a deployment tool must not read that as done.
        state_.ErrorLevel = kExitTransferFailed;
        Say("The directory of the exit-code log, " + directory +
            ", cannot be made: nothing was updated; exit code " + std::to_string(state_.ErrorLevel) + ".");
        return Finish();
      }
      OpenLog(host_.FixedLogPath());
    }
    app_.SetTitle(kApplicationTitle);

    form = createForm(state_);
    app_.SetMainForm(*form);
    if (state_.hideMainForm && !app_.Terminated()) form->RunHidden();
    app_.Run();
  } catch (const std::exception& error) {
    // Whatever the run had reached, it did not end as planned: nobody may read it as done.
    state_.ErrorLevel = kExitTransferFailed;
    const std::string text = std::string("The run ended on an error: ") + error.what();
    state_.record.messages.push_back({"", text, "OK"});
    Say(text + "; exit code " + std::to_string(state_.ErrorLevel) + ".");
    // A silent run shows no box: nobody is there to close it.
    if (!state_.silentMode) app_.ShowException(error);
  }

  if (state_.stop.Raised()) {
    Say("The run was stopped by a termination request; it ends with exit code " +
        std::to_string(state_.ErrorLevel) + ".");
  }
  return Finish();
}

}  // namespace discprog
