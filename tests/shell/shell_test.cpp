// The entry logic: single instance, options, exit-code logs and exit code.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/shell.h"
#include "package/package_info.h"
#include "tests/fakes.h"

#include <nlohmann/json.hpp>

namespace discprog {
namespace {

using testing::FakeApplication;
using testing::FakeHost;

// Name under which the fake host records the file that /lfo creates; the tests look it up in
// files.creations and files.content.
constexpr char kOutfile[] = "outfile";
// Path the exit code goes to when the package sets defaultFixedLog; its directory is the one the
// tests expect in forcedDirectories.
constexpr char kFixedLog[] = "c:\\zq\\bin\\logs\\kxoExitCode.txt";

// A main window that only records how it was used.
class StubForm final : public MainForm {
 public:
  // All three arguments are optional: a null pointer means the test does not watch that event, and
  // throwHidden makes RunHidden throw after it has counted the call.
  explicit StubForm(int* hiddenRuns = nullptr, bool* destroyed = nullptr, bool throwHidden = false)
      : hiddenRuns_(hiddenRuns), destroyed_(destroyed), throwHidden_(throwHidden) {}
  // The flag set here lets TheWindowOutlivesTheExceptionBox tell whether the window still existed
  // while the exception box was up.
  ~StubForm() override {
    if (destroyed_) *destroyed_ = true;
  }
  // The event handlers do nothing because the shell tests never call them.
  void cbDrvChange(int) override {}
  void bbFlashClick() override {}
  void btnExitClick() override {}
  void FormClose() override {}
  void eUpdateClick() override {}
  void Timer1Timer() override {}
  void Timer2Timer() override {}
  void Timer3Timer() override {}
  const FormState& State() const override { return state_; }
  // The call is counted before the throw, so a run whose hidden work fails still shows up in
  // hiddenRuns.
  void RunHidden() override {
    if (hiddenRuns_) ++*hiddenRuns_;
    if (throwHidden_) throw std::runtime_error("update failed");
  }

 private:
  int* hiddenRuns_;
  bool* destroyed_;
  bool throwHidden_;
  FormState state_;
};

// Bundles the fakes and the settings that the window factory reads, runs one Shell through Start
// and keeps what that run left behind.
struct ShellRun {
  FakeHost host;
  FakeApplication app;
  PackageInfo info = ShippedPackageInfo();
  int formsCreated = 0;
  int hiddenRuns = 0;
  // The factory copies this into the shell state's ErrorLevel, which is how a test picks the code
  // a normal run ends with.
  std::int32_t errorLevelSetByWindow = 0;
  // When set, the factory throws before it writes ErrorLevel or the drives, so no window is made.
  bool constructorThrows = false;
  // What the window leaves in the run's record.
  std::vector<DriveRecord> drives;
  // Copied from the shell after Run returns, because the Shell itself lives only inside Start.
  ShellState state;
  int exitCode = -1;
  // Address of the stop request in the shell's state as the factory saw it; tests only compare it
  // with host.watchedStop.
  StopRequest* stopSeenByWindow = nullptr;
  std::string said;  // what the shell said on its standard error, a line end after each line

  std::string Said() const { return said; }

  // Run receives argument zero too and tests it like any option, so Start puts a program path in
  // front that matches no option and cannot change the flags.
  int Start(std::vector<std::string> args) {
    args.insert(args.begin(), "C:\\tools\\Discprog.exe");
    Shell shell(host, app, info);
    // Each diagnostic line gets a newline, which is why the expected Said texts end in "\n".
    shell.SetDiagnostics([this](const std::string& line) { said += line + "\n"; });
    // The factory counts the call and records the stop request before it may throw, so both are
    // visible even for a run whose window fails.
    exitCode = shell.Run(args, [&](ShellState& s) -> std::unique_ptr<MainForm> {
      ++formsCreated;
      stopSeenByWindow = &s.stop;
      if (constructorThrows) throw std::runtime_error("constructor failed");
      s.ErrorLevel = errorLevelSetByWindow;
      s.record.drives = drives;
      return std::make_unique<StubForm>(&hiddenRuns);
    });
    // The state is copied before the shell goes out of scope at the end of Start.
    state = shell.state();
    return exitCode;
  }
};

// args leaves out argument zero; silent and hidden are the values expected in silentMode and
// hideMainForm.
struct OptionCase {
  std::vector<std::string> args;
  int silent;
  int hidden;
};

class OptionFlags : public ::testing::TestWithParam<OptionCase> {};

// A visible window is expected exactly when hidden is 0, and every case makes one window and runs
// the loop once; a hidden run also calls RunHidden once.
TEST_P(OptionFlags, SetTheFlagsTheOptionNames) {
  const OptionCase& c = GetParam();
  ShellRun run;
  EXPECT_EQ(run.Start(c.args), 0);
  EXPECT_EQ(run.state.silentMode, c.silent);
  EXPECT_EQ(run.state.hideMainForm, c.hidden);
  EXPECT_EQ(run.app.showMainForm, c.hidden == 0);
  EXPECT_EQ(run.formsCreated, 1);
  EXPECT_EQ(run.app.runCalls, 1);
  EXPECT_EQ(run.hiddenRuns, c.hidden);
  EXPECT_EQ(run.app.title, "NVK Romwrite");
}

// /au, /s and /sm set both flags, /stayclosed and /y only hide the window, and /lfo sets neither;
// "/s1", "/s " and "-s" set nothing, because only a whole argument matches, and the last case
// shows that flags from two options add up.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionFlags,
    ::testing::Values(OptionCase{{}, 0, 0}, OptionCase{{"/stayclosed"}, 0, 1},
                      OptionCase{{"/au"}, 1, 1}, OptionCase{{"/s"}, 1, 1}, OptionCase{{"/sm"}, 1, 1},
                      OptionCase{{"/y"}, 0, 1}, OptionCase{{"/lfo"}, 0, 0},
                      // whole-argument, case-insensitive
                      OptionCase{{"/S"}, 1, 1}, OptionCase{{"/Au"}, 1, 1}, OptionCase{{"/StayClosed"}, 0, 1},
                      OptionCase{{"/Y"}, 0, 1},
                      // no prefix or partial matching, no other spelling
                      OptionCase{{"/s1"}, 0, 0}, OptionCase{{"-s"}, 0, 0}, OptionCase{{"/silent"}, 0, 0},
                      OptionCase{{"s"}, 0, 0}, OptionCase{{"/s "}, 0, 0}, OptionCase{{""}, 0, 0},
                      OptionCase{{"/y", "/sm"}, 1, 1}));

// Shell is used directly here, so "/S" is the only element, sits at index zero and still sets both
// flags.
TEST(Shell, ArgumentZeroGoesThroughTheSameTests) {
  ShellRun run;
  Shell shell(run.host, run.app, run.info);
  const std::vector<std::string> args{"/S"};
  shell.Run(args, [](ShellState&) { return std::make_unique<StubForm>(); });
  EXPECT_EQ(shell.state().silentMode, 1);
  EXPECT_EQ(shell.state().hideMainForm, 1);
}

TEST(Shell, DefaultsComeFromThePackageInformation) {
  ShellRun run;
  run.info.defaultSilent = 7;  // any non-zero byte switches the flag on
  run.info.defaultHidden = 1;
  run.Start({});
  EXPECT_NE(run.state.silentMode, 0);
  EXPECT_NE(run.state.hideMainForm, 0);
  EXPECT_FALSE(run.app.showMainForm);
}

// "/?" comes first, so the shell shows the usage box and returns 0 before it reads /lfo or /s; no
// window is made and the loop never runs.
TEST(Shell, UsageBoxEndsAtOnceWithoutWindowOrLog) {
  ShellRun run;
  EXPECT_EQ(run.Start({"/?", "/lfo", "/s"}), 0);
  ASSERT_EQ(run.app.boxes.size(), 1u);
  const auto& box = run.app.boxes[0];
  EXPECT_EQ(box.text,
            " Usage: Discprog.exe [/s] [...] [...]\n"
            " /s: Auto Flash in Silent mode for not showing dialog box and no reboot.\n"
            " /y: Force always flash older firmware on a device.\n"
            " /lfo: Make log file for record the Error Level in c:\\zq\\bin\\logs\\kxoExitCode.txt.\n"
            " /stayclosed: Tray not open and return Error Level=259.\n");
  EXPECT_EQ(box.caption, "");
  EXPECT_EQ(box.buttons, BoxButtons::Ok);
  EXPECT_EQ(box.icon, BoxIcon::None);
  EXPECT_EQ(run.formsCreated, 0);
  EXPECT_EQ(run.app.runCalls, 0);
  EXPECT_EQ(run.host.files.creations.count(kOutfile), 0u) << "options after /? are not looked at";
  EXPECT_EQ(run.state.silentMode, 0);
}

// Options are read left to right: /LFO creates the outfile at once, and the usage box then ends
// the run before any exit code is written, so the file stays empty.
TEST(Shell, LogOptionBeforeUsageLeavesAnEmptyOutfile) {
  ShellRun run;
  EXPECT_EQ(run.Start({"/LFO", "/?"}), 0);
  EXPECT_EQ(run.host.files.creations[kOutfile], 1);
  EXPECT_EQ(run.host.files.content[kOutfile], "");
  EXPECT_EQ(run.formsCreated, 0);
}

// The line is the code, a space and a newline, e.g. "3010 \n".
TEST(Shell, OutfileReceivesTheExitCodeLine) {
  ShellRun run;
  run.errorLevelSetByWindow = 3010;
  EXPECT_EQ(run.Start({"/lfo"}), 3010);
  EXPECT_EQ(run.host.files.content[kOutfile], "3010 \n");
  EXPECT_TRUE(run.app.showMainForm) << "/lfo alone keeps the window visible";
}

// Each /lfo creates the file again, so creations reaches 2, yet the content holds a single line
// because the code is written once when the run ends.
TEST(Shell, LogOptionTwiceCreatesTheFileTwiceAndWritesOnce) {
  ShellRun run;
  run.errorLevelSetByWindow = 5;
  EXPECT_EQ(run.Start({"/lfo", "/lfo"}), 5);
  EXPECT_EQ(run.host.files.creations[kOutfile], 2);
  EXPECT_EQ(run.host.files.content[kOutfile], "5 \n");
}

// With defaultFixedLog the code goes to kFixedLog instead of the outfile; the fake host had no log
// directory, so the shell had to create it.
TEST(Shell, FixedLogReplacesOutfile) {
  ShellRun run;
  run.info.defaultFixedLog = 1;
  run.Start({"/lfo"});
  EXPECT_EQ(run.host.forcedDirectories, std::vector<std::string>{"c:\\zq\\bin\\logs"});
  EXPECT_EQ(run.host.files.content[kFixedLog], "0 \n");
  EXPECT_EQ(run.host.files.creations[kOutfile], 1);
  EXPECT_EQ(run.host.files.content[kOutfile], "") << "the replaced stream stays empty";
}

// The fixed log is written even without /lfo, and a directory already in host.directories is not
// created again.
TEST(Shell, FixedLogInAnExistingDirectoryCreatesNoDirectory) {
  ShellRun run;
  run.info.defaultFixedLog = 1;
  run.host.directories.insert("c:\\zq\\bin\\logs");
  run.Start({});
  EXPECT_TRUE(run.host.forcedDirectories.empty());
  EXPECT_EQ(run.host.files.content[kFixedLog], "0 \n");
}

// The run ends before the window is made and before the title is set; the outfile opened by /lfo
// is still the log stream and receives "5 \n".
TEST(Shell, FixedLogDirectoryThatCannotBeMadeEndsTheRunWithFiveAndSaysWhy) {
  // Nothing was updated: a deployment tool must not read "done".
  ShellRun run;
  run.info.defaultFixedLog = 1;
  run.host.canCreateDirectories = false;
  EXPECT_EQ(run.Start({"/lfo"}), 5);
  EXPECT_EQ(run.formsCreated, 0);
  EXPECT_EQ(run.app.title, "");
  EXPECT_EQ(run.host.files.content[kOutfile], "5 \n") << "the open outfile still gets the code";
  const std::string said = run.Said();
  EXPECT_NE(said.find("c:\\zq\\bin\\logs"), std::string::npos) << said;
  EXPECT_NE(said.find("exit code 5"), std::string::npos) << said;
}

// A failed open of the fixed log leaves no stream at all, so the outfile gets nothing, yet the
// window is still made and the run ends with the window's code.
TEST(Shell, AFailedOpenLeavesNoLogAndTheRunGoesOn) {
  ShellRun run;
  run.info.defaultFixedLog = 1;
  run.host.files.failing.insert(kFixedLog);
  run.errorLevelSetByWindow = 5;
  EXPECT_EQ(run.Start({"/lfo"}), 5);
  EXPECT_EQ(run.formsCreated, 1);
  EXPECT_EQ(run.host.files.content[kOutfile], "") << "the failed open dropped the outfile stream too";
}

// A successful run with its logs open writes nothing to standard error.
TEST(Shell, ARunThatOpensItsLogsSaysNothing) {
  ShellRun run;
  run.info.defaultFixedLog = 1;
  run.errorLevelSetByWindow = 5;
  EXPECT_EQ(run.Start({"/lfo"}), 5);
  EXPECT_EQ(run.Said(), "");
}

// Three runs: the usage path, a silent window run and a second copy, each checking when the host
// starts watching for stop requests.
TEST(Shell, StopRequestsAreWatchedFromBeforeTheOptionsOn) {
  // The usage box is the first thing an option does: the watch is already there.
  ShellRun usage;
  usage.Start({"/?"});
  EXPECT_NE(usage.host.watchedStop, nullptr);
  // The window reads the same request that the host raises.
  ShellRun window;
  window.Start({"/s"});
  ASSERT_NE(window.host.watchedStop, nullptr);
  // Same address: the request the host raises is the very one the window reads through its state.
  EXPECT_EQ(window.host.watchedStop, window.stopSeenByWindow);
  // A second copy ends before: signals keep their usual effect there.
  ShellRun second;
  second.host.runningCopy = true;
  second.Start({});
  // A second copy returns before the watch is installed, so watchedStop stays null.
  EXPECT_EQ(second.host.watchedStop, nullptr);
}

// For each code, a stop is raised inside the loop; the run still ends with the window's ErrorLevel
// rather than a fixed value, writes it to the outfile and names it in the diagnostic.
TEST(Shell, AStoppedRunSaysSoAndWritesItsCodeToTheLog) {
  struct Case {
    std::int32_t errorLevel;
    const char* line;
  };
  for (const Case& c : {Case{5, "5 \n"}, Case{0, "0 \n"}, Case{3010, "3010 \n"}}) {
    ShellRun run;
    run.errorLevelSetByWindow = c.errorLevel;
    // onRun fires inside the fake application's loop, which is where a real signal would arrive.
    run.app.onRun = [&run] {  // a signal while the loop runs
      ASSERT_NE(run.host.watchedStop, nullptr);
      run.host.watchedStop->Raise();
    };
    EXPECT_EQ(run.Start({"/lfo"}), c.errorLevel);
    EXPECT_EQ(run.host.files.content[kOutfile], c.line);
    const std::string said = run.Said();
    EXPECT_NE(said.find("stopped by a termination request"), std::string::npos) << said;
    EXPECT_NE(said.find("exit code " + std::to_string(c.errorLevel)), std::string::npos) << said;
  }
}

// A second copy brings the first copy's window forward by its title and ends with 0; it shows no
// box for "/?", never initializes the application and creates no file for /lfo.
TEST(Shell, SecondCopyRaisesTheFirstAndReadsNoOption) {
  ShellRun run;
  run.host.runningCopy = true;
  EXPECT_EQ(run.Start({"/?", "/lfo"}), 0);
  EXPECT_EQ(run.host.raisedTitles, std::vector<std::string>{"NVK Romwrite"});
  EXPECT_TRUE(run.app.boxes.empty());
  EXPECT_EQ(run.app.initializeCalls, 0);
  EXPECT_TRUE(run.host.files.creations.empty());
  EXPECT_EQ(run.formsCreated, 0);
}

// The exception reaches the application's exception box, the loop never runs, and 5 goes both to
// the outfile and to standard error along with the message.
TEST(Shell, ExceptionInTheWindowIsShownAndEndsWithFive) {
  // A run that an error ended did not do its work: 5, whatever the run had set before.
  ShellRun run;
  run.constructorThrows = true;
  EXPECT_EQ(run.Start({"/lfo"}), 5);
  EXPECT_EQ(run.app.exceptions, std::vector<std::string>{"constructor failed"});
  EXPECT_EQ(run.app.runCalls, 0);
  EXPECT_EQ(run.host.files.content[kOutfile], "5 \n");
  EXPECT_NE(run.Said().find("constructor failed"), std::string::npos) << run.Said();
}

// Every argument list here hides the window, including /check and "/lfo" with "/S", and each makes
// a second copy end with 1618 and a message that names it.
TEST(Shell, AHiddenSecondCopyEndsWith1618AndSaysSo) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"/s"}, {"/AU"}, {"/sm"}, {"/y"},
                                              {"/stayclosed"}, {"/check"}, {"/lfo", "/S"}}) {
    ShellRun run;
    run.host.runningCopy = true;
    EXPECT_EQ(run.Start(args), 1618) << args.back();
    EXPECT_EQ(run.formsCreated, 0);
    EXPECT_TRUE(run.app.boxes.empty());
    EXPECT_NE(run.Said().find("Another copy of this updater is running"), std::string::npos) << run.Said();
    EXPECT_NE(run.Said().find("1618"), std::string::npos) << run.Said();
  }
  // A package whose default hides the window starts hidden with no option at all.
  ShellRun hiddenByDefault;
  hiddenByDefault.info.defaultHidden = 1;
  hiddenByDefault.host.runningCopy = true;
  EXPECT_EQ(hiddenByDefault.Start({}), 1618);
  // By hand the running copy's window comes to the front and this one ends quietly.
  ShellRun byHand;
  byHand.host.runningCopy = true;
  EXPECT_EQ(byHand.Start({"/lfo"}), 0);
  EXPECT_EQ(byHand.Said(), "");
}

// /stayclosed hides the window, so RunHidden runs and throws; onException records whether the
// window still existed while the box was shown.
TEST(Shell, TheWindowOutlivesTheExceptionBox) {
  // The box runs a message loop of its own, in which the window's timers still fire.
  ShellRun run;
  bool destroyed = false;
  bool aliveDuringBox = false;
  run.app.onException = [&] { aliveDuringBox = !destroyed; };
  Shell shell(run.host, run.app, run.info);
  const std::vector<std::string> args{"discprog", "/stayclosed", "/lfo"};
  const int code = shell.Run(args, [&](ShellState&) {
    return std::make_unique<StubForm>(nullptr, &destroyed, true);
  });
  EXPECT_EQ(run.app.exceptions, std::vector<std::string>{"update failed"});
  EXPECT_TRUE(aliveDuringBox);
  EXPECT_TRUE(destroyed) << "and it is gone when the shell returns";
  EXPECT_EQ(code, 5);
  EXPECT_EQ(run.host.files.content[kOutfile], "5 \n");
}

// Only a whole "/y" in either case sets forceYes; "/yes" does not match.
TEST(Shell, OnlyYForcesTheVersionQuestions) {
  for (const auto& [arg, forced] : {std::pair{"/y", 1}, std::pair{"/Y", 1}, std::pair{"/s", 0},
                                    std::pair{"/stayclosed", 0}, std::pair{"/yes", 0}}) {
    ShellRun run;
    run.Start({arg});
    EXPECT_EQ(run.state.forceYes, forced) << arg;
  }
}

// --- the report and the closing lines ---

using Json = nlohmann::json;

// Returns a null JSON value when the fake host holds no file at the path, so tests can check
// is_null; content that is not JSON makes Json::parse throw.
Json ReportAt(const ShellRun& run, const std::string& path) {
  const auto at = run.host.files.content.find(path);
  if (at == run.host.files.content.end()) return nullptr;
  return Json::parse(at->second);
}

// Vendor, product and revision are fixed, and the address comes from the index, e.g. 2 gives
// "/dev/sr2"; only an Updated drive gets revisionAfter "1.01".
DriveRecord Drive(int index, bool compatible, DriveOutcome outcome) {
  DriveRecord d;
  d.index = index;
  d.address = "/dev/sr" + std::to_string(index);
  d.vendor = "SIMDRIVE";
  d.product = "DVD-RW FKY485";
  d.revisionBefore = "1.00";
  d.compatible = compatible;
  d.outcome = outcome;
  if (outcome == DriveOutcome::Updated) d.revisionAfter = "1.01";
  return d;
}

// One case per run mode; "run" names the mode, and the option's name is matched case-insensitively
// while the path after the colon keeps its case.
TEST(ShellReport, WrittenAtTheEndOfEveryRunPastTheOptions) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* run;
  } cases[] = {
      {"window", {"/REPORT:C:\\Logs\\Run.json"}, 0, "window"},
      {"hidden", {"/stayclosed", "/report:C:\\Logs\\Run.json"}, 0, "hidden"},
      {"silent", {"/report:C:\\Logs\\Run.json", "/s"}, 0, "silent"},
      {"check", {"/Check", "/report:C:\\Logs\\Run.json"}, 0, "check"},
  };
  for (const auto& c : cases) {
    ShellRun run;
    run.drives = {Drive(0, true, DriveOutcome::Updated)};
    EXPECT_EQ(run.Start(c.args), c.exitCode) << c.name;
    // The path keeps its letter case; the option's name does not matter.
    const Json report = ReportAt(run, "C:\\Logs\\Run.json");
    ASSERT_FALSE(report.is_null()) << c.name;
    EXPECT_EQ(report["run"], c.run) << c.name;
    EXPECT_EQ(report["exitCode"], c.exitCode) << c.name;
    EXPECT_EQ(report["host"], "test-host");
    // The expected arguments are c.args, so the program path that ShellRun puts in front is not
    // part of the report.
    EXPECT_EQ(report["arguments"], Json(c.args)) << c.name;
    EXPECT_EQ(report["package"]["model"], "FKY-485-");
    EXPECT_EQ(report["drives"].size(), 1u);
    EXPECT_EQ(report["drives"][0]["outcome"], "updated");
    EXPECT_EQ(run.Said(), "") << c.name;
  }
}

// Four runs that do not end cleanly: the window sets 5, the log directory cannot be made, a stop
// arrives during the loop, and the window's constructor throws.
TEST(ShellReport, AFailedRunAStoppedRunAndAnUnmadeLogDirectoryStillReport) {
  {
    ShellRun run;
    run.errorLevelSetByWindow = 5;
    run.Start({"/s", "/report:r.json"});
    EXPECT_EQ(ReportAt(run, "r.json")["exitCode"], 5);
  }
  {
    ShellRun run;
    run.info.defaultFixedLog = 1;
    run.host.canCreateDirectories = false;
    EXPECT_EQ(run.Start({"/report:r.json"}), 5);
    // No window was made here, which is why the report lists no drives.
    EXPECT_EQ(run.formsCreated, 0);
    const Json report = ReportAt(run, "r.json");
    ASSERT_FALSE(report.is_null());
    EXPECT_EQ(report["exitCode"], 5);
    EXPECT_TRUE(report["drives"].empty());
  }
  {
    ShellRun run;
    run.app.onRun = [&] { run.host.watchedStop->Raise(); };
    run.errorLevelSetByWindow = 5;
    run.Start({"/s", "/report:r.json"});
    EXPECT_EQ(ReportAt(run, "r.json")["exitCode"], 5);
  }
  {
    ShellRun run;
    run.constructorThrows = true;
    run.Start({"/report:r.json"});
    EXPECT_FALSE(ReportAt(run, "r.json").is_null());
  }
}

// No report is written for the usage box, even when /report comes before "/?", nor for a second
// copy.
TEST(ShellReport, NoneForTheUsageBoxOrASecondCopy) {
  ShellRun usage;
  usage.Start({"/report:r.json", "/?"});
  EXPECT_TRUE(usage.host.files.content.empty());
  ShellRun second;
  second.host.runningCopy = true;
  second.Start({"/report:r.json"});
  EXPECT_TRUE(second.host.files.content.empty());
}

// A report that cannot be written only adds a diagnostic, and the exit code stays 0; "/report:"
// with nothing after the colon gets a message of its own.
TEST(ShellReport, AReportThatCannotBeWrittenIsSaidAndLeavesTheExitCode) {
  ShellRun run;
  run.host.files.failing.insert("r.json");
  EXPECT_EQ(run.Start({"/s", "/report:r.json"}), 0);
  EXPECT_EQ(run.Said(), "The report is not written to r.json: refused by the test.\n");
  ShellRun empty;
  empty.Start({"/s", "/report:"});
  EXPECT_EQ(empty.Said(), "/report: names no file: no report is written.\n");
}

// A silent run prints one line per compatible drive in the form "Drive index (address) vendor
// product: revision[ -> new revision], outcome"; incompatible drive 0 is left out, and a window
// run prints nothing.
TEST(ShellReport, ASilentRunEndsWithALinePerCompatibleDrive) {
  ShellRun run;
  run.drives = {Drive(0, false, DriveOutcome::Incompatible), Drive(1, true, DriveOutcome::Updated),
                Drive(2, true, DriveOutcome::Current)};
  run.Start({"/s"});
  EXPECT_EQ(run.host.printed,
            (std::vector<std::string>{"Drive 1 (/dev/sr1) SIMDRIVE DVD-RW FKY485: 1.00 -> 1.01, updated",
                                      "Drive 2 (/dev/sr2) SIMDRIVE DVD-RW FKY485: 1.00, current"}));
  ShellRun window;
  window.drives = run.drives;
  window.Start({});
  EXPECT_TRUE(window.host.printed.empty());
}

// /check turns on both silentMode and hideMainForm and prints every drive, including incompatible
// ones; a drive due for an update gets three indented lines, and a failed drive has its message
// after a colon.
TEST(ShellReport, ACheckRunPrintsThePlanOfEveryDrive) {
  ShellRun run;
  DriveRecord planned = Drive(0, true, DriveOutcome::WouldUpdate);
  planned.writeCommands = 2;
  planned.bytes = 16384;
  planned.firstWrite = CdbBytes{0x3B, 0x05, 0, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 0};
  planned.lastWrite = CdbBytes{0x3B, 0x05, 0, 0x1F, 0xE0, 0, 0, 0x20, 0, 0x80, 0, 0};
  DriveRecord failed = Drive(1, true, DriveOutcome::Failed);
  failed.message = "Checksum error!";
  run.drives = {planned, failed, Drive(2, false, DriveOutcome::Incompatible)};
  run.Start({"/check"});
  EXPECT_EQ(run.state.silentMode, 1);
  EXPECT_EQ(run.state.hideMainForm, 1);
  EXPECT_EQ(run.host.printed,
            (std::vector<std::string>{
                "Drive 0 (/dev/sr0) SIMDRIVE DVD-RW FKY485: 1.00, wouldUpdate",
                "  family E, 2 WRITE BUFFER commands, 16384 bytes",
                "  first WRITE BUFFER: 3B 05 00 10 00 00 00 20 00 00 00 00",
                "  last WRITE BUFFER:  3B 05 00 1F E0 00 00 20 00 80 00 00",
                "Drive 1 (/dev/sr1) SIMDRIVE DVD-RW FKY485: 1.00, failed: Checksum error!",
                "Drive 2 (/dev/sr2) SIMDRIVE DVD-RW FKY485: 1.00, incompatible"}));
}

// These spellings are the usage box only off Windows; on Windows they match no option and the
// window is made as usual.
TEST(ShellReport, DashHelpIsTheUsageOnLinuxOnly) {
  for (const char* option : {"-h", "--help", "--HELP"}) {
    ShellRun run;
    run.Start({option});
#if defined(_WIN32)
    EXPECT_TRUE(run.app.boxes.empty()) << option;
    EXPECT_EQ(run.formsCreated, 1) << option;
#else
    ASSERT_EQ(run.app.boxes.size(), 1u) << option;
    EXPECT_EQ(run.app.boxes[0].text, kUsageText) << option;
    EXPECT_EQ(run.formsCreated, 0) << option;
#endif
  }
}

// ASCII and upper-range letters are lowered, while punctuation and digits pass through unchanged.
TEST(AnsiLowerCase, LowersAsciiAndLatin1Letters) {
  EXPECT_EQ(AnsiLowerCase("/LFO /StayClosed"), "/lfo /stayclosed");
  // \xD7 and \xDF come back unchanged, so not every byte in the upper range is lowered.
  EXPECT_EQ(AnsiLowerCase("\xC0\xD7\xDE\xDF\x8A\x9F"), "\xE0\xD7\xFE\xDF\x9A\xFF");
  EXPECT_EQ(AnsiLowerCase("/?-_1"), "/?-_1");
}

// In a silent run the exception gets no box, only a diagnostic that also names the exit code, and
// the report's messages hold the same text without the code.
TEST(ShellReport, ExceptionInASilentRunShowsNoBoxAndIsReported) {
  ShellRun run;
  run.constructorThrows = true;
  EXPECT_EQ(run.Start({"/s", "/lfo", "/report:r.json"}), 5);
  EXPECT_TRUE(run.app.exceptions.empty()) << "a box that nobody closes hangs a deployment";
  EXPECT_TRUE(run.app.boxes.empty());
  EXPECT_EQ(run.Said(), "The run ended on an error: constructor failed; exit code 5.\n");
  EXPECT_EQ(run.host.files.content[kOutfile], "5 \n");
  const auto report = ReportAt(run, "r.json");
  ASSERT_FALSE(report.is_null());
  EXPECT_EQ(report["exitCode"], 5);
  bool named = false;
  // Every message is checked because the test does not fix where the error text sits in the list.
  for (const auto& message : report["messages"]) {
    named = named || message["text"] == "The run ended on an error: constructor failed";
  }
  EXPECT_TRUE(named) << report.dump();
}

}  // namespace
}  // namespace discprog
