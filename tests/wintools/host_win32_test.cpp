// The Windows host and front-end objects on a real window system: the end of the session and
// console events against the shutdown hold, the running copy found by its program file, the
// exit-code log opened without following a link, the drive list after a pick that was turned
// back.
#include "ui/view_win32.h"  // first: it takes the MessageBox macro back

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/host_win32.h"
#include "app/journal_win32.h"
#include "tests/win32_test_support.h"

namespace discprog {
namespace {

namespace fs = std::filesystem;
using testing::StandardErrorCapture;
using testing::TempDirectory;

fs::path ProgramFile() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(std::wstring(path, length));
}

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- stop requests and the shutdown hold -----------------------------------------------------

// Throws away what an earlier test left in this thread's queue (a loop that ended on its own
// flag leaves its WM_QUIT there).
void DrainQueue() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {}
}

class StopAndHold : public ::testing::Test {
 protected:
  void SetUp() override {
    DrainQueue();
    app.Initialize();
    app.SetShowMainForm(false);
    app.WatchStop(stop);
    ASSERT_NE(app.appWindow(), nullptr);
  }
  LRESULT Send(UINT message, WPARAM wParam = 0) {
    return SendMessageA(app.appWindow(), message, wParam, static_cast<LPARAM>(ENDSESSION_LOGOFF));
  }
  // Handles what waits in the queue now.
  void Pump() { app.ProcessMessages(); }

  StopRequest stop;
  Win32MainView view;
  Win32Application app{view};
};

TEST_F(StopAndHold, TheEndOfTheSessionOutsideACycleEndsTheRun) {
  EXPECT_EQ(Send(WM_QUERYENDSESSION), TRUE);
  EXPECT_TRUE(stop.Raised());
  Pump();
  EXPECT_TRUE(app.Terminated());
}

TEST_F(StopAndHold, SessionEndingWithoutAskingEndsTheRun) {
  Send(WM_ENDSESSION, TRUE);
  EXPECT_TRUE(stop.Raised());
  Pump();
  EXPECT_TRUE(app.Terminated());
}

TEST_F(StopAndHold, DuringACycleTheEndIsRefusedAndTheRunEndsWhenTheCycleEnds) {
  app.HoldShutdown(true);
  EXPECT_TRUE(app.ShutdownHeld());
  EXPECT_EQ(Send(WM_QUERYENDSESSION), FALSE);
  EXPECT_TRUE(stop.Raised());
  Send(WM_ENDSESSION, FALSE);  // the system gave up ending the session
  Pump();
  EXPECT_FALSE(app.Terminated());

  app.HoldShutdown(false);
  EXPECT_FALSE(app.ShutdownHeld());
  Pump();
  EXPECT_TRUE(app.Terminated());
}

TEST_F(StopAndHold, AHoldWithoutAStopRequestEndsNothing) {
  app.HoldShutdown(true);
  app.HoldShutdown(false);
  Pump();
  EXPECT_FALSE(app.Terminated());
  EXPECT_EQ(Send(WM_QUERYENDSESSION), TRUE);  // outside the hold the session may end
}

TEST_F(StopAndHold, AStopRaisedOnAnotherThreadEndsTheMessageLoop) {
  std::atomic<bool> returned{false};
  std::atomic<bool> watchdogFired{false};
  HWND window = app.appWindow();
  // Only if the loop never ends: it is ended after a minute so that the test can fail.
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !returned; ++i) Sleep(100);
    if (!returned) {
      watchdogFired = true;
      PostMessageA(window, WM_QUIT, 0, 0);
    }
  });
  std::thread other([&] {
    stop.Raise();
    app.WakeForStop();
  });
  app.Run();
  returned = true;
  other.join();
  watchdog.join();
  EXPECT_FALSE(watchdogFired);
  EXPECT_TRUE(app.Terminated());
}

// A console control event arrives as the system delivers it: a new thread of the process that
// runs kernel32's control routine, which calls the handlers and, when none takes the event, ends
// the process. Close comes last: its handler keeps its thread until the process ends, so that the
// run ends through its own exit with the exit code written.
TEST(ConsoleControlEvents, RaiseTheStopAndTheRunEndsAfterTheCycle) {
  using Routine = DWORD(WINAPI*)(void*);
  const auto routine = reinterpret_cast<Routine>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CtrlRoutine")));
  ASSERT_NE(routine, nullptr);
  for (DWORD event : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}, DWORD{CTRL_CLOSE_EVENT}}) {
    SCOPED_TRACE(event);
    DrainQueue();
    StopRequest stop;
    Win32MainView view;
    Win32Application app(view);
    app.Initialize();
    Win32Host host(&app);
    host.WatchStopRequests(stop);
    app.HoldShutdown(true);  // a cycle is under way: the loop goes on
    HANDLE thread = CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(routine),
                                 reinterpret_cast<void*>(static_cast<std::uintptr_t>(event)), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    for (int i = 0; i < 3000 && !stop.Raised(); ++i) Sleep(10);
    EXPECT_TRUE(stop.Raised());
    if (event != CTRL_CLOSE_EVENT) {
      EXPECT_EQ(WaitForSingleObject(thread, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    }
    app.ProcessMessages();
    EXPECT_FALSE(app.Terminated());
    app.HoldShutdown(false);  // the cycle's end: now the run ends
    for (int i = 0; i < 3000 && !app.Terminated(); ++i) {
      app.ProcessMessages();
      Sleep(10);
    }
    EXPECT_TRUE(app.Terminated());
    CloseHandle(thread);
  }
}

// ---- the running copy ------------------------------------------------------------------------

TEST(SameProgramFile, ComparesFullPathsWithoutLetterCase) {
  struct Row {
    std::wstring one, other;
    bool same;
  };
  const std::vector<Row> rows = {
      {L"C:\\Tools\\Discprog.exe", L"c:\\tools\\DISCPROG.EXE", true},
      {L"C:\\Tools\\Discprog.exe", L"C:\\Tools\\sub\\..\\.\\Discprog.exe", true},
      {L"C:\\Tools\\Discprog.exe", L"C:/Tools/Discprog.exe", true},
      {L"\\\\?\\C:\\Tools\\Discprog.exe", L"C:\\Tools\\Discprog.exe", true},
      {L"C:\\Tools\\Discprog.exe", L"C:\\Other\\Discprog.exe", false},
      {L"C:\\Tools\\Discprog.exe", L"C:\\Tools\\Discprog.exe.bak", false},
      {L"C:\\Tools\\Discprog.exe", L"D:\\Tools\\Discprog.exe", false},
      {L"C:\\Tools\\Discprog.exe", L"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << fs::path(row.one).string() << " / " << fs::path(row.other).string());
    EXPECT_EQ(SameProgramFile(row.one, row.other), row.same);
    EXPECT_EQ(SameProgramFile(row.other, row.one), row.same);
  }
}

// A window of that title in a process of its own, running the program file given.
class WindowProcess {
 public:
  WindowProcess(const fs::path& program, const std::wstring& arguments) {
    std::wstring line = L"\"" + program.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &process_);
  }
  ~WindowProcess() {
    if (!started_) return;
    TerminateProcess(process_.hProcess, 0);
    WaitForSingleObject(process_.hProcess, 10000);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  bool started() const { return started_ != FALSE; }
  DWORD id() const { return process_.dwProcessId; }

 private:
  PROCESS_INFORMATION process_{};
  BOOL started_ = FALSE;
};

HWND AwaitWindowOf(const char* title, DWORD process) {
  for (int i = 0; i < 600; ++i) {
    for (HWND window = FindWindowExA(nullptr, nullptr, nullptr, title); window;
         window = FindWindowExA(nullptr, window, nullptr, title)) {
      DWORD owner = 0;
      GetWindowThreadProcessId(window, &owner);
      if (owner == process) return window;
    }
    Sleep(100);
  }
  return nullptr;
}

constexpr char kTitle[] = "Discprog running copy test";
constexpr char kChildVariable[] = "DISCPROG_TEST_HOLD_WINDOW";

// Not a test of its own: the child of the next test, this program holding a window of the title.
TEST(RunningCopyChild, HoldsAWindow) {
  if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "only as the child of a running-copy test";
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "DiscprogRunningCopyTest";
  RegisterClassA(&windowClass);
  CreateWindowExA(WS_EX_TOOLWINDOW, "DiscprogRunningCopyTest", kTitle, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                  GetModuleHandleA(nullptr), nullptr);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
}

TEST(RunningCopy, OnlyAWindowOfThisProgramFileCounts) {
  Win32Host host;
  // Another program's window of the title: the run goes on and says so.
  const fs::path clicker = ProgramFile().parent_path() / "win_clicker.exe";
  ASSERT_TRUE(fs::exists(clicker)) << clicker.string();
  {
    WindowProcess stranger(clicker, L"\"hold:" + fs::path(kTitle).wstring() + L":60\"");
    ASSERT_TRUE(stranger.started());
    ASSERT_NE(AwaitWindowOf(kTitle, stranger.id()), nullptr);
    StandardErrorCapture error;
    EXPECT_FALSE(host.RaiseRunningCopy(kTitle));
    const std::string said = error.Text();
    EXPECT_NE(said.find("belongs to another program"), std::string::npos) << said;
    EXPECT_NE(said.find("win_clicker.exe"), std::string::npos) << said;
  }
  // A copy of this very program file: found.
  SetEnvironmentVariableA(kChildVariable, "1");
  WindowProcess copy(ProgramFile(), L"--gtest_filter=RunningCopyChild.HoldsAWindow");
  SetEnvironmentVariableA(kChildVariable, nullptr);
  ASSERT_TRUE(copy.started());
  ASSERT_NE(AwaitWindowOf(kTitle, copy.id()), nullptr);
  StandardErrorCapture error;
  EXPECT_TRUE(host.RaiseRunningCopy(kTitle));
  EXPECT_EQ(error.Text(), "");
}

TEST(RunningCopy, ARunHoldsItsMutexWithoutAWindowUntilItEnds) {
  // No window anywhere (a run in another session shows none on this desktop): the mutex alone
  // tells that a run is under way.
  constexpr char kMutexTitle[] = "Discprog mutex test";
  {
    auto first = std::make_unique<Win32Host>();
    EXPECT_FALSE(first->RaiseRunningCopy(kMutexTitle));
    Win32Host second;
    EXPECT_TRUE(second.RaiseRunningCopy(kMutexTitle)) << "a second run beside the first";
    first.reset();  // the first run ends
  }
  Win32Host next;
  EXPECT_FALSE(next.RaiseRunningCopy(kMutexTitle)) << "the mutex outlived its run";
}

// ---- the exit-code log -----------------------------------------------------------------------

TEST(Win32Journal, WritesAndReadsBackInAFolderOfItsOwnAndRefusesWhatIsNoFolder) {
  TempDirectory dir;
  const std::wstring folder = dir.path().wstring() + L"\\discprog";
  std::string text;
  std::string why;
  EXPECT_TRUE(ReadJournalIn(folder, text, why)) << why;  // no folder yet: no journal
  EXPECT_EQ(text, "");
  ASSERT_TRUE(WriteJournalIn(folder, "{\"schema\": 1, \"entries\": []}\n", why)) << why;
  ASSERT_TRUE(WriteJournalIn(folder, "second", why)) << why;  // replaces the first
  ASSERT_TRUE(ReadJournalIn(folder, text, why)) << why;
  EXPECT_EQ(text, "second");
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) files += entry.path().filename() == "journal.json" ? 1u : 100u;
  EXPECT_EQ(files, 1u) << "a temporary file was left";
  // A file where the folder should be is refused, read and write.
  const std::wstring notAFolder = dir.path().wstring() + L"\\plain";
  std::ofstream(fs::path(notAFolder)) << "x";
  EXPECT_FALSE(ReadJournalIn(notAFolder, text, why));
  EXPECT_NE(why, "");
  EXPECT_FALSE(WriteJournalIn(notAFolder, "x", why));
}

TEST(Win32TextLog, WritesAPlainFileAndRefusesASecondNameOfAnotherFile) {
  Win32Host host;
  TempDirectory dir;
  const fs::path plain = dir.path() / "outfile";
  std::ofstream(plain, std::ios::binary) << "an old and longer line";
  {
    auto log = host.CreateTextLog(plain.string());
    ASSERT_NE(log, nullptr);
    log->WriteExitCode(5);
  }
  EXPECT_EQ(Contents(plain), "5 \r\n");

  // A name planted beside the run: another file's second name.
  const fs::path target = dir.path() / "precious";
  std::ofstream(target, std::ios::binary) << "keep me";
  const fs::path planted = dir.path() / "planted";
  ASSERT_TRUE(CreateHardLinkW(planted.c_str(), target.c_str(), nullptr));
  StandardErrorCapture error;
  EXPECT_EQ(host.CreateTextLog(planted.string()), nullptr);
  const std::string said = error.Text();
  EXPECT_NE(said.find("planted"), std::string::npos) << said;
  EXPECT_NE(said.find("2 names"), std::string::npos) << said;
  EXPECT_EQ(Contents(target), "keep me");
}

// ---- the drive list --------------------------------------------------------------------------

// The window logic during a cycle: a pick of another drive is turned back, the state stays.
class CycleKeepsItsDrive final : public FormEvents {
 public:
  explicit CycleKeepsItsDrive(Win32MainView& view) : view_(view) {}
  void cbDrvChange(int itemIndex) override {
    picks.push_back(itemIndex);
    view_.Render(state);
  }
  void bbFlashClick() override {}
  void btnExitClick() override {}
  void FormClose() override {}
  void eUpdateClick() override {}
  void Timer1Timer() override {}
  void Timer2Timer() override {}
  void Timer3Timer() override {}
  const FormState& State() const override { return state; }

  FormState state;
  std::vector<int> picks;

 private:
  Win32MainView& view_;
};

TEST(Win32DriveList, APickThatTheWindowTurnsBackShowsTheCyclesDriveAgain) {
  Win32MainView view;
  CycleKeepsItsDrive events(view);
  events.state.driveItems = {"SIMDRIVE A", "SIMDRIVE B"};
  events.state.selectedItem = 1;
  view.Create(nullptr, events);
  view.Render(events.state);
  HWND list = GetDlgItem(view.window(), 101);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 1);

  // The user picks the other drive: the box changes and tells its window.
  SendMessageA(list, CB_SETCURSEL, 0, 0);
  SendMessageA(view.window(), WM_COMMAND, MAKEWPARAM(101, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
  EXPECT_EQ(events.picks, std::vector<int>{0});
  EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 1);
}

}  // namespace
}  // namespace discprog
