#include "ui/find_dialog.h"

#include <string>

#include "core/record_store.h"
#include "core/search.h"
#include "ui/dialog_template.h"
#include "ui/dialog_util.h"
#include "ui/main_window.h"
#include "ui/message_popup.h"
#include "ui/progress_dialog.h"
#include "ui/text_1251.h"

namespace vardek::ui {
namespace {

using win::ControlClass;

constexpr COLORREF kFindBackground = RGB(222, 222, 255);
constexpr COLORREF kLabelColour = RGB(0, 0, 255);
constexpr int32_t kProgressAbove = 1000;

HWND g_open = nullptr;

struct FindState {
  HWND main;
  win::SolidBrush background{kFindBackground};
};

FindState* StateOf(HWND dialog) {
  return reinterpret_cast<FindState*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

bool IsDialogWindow(HWND window) {
  wchar_t name[8] = {};
  return GetClassNameW(window, name, 8) && std::wstring_view(name) == L"#32770";
}

win::DialogTemplate FindTemplate(const std::wstring& text) {
  // No DS_ABSALIGN: the position counts from the owner's client area.
  win::DialogTemplate t(WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK | DS_NOFAILCREATE, 0,
                        {100, 50, 200, 50}, L"Поиск записи");
  t.Add(ControlClass::kStatic, win::kNoId, L"Найти текст:", win::kLabelStyle, 0, {2, 7, 21, 28});
  t.Add(ControlClass::kEdit, id::kFindText, text, win::kEditStyle, WS_EX_CLIENTEDGE,
        {30, 7, 140, 14});
  t.Add(ControlClass::kButton, id::kFindNext, L"Найти / Далее",
        WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 0, {30, 30, 70, 14});
  t.Add(ControlClass::kButton, IDCANCEL, L"Отмена", win::kButtonStyle, 0, {130, 30, 40, 14});
  return t;
}

BOOL OnInitDialog(HWND dialog, LPARAM param) {
  SetWindowLongPtrW(dialog, DWLP_USER, param);
  SetPropW(dialog, kParentProperty, StateOf(dialog)->main);
  return TRUE;
}

INT_PTR OnCtlColorDlg(HWND dialog) {
  const FindState* state = StateOf(dialog);
  return state ? state->background.AsResult() : FALSE;
}

// A modeless dialog ends by going away: EndDialog alone would only hide it.
INT_PTR OnCommand(HWND dialog, int code, int command) {
  FindDialogCommand(dialog, WM_COMMAND, code, command);
  if (command == IDCANCEL) {
    CancelHandler(dialog);
    DestroyWindow(dialog);
  }
  return FALSE;
}

INT_PTR OnDestroy(HWND dialog) {
  FindDialogCommand(dialog, WM_DESTROY, 0, 0);
  return FALSE;
}

INT_PTR FindBody(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(dialog, lparam);
    case WM_CTLCOLORDLG:
      return OnCtlColorDlg(dialog);
    case WM_CTLCOLORSTATIC:
      return win::TransparentTextColours(reinterpret_cast<HDC>(wparam), kLabelColour);
    case WM_COMMAND:
      return OnCommand(dialog, HIWORD(wparam), LOWORD(wparam));
    case WM_DESTROY:
      return OnDestroy(dialog);
  }
  return FALSE;
}

std::wstring NotFoundText(const std::string& text) {
  return L"Контекст  << " + win::WideFrom1251(text) + L" >>  не найден.\r" +
         L" Измените или сократите текст.";
}

}  // namespace

HWND FindDialogHandle() { return g_open; }

void FindDialogCommand(HWND dialog, UINT message, int code, int command) {
  if (message == WM_DESTROY) {
    RemovePropW(dialog, kParentProperty);
  } else if (message == WM_COMMAND && code == EN_UPDATE) {
    SetLastSearchText(win::GetText1251(GetDlgItem(dialog, command)));
  } else if (message == WM_COMMAND && command == id::kFindNext && code == 0) {
    FindDialogSearch(dialog);
  }
}

void FindDialogSearch(HWND dialog) {
  if (LastSearchText().empty()) {
    MessagePopup(dialog, L"Не указан контекст для поиска !", kPopupWidth);
    return;
  }
  const SearchPattern pattern = MakeSearchPattern(LastSearchText());
  const bool search_bar = MenuItemState(cmd::kSearchBar) != 0;
  RecordStore& store = Store();
  if (store.RecordCount() > kProgressAbove) {
    EnableWindow(dialog, FALSE);
    RunProgressDialog(dialog);
    EnableWindow(dialog, TRUE);
  }
  const int32_t hit = FindNextRecord(store, pattern);
  if (hit != 0) {
    SetEditDirty(0);
    store.SetCurrentIndex(hit);
    HWND main = static_cast<HWND>(GetPropW(dialog, kParentProperty));
    ShowRecord(main, store.CurrentIndex());
    RefreshButtons(main);
    return;
  }
  if (search_bar) RunProgressDialog(dialog);
  MessageBoxW(nullptr, NotFoundText(LastSearchText()).c_str(), L"Поиск", MB_ICONHAND | MB_OK);
}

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

void OpenFindDialog(HWND main) {
  if (g_open) {
    SetForegroundWindow(g_open);
    SendMessageW(g_open, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(g_open, id::kFindNext)),
                 TRUE);
    return;
  }
  FindState state{main};
  HWND dialog =
      win::CreateModeless(FindTemplate(win::WideFrom1251(LastSearchText())), main,
                          win::GuardedDialogProc<FindBody>, reinterpret_cast<LPARAM>(&state));
  if (!dialog) return;
  g_open = dialog;
  ShowWindow(dialog, SW_SHOW);
  const bool main_goes_on = WaitForModelessDialog(dialog, main);
  if (main_goes_on) ShowWindow(main, SW_SHOWNORMAL);
  g_open = nullptr;
}

}  // namespace vardek::ui
