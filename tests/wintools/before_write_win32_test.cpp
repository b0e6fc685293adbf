// Windows' side of a write cycle, under wine: the rule that decides whether a drive is held after
// its volume lock and its exclusive access, and the execution state that keeps the system awake
// while the host's sleep lock is held (wine keeps a thread's state as Windows does).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "app/host_win32.h"
#include "drive/passthrough_win32.h"

namespace discprog {
namespace {

TEST(ExclusiveHold, TheVolumeLockAndTheExclusiveAccess) {
  const struct {
    DWORD volume;
    DWORD exclusive;
    bool held;
    const char* what;
  } cases[] = {
      {0, 0, true, "both taken"},
      {ERROR_ACCESS_DENIED, 0, false, "files are open on the volume"},
      {ERROR_SHARING_VIOLATION, 0, false, "another program locked the volume"},
      {0, ERROR_ACCESS_DENIED, false, "another program holds the exclusive access"},
      {0, ERROR_SHARING_VIOLATION, false, "another program holds the exclusive access"},
      {ERROR_NOT_READY, 0, true, "no medium: no volume to lock"},
      {ERROR_UNRECOGNIZED_MEDIA, 0, true, "no file system on the medium"},
      {ERROR_NOT_READY, ERROR_ACCESS_DENIED, false, "no medium, exclusive access held elsewhere"},
      {0, ERROR_NOT_SUPPORTED, true, "a driver without exclusive access (wine answers so)"},
      {0, ERROR_INVALID_FUNCTION, true, "a driver without exclusive access (before Vista)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ExclusiveHoldTaken(c.volume, c.exclusive), c.held);
  }
}

TEST(SleepLock, TheSystemIsRequiredWhileTheLockIsHeld) {
  Win32Host host;
  std::string why;
  ASSERT_TRUE(host.TakeSleepLock(why)) << why;
  // The state as the lock left it, read by setting the same state again.
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED),
            static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
  host.ReleaseSleepLock();
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
}

}  // namespace
}  // namespace discprog
