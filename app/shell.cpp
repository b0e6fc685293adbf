#include "app/shell.h"

#include <cstdio>

namespace discprog {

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

int Shell::Finish() {
  if (logFile_) {
    logFile_->WriteExitCode(state_.ErrorLevel);
    logFile_.reset();
  }
  return state_.ErrorLevel;
}

int Shell::Run(std::span<const std::string> args, const FormFactory& createForm) {
  if (host_.RaiseRunningCopy(kApplicationTitle)) return 0;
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
      if (option == "/?") {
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
      }
    }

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
    app_.ShowException(error);
  }

  if (state_.stop.Raised()) {
    Say("The run was stopped by a termination request; it ends with exit code " +
        std::to_string(state_.ErrorLevel) + ".");
  }
  return Finish();
}

}  // namespace discprog
