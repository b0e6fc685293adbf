// What the main window shows: the state of its controls. The window logic changes it and hands
// it to the view, which draws it (Win32 controls, console lines, or a test recorder).
#pragma once

#include <string>
#include <vector>

namespace discprog {

inline constexpr char kPanelNoDevice[] = "Can't recognize device!";

struct FormState {
  std::string caption;
  bool systemMenu = true;           // border icons: system menu (and with it the close box)
  std::vector<std::string> driveItems;  // cbDrv
  int selectedItem = -1;
  bool driveListVisible = true;
  std::string versionText;          // eUpdate
  std::string panelText = kPanelNoDevice;  // Panel1
  bool controlsVisible = false;     // pCtrl with bbFlash and btnExit, lying over Panel1
  bool updateEnabled = false;       // bbFlash
  bool exitEnabled = true;          // btnExit
  bool progressEnabled = true;
  int progressMin = 0;
  int progressMax = 100;
  int progress = 0;                 // ProgressBar1
  std::string statusText;           // StatusBar1, simple text
  int driveListFocus = 0;           // counts the times cbDrv was given the input focus
  bool timer1 = true;
  bool timer2 = true;
  bool timer3 = true;

  bool operator==(const FormState&) const = default;
};

}  // namespace discprog
