#include "ui/save_wait_dialog.h"

#include <string>

#include "ui/control_ids.h"
#include "ui/dialog_template.h"
#include "ui/program_identity.h"

namespace vardek::ui {
namespace {

using win::ControlClass;

// Waits shorter than this show nothing: another copy's step usually takes
// less (a link and a rename).
constexpr int kShowAfterMs = 500;

// "Ожидание: 12 с" for the time waited.
std::wstring WaitedText(int waited_ms) {
  return L"Ожидание: " + std::to_wstring(waited_ms / 1000) + L" с";
}

INT_PTR SaveWaitBody(SaveWait& state, HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_CTLCOLORDLG:
      return state.background.AsResult();
    case WM_CTLCOLORSTATIC:
      // Opaque: the time is drawn anew every moment, over what it said before.
      SetBkColor(reinterpret_cast<HDC>(wparam), win::kWindowBackground);
      return state.background.AsResult();
    case WM_COMMAND:
      // «Отмена», Escape and the close box.
      if (LOWORD(wparam) == IDCANCEL) {
        state.cancelled = true;
        EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
      }
      return TRUE;
  }
  return FALSE;
}

win::DialogTemplate SaveWaitTemplate() {
  win::DialogTemplate t(WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER |
                            DS_SETFONT | DS_3DLOOK | DS_NOFAILCREATE | DS_SETFOREGROUND,
                        0, {0, 0, 220, 70}, kProgramCaption);
  t.Add(ControlClass::kStatic, id::kSaveWaitText,
        L"Журнал сейчас сохраняет другая копия программы. Сохранение продолжится, "
        L"как только она закончит.",
        win::kLabelStyle, 0, {10, 8, 200, 24});
  t.Add(ControlClass::kStatic, id::kSaveWaitTime, WaitedText(0), win::kLabelStyle, 0,
        {10, 34, 120, 10});
  t.Add(ControlClass::kButton, IDCANCEL, L"Отмена", win::kButtonStyle, 0, {150, 48, 60, 14});
  return t;
}

// Every pending message of the thread, the dialog's keys through it.
void PassMessages(HWND dialog) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // for the loops below
      return;
    }
    if (!IsDialogMessageW(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

}  // namespace

bool ShowSaveWaitDialog(SaveWait& wait, int waited_ms) {
  if (waited_ms < kShowAfterMs) return !wait.cancelled;
  if (wait.dialog == nullptr) {
    wait.dialog = win::CreateModeless<SaveWaitBody>(SaveWaitTemplate(), nullptr, wait);
    if (wait.dialog == nullptr) return true;  // waits on unseen, as without a window
  }
  SetDlgItemTextW(wait.dialog, id::kSaveWaitTime, WaitedText(waited_ms).c_str());
  PassMessages(wait.dialog);
  return !wait.cancelled;
}

}  // namespace vardek::ui
