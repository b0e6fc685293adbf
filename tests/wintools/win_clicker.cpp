// Plays the user of a Windows program in end-to-end runs: waits for windows by their title and
// answers them. Steps, in order:
//   box:CAPTION:BUTTON   wait for a message box with this caption, print its text, press
//                        BUTTON (ok, yes or no)
//   close:TITLE          wait for a top-level window with this title, print the items of its
//                        combo boxes and close it
// Each step waits up to 180 seconds; the exit code is the number of steps that failed.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

HWND WaitForWindow(const char* windowClass, const std::string& title) {
  for (int i = 0; i < 1800; ++i) {
    HWND window = FindWindowA(windowClass, title.c_str());
    if (window && IsWindowVisible(window)) return window;
    Sleep(100);
  }
  return nullptr;
}

BOOL CALLBACK PrintStatic(HWND child, LPARAM) {
  char cls[32] = {};
  GetClassNameA(child, cls, sizeof cls);
  if (std::strcmp(cls, "Static") == 0) {
    char text[1024] = {};
    GetWindowTextA(child, text, sizeof text);
    if (text[0] != '\0') std::printf("%s\n", text);
  }
  return TRUE;
}

bool AnswerBox(const std::string& caption, const std::string& button) {
  HWND box = WaitForWindow("#32770", caption);
  if (!box) return false;
  std::printf("box [%s]:\n", caption.c_str());
  EnumChildWindows(box, PrintStatic, 0);
  std::fflush(stdout);
  const int id = button == "yes" ? IDYES : button == "no" ? IDNO : IDOK;
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  return true;
}

BOOL CALLBACK PrintComboItems(HWND child, LPARAM) {
  char cls[32] = {};
  GetClassNameA(child, cls, sizeof cls);
  if (std::strcmp(cls, "ComboBox") == 0) {
    const auto count = SendMessageA(child, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      wchar_t wide[256] = {};
      SendMessageW(child, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(wide));
      char text[256] = {};
      WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
      std::printf("item %d: %s\n", static_cast<int>(i), text);
    }
  }
  return TRUE;
}

bool CloseWindow(const std::string& title) {
  HWND window = WaitForWindow(nullptr, title);
  if (!window) return false;
  EnumChildWindows(window, PrintComboItems, 0);
  std::printf("window [%s] closed\n", title.c_str());
  std::fflush(stdout);
  PostMessageA(window, WM_CLOSE, 0, 0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    bool ok = false;
    if (step.rfind("box:", 0) == 0) {
      const std::string rest = step.substr(4);
      const auto colon = rest.rfind(':');
      ok = AnswerBox(rest.substr(0, colon), colon == std::string::npos ? "ok" : rest.substr(colon + 1));
    } else if (step.rfind("close:", 0) == 0) {
      ok = CloseWindow(step.substr(6));
    }
    if (!ok) {
      std::printf("step failed: %s\n", step.c_str());
      ++failed;
    }
  }
  return failed;
}
