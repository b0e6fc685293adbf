// Recording fakes of the platform ports, so that a test builds a whole program around them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/application.h"
#include "ui/host.h"
#include "ui/main_view.h"

namespace discprog::testing {

// Files as the fake host sees them: path -> content, plus how often each was created.
struct FakeFiles {
  // Path to text: CreateTextLog empties an entry, FakeTextLog appends to it, and WriteFileWhole
  // replaces it whole.
  std::map<std::string, std::string> content;
  // Counts every successful CreateTextLog and WriteFileWhole per path, so a test can tell one file
  // rewritten twice from one written once.
  std::map<std::string, int> creations;
  // Both CreateTextLog, which then returns null, and WriteFileWhole, which then returns false with
  // a reason, check this set before touching content or creations.
  std::set<std::string> failing;  // paths whose creation fails
};

// Writes go through a reference into the host's FakeFiles, so a log must not outlive the FakeHost
// that made it.
class FakeTextLog final : public TextLog {
 public:
  FakeTextLog(FakeFiles& files, std::string path) : files_(files), path_(std::move(path)) {}
  // Each call appends the code, a space and a newline; exit codes 0 then 5 leave "0 \n5 \n".
  void WriteExitCode(std::int32_t errorLevel) override {
    files_.content[path_] += std::to_string(errorLevel) + " \n";
  }

 private:
  FakeFiles& files_;
  std::string path_;
};

class FakeHost final : public Host {
 public:
  // Every title asked for is recorded, whether or not a copy is said to run; the answer is
  // runningCopy.
  bool RaiseRunningCopy(std::string_view title) override {
    raisedTitles.emplace_back(title);
    return runningCopy;
  }
  bool DirectoryExists(const std::string& path) override { return directories.count(path) != 0; }
  // Every request is recorded, refused ones too; only a granted one adds the path, so
  // DirectoryExists reports it afterwards.
  bool ForceDirectories(const std::string& path) override {
    forcedDirectories.push_back(path);
    if (!canCreateDirectories) return false;
    directories.insert(path);
    return true;
  }
  // A log created again for the same path starts empty but raises creations to 2.
  std::unique_ptr<TextLog> CreateTextLog(const std::string& path) override {
    if (files.failing.count(path)) return nullptr;
    files.content[path].clear();
    ++files.creations[path];
    return std::make_unique<FakeTextLog>(files, path);
  }
  std::string FixedLogDirectory() const override { return "c:\\zq\\bin\\logs"; }
  std::string FixedLogPath() const override { return "c:\\zq\\bin\\logs\\kxoExitCode.txt"; }
  // Sleep moves the clock by exactly the time asked, on top of the step each reading adds: with
  // now at 0 and clockStep 10, Sleep(100) and then NowMilliseconds give 110.
  void Sleep(std::uint32_t milliseconds) override {
    sleeps.push_back(milliseconds);
    now += milliseconds;
  }
  // Every reading of the clock moves it on by clockStep.
  std::uint64_t NowMilliseconds() override { return now += clockStep; }
  // The event is recorded before the hook runs, so the hook already sees "delete library" in
  // events.
  void DeleteLibraryInCurrentDirectory() override {
    events.push_back("delete library");
    if (onDeleteLibrary) onDeleteLibrary();
  }
  void RestartSystem() override { events.push_back("restart"); }
  void WatchStopRequests(StopRequest& stop) override { watchedStop = &stop; }
  void Report(std::string_view caption, std::string_view text) override {
    reports.push_back({std::string(caption), std::string(text)});
  }
  std::string HostName() override { return "test-host"; }
  // On a refused path, content and creations stay as they were and only why is set.
  bool WriteFileWhole(const std::string& path, std::string_view text, std::string& why) override {
    if (files.failing.count(path)) {
      why = "refused by the test";
      return false;
    }
    files.content[path] = text;
    ++files.creations[path];
    return true;
  }
  void PrintLine(std::string_view line) override { printed.emplace_back(line); }
  std::vector<std::string> printed;

  // Each reading is counted, so a test can check how often the power source was polled.
  PowerSource ReadPower() override {
    ++powerReads;
    return power;
  }
  // The trace entry is pushed before the refusal check, so a refused attempt shows in the trace
  // too; only granted locks are counted in sleepLocksHeld.
  bool TakeSleepLock(std::string& why) override {
    if (trace != nullptr) trace->push_back(sleepLockRefusal.empty() ? "sleep lock" : "sleep lock refused");
    if (!sleepLockRefusal.empty()) {
      why = sleepLockRefusal;
      return false;
    }
    ++sleepLocksHeld;
    return true;
  }
  // The count never goes below zero, so a release without a lock is recorded in the trace but
  // changes nothing.
  void ReleaseSleepLock() override {
    if (trace != nullptr) trace->push_back("sleep release");
    if (sleepLocksHeld > 0) --sleepLocksHeld;
  }
  PowerSource power{PowerSource::Kind::External, 100};
  int powerReads = 0;
  std::string sleepLockRefusal;  // empty: the lock is given
  int sleepLocksHeld = 0;
  std::vector<std::string>* trace = nullptr;  // sleep lock events, beside a test's drive trace
  // The journal of cycles, in memory; a test may share one between runs.
  bool ReadJournal(std::string& text, std::string& why) override {
    if (journalFails) {
      why = "refused by the test";
      return false;
    }
    text = journal;
    return true;
  }
  bool WriteJournal(std::string_view text, std::string& why) override {
    if (journalFails) {
      why = "refused by the test";
      return false;
    }
    journal = text;
    journalWrites.emplace_back(text);
    return true;
  }
  std::string journal;
  std::vector<std::string> journalWrites;
  bool journalFails = false;

  // Set by WatchStopRequests to the caller's object, which the fake does not own; null until then.
  StopRequest* watchedStop = nullptr;
  bool runningCopy = false;
  bool canCreateDirectories = true;
  std::set<std::string> directories;
  std::vector<std::string> forcedDirectories;
  std::vector<std::string> raisedTitles;
  std::vector<std::uint32_t> sleeps;
  std::uint64_t now = 0;
  // With the default step the first NowMilliseconds returns 10, not 0.
  std::uint64_t clockStep = 10;
  std::vector<std::string> events;  // deletions and restarts, in order
  std::function<void()> onDeleteLibrary;
  std::vector<std::pair<std::string, std::string>> reports;  // caption, text
  FakeFiles files;
};

// One message box as it was asked for, kept in FakeApplication::boxes in order.
struct Box {
  std::string text;
  std::string caption;
  BoxButtons buttons;
  BoxIcon icon;
};

class FakeApplication final : public Application {
 public:
  void Initialize() override { ++initializeCalls; }
  void SetShowMainForm(bool show) override { showMainForm = show; }
  void SetTitle(std::string_view text) override { title = text; }
  void SetMainForm(FormEvents& form) override { mainForm = &form; }
  // Run is counted even when onRun is skipped because Terminate was already called.
  void Run() override {
    ++runCalls;
    if (onRun && !terminated) onRun();
  }
  void ProcessMessages() override {
    ++processMessagesCalls;
    if (onMessages) onMessages();
  }
  void Terminate() override { terminated = true; }
  bool Terminated() const override { return terminated; }
  // Ok boxes answer Ok without taking from answers; any other box takes the front answer, or No
  // when none is left.
  BoxResult MessageBox(std::string_view text, std::string_view caption, BoxButtons buttons,
                       BoxIcon icon) override {
    boxes.push_back({std::string(text), std::string(caption), buttons, icon});
    if (buttons == BoxButtons::Ok) return BoxResult::Ok;
    if (answers.empty()) return BoxResult::No;
    const BoxResult answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  void HoldShutdown(bool hold) override { shutdownHolds.push_back(hold); }
  // The text is recorded before onException runs, so the hook can already see it in exceptions.
  void ShowException(const std::exception& error) override {
    exceptions.emplace_back(error.what());
    if (onException) onException();
  }

  int initializeCalls = 0;
  int runCalls = 0;
  int processMessagesCalls = 0;
  bool showMainForm = true;
  bool terminated = false;
  std::string title;
  FormEvents* mainForm = nullptr;
  std::vector<Box> boxes;
  std::vector<BoxResult> answers;  // for Yes/No boxes, in order; No when none is left
  std::vector<std::string> exceptions;
  std::vector<bool> shutdownHolds;  // HoldShutdown calls, in order
  std::function<void()> onRun;     // what the "user" does while the loop runs
  std::function<void()> onException;  // while the exception box is up
  std::function<void()> onMessages;   // the "user" acting while messages are processed
};

class RecordingView final : public MainView {
 public:
  // Every render is copied; last() is only valid after at least one Render, since back() on an
  // empty vector is undefined.
  void Render(const FormState& state) override { renders.push_back(state); }
  const FormState& last() const { return renders.back(); }
  std::vector<FormState> renders;
};

}  // namespace discprog::testing
