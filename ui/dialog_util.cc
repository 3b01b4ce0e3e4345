#include "ui/dialog_util.h"

#include <string_view>

namespace vardek::win {
namespace {

bool IsDialogWindow(HWND window) {
  wchar_t name[8] = {};
  return GetClassNameW(window, name, 8) && std::wstring_view(name) == L"#32770";
}

// The local loop of a modeless dialog: blocks for messages and dispatches
// them until `dialog` no longer exists (true), or destroys `dialog` and
// returns false when the main window ended meanwhile or WM_QUIT came.
bool WaitForModelessDialog(HWND dialog, HWND main) {
  while (IsWindow(dialog)) {
    if (main && !IsWindowVisible(main)) {
      DestroyWindow(dialog);
      return false;
    }
    MSG msg;
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      DestroyWindow(dialog);
      return false;
    }
    // The dialog a key is meant for is the one holding its target window,
    // which is the active dialog while this thread is in front.
    HWND target = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (!target || !IsDialogWindow(target)) target = GetActiveWindow();
    if (target && IsDialogWindow(target) && IsDialogMessageW(target, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

}  // namespace

INT_PTR TransparentTextColours(HDC dc, COLORREF text) {
  SetTextColor(dc, text);
  SetBkMode(dc, TRANSPARENT);
  return reinterpret_cast<INT_PTR>(GetStockObject(HOLLOW_BRUSH));
}

HINSTANCE ProgramInstance() { return GetModuleHandleW(nullptr); }

INT_PTR RunModalProc(const DialogTemplate& tmpl, HWND owner, DLGPROC proc, void* state) {
  return DialogBoxIndirectParamW(ProgramInstance(), tmpl.get(), owner, proc,
                                 reinterpret_cast<LPARAM>(state));
}

HWND CreateModelessProc(const DialogTemplate& tmpl, HWND owner, DLGPROC proc, void* state) {
  return CreateDialogIndirectParamW(ProgramInstance(), tmpl.get(), owner, proc,
                                    reinterpret_cast<LPARAM>(state));
}

bool RunModelessDialog(HWND dialog, HWND main, HWND& open) {
  open = dialog;
  const scope_exit clear_open([&open] { open = nullptr; });
  ShowWindow(dialog, SW_SHOW);
  if (!WaitForModelessDialog(dialog, main)) return false;
  ShowWindow(main, SW_SHOWNORMAL);
  return true;
}

void AcceptHandler(HWND dialog) { EndDialog(dialog, 1); }
void CancelHandler(HWND dialog) { EndDialog(dialog, 0); }

namespace {

struct OkBoxState {
  SolidBrush face;
  COLORREF face_colour;
  COLORREF text;
};

INT_PTR OkBoxBody(OkBoxState& state, HWND box, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      MessageBeep(MB_OK);
      return TRUE;  // focus to the Ok button
    case WM_CTLCOLORDLG:
      return state.face.AsResult();
    case WM_CTLCOLORSTATIC:
      SetTextColor(reinterpret_cast<HDC>(wparam), state.text);
      SetBkColor(reinterpret_cast<HDC>(wparam), state.face_colour);
      return state.face.AsResult();
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) AcceptHandler(box);
      return FALSE;
  }
  return FALSE;
}

}  // namespace

INT_PTR RunOkBox(const DialogTemplate& tmpl, HWND owner, COLORREF face, COLORREF text) {
  OkBoxState state{SolidBrush(face), face, text};
  return RunModal<OkBoxBody>(tmpl, owner, state);
}

}  // namespace vardek::win
