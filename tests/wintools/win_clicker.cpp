// Plays the user of a Windows program in end-to-end runs: waits for windows by their title,
// looks at them and answers them. Steps, in order:
//   box:CAPTION:BUTTON   wait for a message box with this caption, print its text, press
//                        BUTTON (ok, yes or no) and wait until the box is gone
//   await:CAPTION        wait for a message box with this caption and print its text; it stays
//   click:TITLE:TEXT     wait for the window TITLE and its button TEXT to be enabled, click it
//   state:TITLE          print what the window TITLE shows (below)
//   shot:TITLE:FILE      save a PNG picture of the window TITLE from the screen; a message box
//                        of the same program that covers it is moved below it first and taken
//                        into the picture
//   close:TITLE          wait for a top-level window with this title, print the items of its
//                        combo boxes and close it
//   minimize:TITLE       minimise the window TITLE and wait until it is minimised
//   iconic:TITLE:0|1     wait until the window TITLE is (1) or is not (0) minimised
//   pick:TITLE:N         choose item N of the window TITLE's combo box as a user would (the box
//                        changes its selection and tells its window)
//   endsession:TITLE     end the user's session for the window TITLE as the system does: send
//                        WM_QUERYENDSESSION, print the answer ("endsession allowed" or
//                        "endsession refused"), then WM_ENDSESSION with it
//   hold:TITLE:SECONDS   make a hidden top-level window of this program with the title TITLE
//                        and keep it (answering messages) for SECONDS, then go on
// Each step waits up to 180 seconds; the exit code is the number of steps that failed.
//
// state prints one line for the window:
//   window "TITLE" client WxH frame X,Y WxH screen WxH sysmenu 0|1 minimize 0|1 maximize 0|1
//          sizing 0|1 topmost 0|1
// then one line per control, in z-order (the top one first), children after their parent:
//   control ID CLASS in PARENT_ID at X,Y WxH visible 0|1 enabled 0|1 tabstop 0|1 text "TEXT"
// (the rectangle in the parent's client coordinates, PARENT_ID 0 for the window itself), with
// per kind: combo boxes "itemheight N field N selected N" and an "item N: TEXT" line per item,
// edit boxes "readonly 0|1", progress bars "position N range MIN-MAX", status bars
// "simple 0|1 status "TEXT"". Then:
//   taborder ID ID ...   the controls the Tab key visits, from the first
//   focus ID|none|other  the control with the input focus
//   colours form RRGGBB btnface RRGGBB version RRGGBB inactiveborder RRGGBB window RRGGBB
//                        screen pixels of the window's background (client 2,2) and of the
//                        read-only edit box (its right end), beside the system colours
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kWaitSteps = 1800;  // of 100 ms

HWND WaitForWindow(const char* windowClass, const std::string& title) {
  for (int i = 0; i < kWaitSteps; ++i) {
    HWND window = FindWindowA(windowClass, title.c_str());
    if (window && IsWindowVisible(window)) return window;
    Sleep(100);
  }
  return nullptr;
}

std::string ClassOf(HWND window) {
  char cls[64] = {};
  GetClassNameA(window, cls, sizeof cls);
  return cls;
}

// WM_GETTEXT, not GetWindowText: for another program's window that only reads the text the
// system keeps, which an edit box does not set.
std::string TextOf(HWND window) {
  char text[1024] = {};
  SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

BOOL CALLBACK PrintStatic(HWND child, LPARAM) {
  if (ClassOf(child) == "Static") {
    const std::string text = TextOf(child);
    if (!text.empty()) std::printf("%s\n", text.c_str());
  }
  return TRUE;
}

HWND AwaitBox(const std::string& caption) {
  HWND box = WaitForWindow("#32770", caption);
  if (!box) return nullptr;
  std::printf("box [%s]:\n", caption.c_str());
  EnumChildWindows(box, PrintStatic, 0);
  std::fflush(stdout);
  return box;
}

bool AnswerBox(const std::string& caption, const std::string& button) {
  HWND box = AwaitBox(caption);
  if (!box) return false;
  const int id = button == "yes" ? IDYES : button == "no" ? IDNO : IDOK;
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  std::printf("answered %s\n", button.c_str());
  std::fflush(stdout);
  // The next step may wait for a box of the same caption: this one has to be gone first.
  for (int i = 0; i < kWaitSteps; ++i) {
    if (!IsWindow(box) || !IsWindowVisible(box)) return true;
    Sleep(100);
  }
  return false;
}

struct ButtonSearch {
  std::string text;
  HWND found = nullptr;
};

BOOL CALLBACK FindButton(HWND child, LPARAM data) {
  auto* search = reinterpret_cast<ButtonSearch*>(data);
  if (ClassOf(child) == "Button" && TextOf(child) == search->text) {
    search->found = child;
    return FALSE;
  }
  return TRUE;
}

bool Click(const std::string& title, const std::string& text) {
  HWND window = WaitForWindow(nullptr, title);
  if (!window) return false;
  for (int i = 0; i < kWaitSteps; ++i) {
    ButtonSearch search{text};
    EnumChildWindows(window, FindButton, reinterpret_cast<LPARAM>(&search));
    if (search.found && IsWindowVisible(search.found) && IsWindowEnabled(search.found)) {
      PostMessageA(search.found, BM_CLICK, 0, 0);
      std::printf("clicked %s\n", text.c_str());
      std::fflush(stdout);
      return true;
    }
    Sleep(100);
  }
  return false;
}

BOOL CALLBACK PrintComboItems(HWND child, LPARAM) {
  if (ClassOf(child) == "ComboBox") {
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

// ---- state ------------------------------------------------------------------------------------

int Flag(LONG_PTR bits, LONG_PTR mask) { return (bits & mask) == mask ? 1 : 0; }

// The status bar's text lives in the other program: it is read through a buffer placed there.
std::string StatusText(HWND status) {
  DWORD process = 0;
  GetWindowThreadProcessId(status, &process);
  HANDLE handle = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process);
  if (!handle) return "?";
  constexpr SIZE_T kSize = 1024;
  void* remote = VirtualAllocEx(handle, nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  std::string text;
  if (remote) {
    // In simple mode the simple text; systems differ in the index that names it.
    for (WPARAM part : {WPARAM{SB_SIMPLEID}, WPARAM{0}}) {
      std::array<char, kSize> local{};
      WriteProcessMemory(handle, remote, local.data(), kSize, nullptr);
      const auto length = LOWORD(SendMessageA(status, SB_GETTEXTA, part, reinterpret_cast<LPARAM>(remote)));
      SIZE_T read = 0;
      ReadProcessMemory(handle, remote, local.data(), kSize - 1, &read);
      text.assign(local.data(), std::min<std::size_t>(length, std::strlen(local.data())));
      if (!text.empty()) break;
    }
    VirtualFreeEx(handle, remote, 0, MEM_RELEASE);
  }
  CloseHandle(handle);
  return text;
}

void PrintControl(HWND control) {
  HWND parent = GetParent(control);
  RECT rect;
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  const LONG_PTR style = GetWindowLongPtrA(control, GWL_STYLE);
  const std::string cls = ClassOf(control);
  const int parentId = (GetWindowLongPtrA(parent, GWL_STYLE) & WS_CHILD) ? GetDlgCtrlID(parent) : 0;
  std::printf("control %d %s in %d at %ld,%ld %ldx%ld visible %d enabled %d tabstop %d text \"%s\"",
              GetDlgCtrlID(control), cls.c_str(), parentId, rect.left, rect.top,
              rect.right - rect.left, rect.bottom - rect.top, IsWindowVisible(control) ? 1 : 0,
              IsWindowEnabled(control) ? 1 : 0, Flag(style, WS_TABSTOP), TextOf(control).c_str());
  if (cls == "ComboBox") {
    std::printf(" itemheight %d field %d selected %d\n",
                static_cast<int>(SendMessageA(control, CB_GETITEMHEIGHT, 0, 0)),
                static_cast<int>(SendMessageA(control, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0)),
                static_cast<int>(SendMessageA(control, CB_GETCURSEL, 0, 0)));
    PrintComboItems(control, 0);
  } else if (cls == "Edit") {
    std::printf(" readonly %d\n", Flag(style, ES_READONLY));
  } else if (cls == PROGRESS_CLASSA) {
    std::printf(" position %d range %d-%d\n", static_cast<int>(SendMessageA(control, PBM_GETPOS, 0, 0)),
                static_cast<int>(SendMessageA(control, PBM_GETRANGE, TRUE, 0)),
                static_cast<int>(SendMessageA(control, PBM_GETRANGE, FALSE, 0)));
  } else if (cls == STATUSCLASSNAMEA) {
    std::printf(" simple %d status \"%s\"\n", SendMessageA(control, SB_ISSIMPLE, 0, 0) ? 1 : 0,
                StatusText(control).c_str());
  } else {
    std::printf("\n");
  }
}

void PrintChildren(HWND parent) {
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    PrintControl(child);
    PrintChildren(child);
  }
}

struct ControlSearch {
  int id;
  HWND found = nullptr;
};

BOOL CALLBACK FindControl(HWND child, LPARAM data) {
  auto* search = reinterpret_cast<ControlSearch*>(data);
  if (GetDlgCtrlID(child) == search->id) {
    search->found = child;
    return FALSE;
  }
  return TRUE;
}

unsigned ScreenColour(int x, int y) {
  HDC screen = GetDC(nullptr);
  const COLORREF pixel = GetPixel(screen, x, y);
  ReleaseDC(nullptr, screen);
  return (GetRValue(pixel) << 16) | (GetGValue(pixel) << 8) | GetBValue(pixel);
}

unsigned SystemColour(int index) {
  const COLORREF colour = GetSysColor(index);
  return (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
}

// Asks the window to paint everything now and gives the screen a moment to show it.
void Repaint(HWND window) {
  RedrawWindow(window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Sleep(500);
}

bool PrintState(const std::string& title) {
  HWND window = WaitForWindow(nullptr, title);
  if (!window) return false;
  const LONG_PTR style = GetWindowLongPtrA(window, GWL_STYLE);
  const LONG_PTR exStyle = GetWindowLongPtrA(window, GWL_EXSTYLE);
  RECT client, frame;
  GetClientRect(window, &client);
  GetWindowRect(window, &frame);
  std::printf("window \"%s\" client %ldx%ld frame %ld,%ld %ldx%ld screen %dx%d sysmenu %d minimize %d "
              "maximize %d sizing %d topmost %d\n",
              TextOf(window).c_str(), client.right, client.bottom, frame.left, frame.top,
              frame.right - frame.left, frame.bottom - frame.top, GetSystemMetrics(SM_CXSCREEN),
              GetSystemMetrics(SM_CYSCREEN), Flag(style, WS_SYSMENU), Flag(style, WS_MINIMIZEBOX),
              Flag(style, WS_MAXIMIZEBOX), Flag(style, WS_THICKFRAME), Flag(exStyle, WS_EX_TOPMOST));
  PrintChildren(window);

  std::printf("taborder");
  HWND first = GetNextDlgTabItem(window, nullptr, FALSE);
  for (HWND item = first; item;) {
    std::printf(" %d", GetDlgCtrlID(item));
    item = GetNextDlgTabItem(window, item, FALSE);
    if (item == first) break;
  }
  std::printf("\n");

  GUITHREADINFO thread{};
  thread.cbSize = sizeof thread;
  GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &thread);
  if (!thread.hwndFocus) {
    std::printf("focus none\n");
  } else if (IsChild(window, thread.hwndFocus)) {
    std::printf("focus %d\n", GetDlgCtrlID(thread.hwndFocus));
  } else {
    std::printf("focus other %s \"%s\"\n", ClassOf(thread.hwndFocus).c_str(), TextOf(thread.hwndFocus).c_str());
  }

  // Colours, read off the screen where nothing covers the window.
  Repaint(window);
  POINT corner{2, 2};
  ClientToScreen(window, &corner);
  ControlSearch version{102};
  EnumChildWindows(window, FindControl, reinterpret_cast<LPARAM>(&version));
  unsigned versionColour = 0;
  if (version.found) {
    RECT area;
    GetClientRect(version.found, &area);
    POINT spot{area.right - 3, area.bottom / 2};
    ClientToScreen(version.found, &spot);
    versionColour = ScreenColour(spot.x, spot.y);
  }
  std::printf("colours form %06X btnface %06X version %06X inactiveborder %06X window %06X\n",
              ScreenColour(corner.x, corner.y), SystemColour(COLOR_BTNFACE), versionColour,
              SystemColour(COLOR_INACTIVEBORDER), SystemColour(COLOR_WINDOW));
  std::fflush(stdout);
  return true;
}

// ---- screenshots ------------------------------------------------------------------------------

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void PutBig32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void PutChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  PutBig32(out, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  PutBig32(out, Crc32(body.data(), body.size()));
}

// An 8-bit RGB PNG; the pixel rows (filter byte 0 in front of each) go into stored deflate blocks.
std::vector<std::uint8_t> EncodePng(int width, int height, const std::vector<std::uint8_t>& rgb) {
  std::vector<std::uint8_t> raw;
  const auto stride = static_cast<std::size_t>(width) * 3;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    const auto row = rgb.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * stride);
    raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(stride));
  }
  std::vector<std::uint8_t> zlib{0x78, 0x01};
  std::size_t at = 0;
  do {
    const std::size_t size = std::min<std::size_t>(raw.size() - at, 65535);
    const bool last = at + size == raw.size();
    zlib.push_back(last ? 1 : 0);
    zlib.push_back(static_cast<std::uint8_t>(size));
    zlib.push_back(static_cast<std::uint8_t>(size >> 8));
    zlib.push_back(static_cast<std::uint8_t>(~size));
    zlib.push_back(static_cast<std::uint8_t>(~size >> 8));
    zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                raw.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  } while (at < raw.size());
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBig32(zlib, (b << 16) | a);

  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  PutBig32(header, static_cast<std::uint32_t>(width));
  PutBig32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", zlib);
  PutChunk(png, "IEND", {});
  return png;
}

struct BoxSearch {
  DWORD thread;
  std::vector<HWND> boxes;
};

BOOL CALLBACK FindBoxes(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<BoxSearch*>(data);
  if (IsWindowVisible(window) && ClassOf(window) == "#32770" &&
      GetWindowThreadProcessId(window, nullptr) == search->thread) {
    search->boxes.push_back(window);
  }
  return TRUE;
}

bool Shot(const std::string& title, const std::string& file) {
  HWND window = WaitForWindow(nullptr, title);
  if (!window) return false;
  RECT area;
  GetWindowRect(window, &area);
  BoxSearch search{GetWindowThreadProcessId(window, nullptr), {}};
  EnumWindows(FindBoxes, reinterpret_cast<LPARAM>(&search));
  int below = area.bottom + 8;
  for (HWND box : search.boxes) {
    RECT boxArea, overlap;
    GetWindowRect(box, &boxArea);
    if (IntersectRect(&overlap, &boxArea, &area)) {
      const int left = area.left + ((area.right - area.left) - (boxArea.right - boxArea.left)) / 2;
      SetWindowPos(box, nullptr, left, below, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      GetWindowRect(box, &boxArea);
      below = boxArea.bottom + 8;
    }
    UnionRect(&area, &area, &boxArea);
    Repaint(box);
  }
  Repaint(window);

  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return false;
  }
  HGDIOBJ previous = SelectObject(memory, bitmap);
  const BOOL copied = BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
  GdiFlush();
  std::vector<std::uint8_t> rgb;
  std::set<std::uint32_t> colours;
  const auto* pixels = static_cast<const std::uint32_t*>(bits);
  for (int i = 0; i < width * height; ++i) {
    const std::uint32_t pixel = pixels[i] & 0xFFFFFF;  // 0x00RRGGBB
    colours.insert(pixel);
    rgb.push_back(static_cast<std::uint8_t>(pixel >> 16));
    rgb.push_back(static_cast<std::uint8_t>(pixel >> 8));
    rgb.push_back(static_cast<std::uint8_t>(pixel));
  }
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (!copied) return false;

  const std::vector<std::uint8_t> png = EncodePng(width, height, rgb);
  FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return false;
  const bool written = std::fwrite(png.data(), 1, png.size(), out) == png.size();
  std::fclose(out);
  std::printf("shot %s %dx%d colours %zu boxes %zu\n", file.c_str(), width, height, colours.size(),
              search.boxes.size());
  std::fflush(stdout);
  return written;
}

// Waits up to 30 seconds for the window's minimised state to become the one given.
bool WaitIconic(const std::string& title, bool iconic, bool minimize) {
  HWND window = WaitForWindow(nullptr, title);
  if (!window) return false;
  if (minimize) ShowWindow(window, SW_MINIMIZE);
  for (int i = 0; i < 300; ++i) {
    if ((IsIconic(window) != FALSE) == iconic) {
      std::printf("window [%s] %s\n", title.c_str(), iconic ? "minimised" : "not minimised");
      std::fflush(stdout);
      return true;
    }
    Sleep(100);
  }
  return false;
}

// ---- a user's pick, the end of a session, a window of another program ----------------------------

BOOL CALLBACK FindCombo(HWND child, LPARAM data) {
  if (ClassOf(child) == "ComboBox") {
    *reinterpret_cast<HWND*>(data) = child;
    return FALSE;
  }
  return TRUE;
}

bool Pick(const std::string& title, int item) {
  HWND window = WaitForWindow(nullptr, title);
  if (!window) return false;
  HWND combo = nullptr;
  EnumChildWindows(window, FindCombo, reinterpret_cast<LPARAM>(&combo));
  if (!combo) return false;
  SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
  SendMessageA(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(combo));
  std::printf("picked %d\n", item);
  std::fflush(stdout);
  return true;
}

bool EndSession(const std::string& title) {
  // The window may be hidden (an application window that carries the title).
  HWND window = nullptr;
  for (int i = 0; i < kWaitSteps && !window; ++i) {
    window = FindWindowA(nullptr, title.c_str());
    if (!window) Sleep(100);
  }
  if (!window) return false;
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, static_cast<LPARAM>(ENDSESSION_LOGOFF), SMTO_NORMAL, 30000, &answer)) {
    return false;
  }
  std::printf("endsession %s\n", answer ? "allowed" : "refused");
  std::fflush(stdout);
  SendMessageTimeoutA(window, WM_ENDSESSION, answer ? TRUE : FALSE, static_cast<LPARAM>(ENDSESSION_LOGOFF), SMTO_NORMAL, 30000,
                      nullptr);
  return true;
}

bool HoldWindow(const std::string& title, int seconds) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "WinClickerHold";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, "WinClickerHold", title.c_str(), WS_POPUP, 0, 0, 0, 0,
                                nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (!window) return false;
  std::printf("holding a window titled [%s]\n", title.c_str());
  std::fflush(stdout);
  const DWORD end = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
  while (static_cast<LONG>(end - GetTickCount()) > 0) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  DestroyWindow(window);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    const auto colon = step.find(':');
    const std::string kind = step.substr(0, colon);
    const std::string rest = colon == std::string::npos ? "" : step.substr(colon + 1);
    const auto last = rest.rfind(':');
    const auto first = rest.find(':');
    bool ok = false;
    if (kind == "box") {
      ok = AnswerBox(rest.substr(0, last), last == std::string::npos ? "ok" : rest.substr(last + 1));
    } else if (kind == "await") {
      ok = AwaitBox(rest) != nullptr;
    } else if (kind == "click" && last != std::string::npos) {
      ok = Click(rest.substr(0, last), rest.substr(last + 1));
    } else if (kind == "state") {
      ok = PrintState(rest);
    } else if (kind == "shot" && first != std::string::npos) {
      ok = Shot(rest.substr(0, first), rest.substr(first + 1));
    } else if (kind == "close") {
      ok = CloseWindow(rest);
    } else if (kind == "minimize") {
      ok = WaitIconic(rest, true, true);
    } else if (kind == "pick" && last != std::string::npos) {
      ok = Pick(rest.substr(0, last), std::atoi(rest.substr(last + 1).c_str()));
    } else if (kind == "endsession") {
      ok = EndSession(rest);
    } else if (kind == "hold" && last != std::string::npos) {
      ok = HoldWindow(rest.substr(0, last), std::atoi(rest.substr(last + 1).c_str()));
    } else if (kind == "iconic" && last != std::string::npos) {
      ok = WaitIconic(rest.substr(0, last), rest.substr(last + 1) == "1", false);
    }
    if (!ok) {
      std::printf("step failed: %s\n", step.c_str());
      std::fflush(stdout);
      ++failed;
    }
  }
  return failed;
}
