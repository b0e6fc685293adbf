#include "ui/view_win32.h"

#include <commctrl.h>

#include <cstdio>
#include <utility>

namespace discprog {
namespace {

constexpr char kAppClass[] = "DiscprogApplication";
constexpr char kFormClass[] = "TForm1";
constexpr char kPanelClass[] = "TPanel";

// The window's layout in client pixels at 96 dpi. bbFlash and btnExit lie in pCtrl's client area;
// pCtrl lies over Panel1.
struct Place {
  int x, y, width, height;
};
constexpr int kClientWidth = 384;
constexpr int kClientHeight = 157;
constexpr Place kDrivesPlace{8, 8, 369, 21};
constexpr int kDriveItemHeight = 13;
constexpr int kDroppedListHeight = 200;
constexpr Place kLabelPlace{8, 40, 103, 16};
constexpr Place kVersionPlace{120, 40, 257, 21};
constexpr Place kPanelPlace{16, 72, 361, 40};
constexpr Place kControlsPlace{8, 64, 369, 49};
constexpr Place kUpdatePlace{8, 8, 105, 30};
constexpr Place kExitPlace{248, 8, 100, 30};
constexpr Place kProgressPlace{8, 120, 369, 18};
constexpr Place kStatusPlace{0, 142, 384, 15};

// Control identifiers; a test tool tells the controls apart by them.
enum ControlId : int {
  kIdDrives = 101,   // cbDrv
  kIdVersion = 102,  // eUpdate
  kIdUpdate = 103,   // bbFlash
  kIdExit = 104,     // btnExit
  kIdLabel = 105,    // Label2
  kIdPanel = 106,    // Panel1
  kIdControls = 107, // pCtrl
  kIdProgress = 108, // ProgressBar1
  kIdStatus = 109,   // StatusBar1
};

enum TimerId : UINT_PTR { kIdTimer1 = 1, kIdTimer2 = 2, kIdTimer3 = 3 };

HFONT MakeFont(int height, bool bold) {
  return CreateFontA(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, "Verdana");
}

HWND MakeControl(HWND parent, const char* cls, const char* text, DWORD style, DWORD exStyle,
                 const Place& place, int id, HFONT font) {
  HWND control = CreateWindowExA(exStyle, cls, text, WS_CHILD | style, place.x, place.y,
                                 place.width, place.height, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleA(nullptr), nullptr);
  SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

// A panel: a raised bevel one pixel wide with its caption centred in its font. Whatever its
// controls report (clicks, colours) goes on to the window that holds the panel.
LRESULT CALLBACK PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETFONT:
      SetWindowLongPtrA(panel, GWLP_USERDATA, static_cast<LONG_PTR>(wParam));
      if (LOWORD(lParam)) InvalidateRect(panel, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return GetWindowLongPtrA(panel, GWLP_USERDATA);
    case WM_SETTEXT: {
      const LRESULT result = DefWindowProcA(panel, message, wParam, lParam);
      InvalidateRect(panel, nullptr, TRUE);
      return result;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(panel, &paint);
      RECT area;
      GetClientRect(panel, &area);
      DrawEdge(dc, &area, BDR_RAISEDOUTER, BF_RECT);
      char text[256];
      const int length = GetWindowTextA(panel, text, static_cast<int>(sizeof text));
      if (length > 0) {
        auto* font = reinterpret_cast<HFONT>(GetWindowLongPtrA(panel, GWLP_USERDATA));
        HGDIOBJ previous = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        DrawTextA(dc, text, length, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_EXPANDTABS);
        SelectObject(dc, previous);
      }
      EndPaint(panel, &paint);
      return 0;
    }
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      return SendMessageA(GetParent(panel), message, wParam, lParam);
    default:
      return DefWindowProcA(panel, message, wParam, lParam);
  }
}

// Posted to the application window: look at the stop request.
constexpr UINT kStopMessage = WM_APP + 1;

void Show(HWND control, bool visible) { ::ShowWindow(control, visible ? SW_SHOW : SW_HIDE); }

}  // namespace

// ---- application -----------------------------------------------------------------------------

Win32Application::~Win32Application() {
  if (HWND window = appWindow_.exchange(nullptr)) DestroyWindow(window);
}

LRESULT CALLBACK Win32Application::AppProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<Win32Application*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (self) return self->HandleAppMessage(window, message, wParam, lParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT Win32Application::HandleAppMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kStopMessage:
      StopWhenFree();
      return 0;
    case WM_QUERYENDSESSION:
      // The session is about to end: the run stops at the next point that cuts no write
      // sequence. While a drive's sequence is under way the end is refused.
      if (stop_) stop_->Raise();
      if (held_) return FALSE;
      WakeForStop();
      return TRUE;
    case WM_ENDSESSION:
      if (wParam) {
        if (stop_) stop_->Raise();
        StopWhenFree();
      }
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

void Win32Application::StopWhenFree() {
  if (stop_ && stop_->Raised() && !held_) Terminate();
}

void Win32Application::WakeForStop() {
  if (HWND window = appWindow_.load()) PostMessageA(window, kStopMessage, 0, 0);
}

void Win32Application::HoldShutdown(bool hold) {
  HWND window = appWindow_.load();
  if (hold) {
    held_ = true;
    if (window) ShutdownBlockReasonCreate(window, kShutdownBlockReason);
    return;
  }
  if (window) ShutdownBlockReasonDestroy(window);
  held_ = false;
  // A stop requested during the hold ends the run now; the message lets the window finish
  // what it does at the cycle's end first.
  if (stop_ && stop_->Raised()) WakeForStop();
}

void Win32Application::Initialize() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  WNDCLASSA appClass{};
  appClass.lpfnWndProc = &Win32Application::AppProc;
  appClass.hInstance = GetModuleHandleA(nullptr);
  appClass.lpszClassName = kAppClass;
  RegisterClassA(&appClass);
  // The application window: never visible, it carries the title and owns the main window.
  HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, kAppClass, "", WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, GetModuleHandleA(nullptr), nullptr);
  if (window) SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  appWindow_ = window;
  // A stop requested before the window existed found nothing to tell.
  if (stop_ && stop_->Raised()) WakeForStop();
}

void Win32Application::SetTitle(std::string_view title) {
  title_ = title;
  if (HWND window = appWindow()) SetWindowTextA(window, title_.c_str());
}

void Win32Application::SetMainForm(FormEvents& form) { view_.Create(appWindow(), form); }

void Win32Application::Run() {
  if (terminated_) return;
  if (showMainForm_) view_.ShowWindow();
  MSG message;
  while (!terminated_ && GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageA(view_.window(), &message)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
}

void Win32Application::ProcessMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      terminated_ = true;
      break;
    }
    if (!IsDialogMessageA(view_.window(), &message)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
}

void Win32Application::Terminate() {
  if (!terminated_) PostQuitMessage(0);
  terminated_ = true;
}

BoxResult Win32Application::MessageBox(std::string_view text, std::string_view caption,
                                       BoxButtons buttons, BoxIcon icon) {
  UINT style = buttons == BoxButtons::YesNo ? MB_YESNO : MB_OK;
  if (icon == BoxIcon::Information) style |= MB_ICONINFORMATION;
  if (icon == BoxIcon::Warning) style |= MB_ICONWARNING;
  const std::string body(text);
  const std::string title(caption);
  // Without a caption of its own the box shows the system's default title.
  HWND owner = view_.window() && IsWindowVisible(view_.window()) ? view_.window() : appWindow();
  const int pressed = MessageBoxA(owner, body.c_str(), caption.empty() ? nullptr : title.c_str(),
                                  style | MB_TASKMODAL);
  if (buttons == BoxButtons::Ok) return BoxResult::Ok;
  return pressed == IDYES ? BoxResult::Yes : BoxResult::No;
}

void Win32Application::ShowException(const std::exception& error) {
  MessageBoxA(appWindow(), error.what(), title_.c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

// ---- main window -----------------------------------------------------------------------------

Win32MainView::~Win32MainView() {
  if (form_) DestroyWindow(form_);
  for (HFONT font : {font11_, font13_, font11Bold_, font13Bold_}) {
    if (font) DeleteObject(font);
  }
}

void Win32MainView::Create(HWND owner, FormEvents& events) {
  events_ = &events;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  // The form and its panels: the arrow cursor and the button-face colour.
  for (const auto& [name, procedure] : {std::pair{kFormClass, &FormProc}, std::pair{kPanelClass, &PanelProc}}) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = name;
    RegisterClassA(&windowClass);
  }

  // A single fixed border: a caption with the system menu and the minimise box, no sizing
  // frame, no maximise box.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_TOPMOST;
  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  form_ = CreateWindowExA(exStyle, kFormClass, "", style, x, y, width, height, owner, nullptr,
                          instance, this);

  font11_ = MakeFont(-11, false);
  font13_ = MakeFont(-13, false);
  font11Bold_ = MakeFont(-11, true);
  font13Bold_ = MakeFont(-13, true);
  SendMessageA(form_, WM_SETFONT, reinterpret_cast<WPARAM>(font11_), FALSE);

  // Children are created in tab order (cbDrv first); each new one goes below the ones before,
  // so pCtrl is made before Panel1 to lie over it.
  cbDrv_ = MakeControl(form_, WC_COMBOBOXA, "", WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
                       0, Place{kDrivesPlace.x, kDrivesPlace.y, kDrivesPlace.width, kDroppedListHeight},
                       kIdDrives, font11_);
  SizeDriveList();
  label2_ = MakeControl(form_, WC_STATICA, "Update F/W to ", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0,
                        kLabelPlace, kIdLabel, font13_);
  eUpdate_ = MakeControl(form_, WC_EDITA, "", WS_VISIBLE | ES_READONLY | ES_AUTOHSCROLL,
                         WS_EX_CLIENTEDGE, kVersionPlace, kIdVersion, font11Bold_);
  SetWindowSubclass(eUpdate_, VersionBoxProc, 1, reinterpret_cast<DWORD_PTR>(this));
  pCtrl_ = MakeControl(form_, kPanelClass, "", WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                       WS_EX_CONTROLPARENT, kControlsPlace, kIdControls, font11_);
  bbFlash_ = MakeControl(pCtrl_, WC_BUTTONA, "Update", WS_VISIBLE | WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON,
                         0, kUpdatePlace, kIdUpdate, font13Bold_);
  btnExit_ = MakeControl(pCtrl_, WC_BUTTONA, "Exit", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0,
                         kExitPlace, kIdExit, font13Bold_);
  panel1_ = MakeControl(form_, kPanelClass, kPanelNoDevice, WS_VISIBLE | WS_CLIPSIBLINGS, 0,
                        kPanelPlace, kIdPanel, font11Bold_);
  progress_ = MakeControl(form_, PROGRESS_CLASSA, "", WS_VISIBLE, 0, kProgressPlace, kIdProgress,
                          font11_);
  // Placed by the layout, not by the status bar's own rule (the bottom of the window).
  status_ = MakeControl(form_, STATUSCLASSNAMEA, "",
                        WS_VISIBLE | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER, 0,
                        kStatusPlace, kIdStatus, font11_);
  SendMessageA(status_, SB_SIMPLE, TRUE, 0);

  SetTimer(form_, kIdTimer1, 1000, nullptr);
  SetTimer(form_, kIdTimer2, 1000, nullptr);
  SetTimer(form_, kIdTimer3, 10, nullptr);
  created_ = true;
  Apply(pending_, true);
}

void Win32MainView::SizeDriveList() {
  // The items are 13 pixels high; the selection field is made as high as the closed list's
  // 21 pixels allow, whatever the system's borders. The closed height is measured after each
  // change: systems differ in what the field height they report includes.
  SendMessageA(cbDrv_, CB_SETITEMHEIGHT, 0, kDriveItemHeight);
  auto closedHeight = [this] {
    RECT closed;
    GetWindowRect(cbDrv_, &closed);
    return static_cast<int>(closed.bottom - closed.top);
  };
  int field = static_cast<int>(SendMessageA(cbDrv_, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
  for (int pass = 0; pass < 3; ++pass) {
    const int difference = kDrivesPlace.height - closedHeight();
    if (difference == 0 || field + difference <= 0) break;
    field += difference;
    SendMessageA(cbDrv_, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
  }
}

void Win32MainView::ShowWindow() {
  if (!form_) return;
  ::ShowWindow(form_, SW_SHOWNORMAL);
  UpdateWindow(form_);
  SetForegroundWindow(form_);
}

void Win32MainView::Render(const FormState& state) {
  pending_ = state;
  if (created_) Apply(state, false);
}

void Win32MainView::Apply(const FormState& s, bool all) {
  auto changed = [&](auto member) { return all || shown_.*member != s.*member; };
  if (changed(&FormState::caption)) SetWindowTextA(form_, s.caption.c_str());
  if (changed(&FormState::systemMenu)) {
    LONG_PTR style = GetWindowLongPtrA(form_, GWL_STYLE);
    style = s.systemMenu ? (style | WS_SYSMENU) : (style & ~static_cast<LONG_PTR>(WS_SYSMENU));
    SetWindowLongPtrA(form_, GWL_STYLE, style);
    SetWindowPos(form_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  }
  if (changed(&FormState::driveItems)) {
    SendMessageA(cbDrv_, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : s.driveItems) {
      SendMessageA(cbDrv_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
  }
  // Against the control itself, not what was shown last: a pick that the window logic turned
  // back (a cycle keeps its drive) leaves the state as it was, while the control shows the pick.
  if (changed(&FormState::driveItems) ||
      SendMessageA(cbDrv_, CB_GETCURSEL, 0, 0) != static_cast<LRESULT>(s.selectedItem)) {
    SendMessageA(cbDrv_, CB_SETCURSEL, static_cast<WPARAM>(s.selectedItem), 0);
  }
  if (changed(&FormState::driveListVisible)) Show(cbDrv_, s.driveListVisible);
  if (changed(&FormState::driveListFocus) && !all) {
    focus_ = cbDrv_;
    SetFocus(cbDrv_);
  }
  if (changed(&FormState::versionText)) SetWindowTextA(eUpdate_, s.versionText.c_str());
  if (changed(&FormState::panelText)) SetWindowTextA(panel1_, s.panelText.c_str());
  // pCtrl lies over Panel1: showing it covers the panel and its text.
  if (changed(&FormState::controlsVisible)) Show(pCtrl_, s.controlsVisible);
  if (changed(&FormState::updateEnabled)) EnableWindow(bbFlash_, s.updateEnabled);
  if (changed(&FormState::exitEnabled)) EnableWindow(btnExit_, s.exitEnabled);
  if (changed(&FormState::progressMin) || changed(&FormState::progressMax)) {
    SendMessageA(progress_, PBM_SETRANGE32, static_cast<WPARAM>(s.progressMin), s.progressMax);
  }
  if (changed(&FormState::progressEnabled)) EnableWindow(progress_, s.progressEnabled);
  if (changed(&FormState::progress)) SendMessageA(progress_, PBM_SETPOS, static_cast<WPARAM>(s.progress), 0);
  if (changed(&FormState::statusText)) {
    SendMessageA(status_, SB_SETTEXTA, 255, reinterpret_cast<LPARAM>(s.statusText.c_str()));
  }
  if (changed(&FormState::timer1) && !all) {
    if (s.timer1) SetTimer(form_, kIdTimer1, 1000, nullptr); else KillTimer(form_, kIdTimer1);
  }
  if (changed(&FormState::timer2) && !all) {
    if (s.timer2) SetTimer(form_, kIdTimer2, 1000, nullptr); else KillTimer(form_, kIdTimer2);
  }
  if (changed(&FormState::timer3) && !all) {
    if (s.timer3) SetTimer(form_, kIdTimer3, 10, nullptr); else KillTimer(form_, kIdTimer3);
  }
  shown_ = s;
}

LRESULT CALLBACK Win32MainView::FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32MainView*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (self && self->created_) return self->Handle(message, wParam, lParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK Win32MainView::VersionBoxProc(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam, UINT_PTR, DWORD_PTR data) {
  // Every click counts: the second of two quick ones comes as a double click.
  if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) {
    reinterpret_cast<Win32MainView*>(data)->events_->eUpdateClick();
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

void Win32MainView::RestoreFocus() {
  // Shown in the window, by the controls' own styles: the window itself may not be visible
  // yet when it is activated.
  auto shown = [this](HWND control) {
    for (HWND at = control; at && at != form_; at = GetParent(at)) {
      if (!(GetWindowLongPtrA(at, GWL_STYLE) & WS_VISIBLE)) return false;
    }
    return true;
  };
  for (HWND control : {focus_, cbDrv_}) {
    if (control && shown(control) && IsWindowEnabled(control)) {
      SetFocus(control);
      return;
    }
  }
  SetFocus(form_);
}

LRESULT Win32MainView::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      if (id == kIdDrives && code == CBN_SELCHANGE) {
        events_->cbDrvChange(static_cast<int>(SendMessageA(cbDrv_, CB_GETCURSEL, 0, 0)));
      } else if (id == kIdUpdate && code == BN_CLICKED) {
        events_->bbFlashClick();
      } else if (id == kIdExit && code == BN_CLICKED) {
        events_->btnExitClick();
      }
      return 0;
    }
    case WM_TIMER:
      if (wParam == kIdTimer1) events_->Timer1Timer();
      if (wParam == kIdTimer2) events_->Timer2Timer();
      if (wParam == kIdTimer3) events_->Timer3Timer();
      return 0;
    case WM_CTLCOLORSTATIC:
      // The read-only version box has the inactive border's colour.
      if (reinterpret_cast<HWND>(lParam) == eUpdate_) {
        auto* dc = reinterpret_cast<HDC>(wParam);
        SetBkColor(dc, GetSysColor(COLOR_INACTIVEBORDER));
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_INACTIVEBORDER));
      }
      return DefWindowProcA(form_, message, wParam, lParam);
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        focus_ = focus && IsChild(form_, focus) ? focus : nullptr;
        return 0;
      }
      if (!HIWORD(wParam)) RestoreFocus();  // not when minimised
      return 0;
    case WM_CLOSE:
      if (!shown_.systemMenu) return 0;  // no close box while an update runs
      events_->FormClose();  // ends the application
      return 0;
    default:
      return DefWindowProcA(form_, message, wParam, lParam);
  }
}

}  // namespace discprog
