#include "ui/dialog_util.h"

namespace vardek::win {

INT_PTR TransparentTextColours(HDC dc, COLORREF text) {
  SetTextColor(dc, text);
  SetBkMode(dc, TRANSPARENT);
  return reinterpret_cast<INT_PTR>(GetStockObject(HOLLOW_BRUSH));
}

HINSTANCE ProgramInstance() { return GetModuleHandleW(nullptr); }

INT_PTR RunModal(const DialogTemplate& tmpl, HWND owner, DLGPROC proc, LPARAM param) {
  return DialogBoxIndirectParamW(ProgramInstance(), tmpl.get(), owner, proc, param);
}

HWND CreateModeless(const DialogTemplate& tmpl, HWND owner, DLGPROC proc, LPARAM param) {
  return CreateDialogIndirectParamW(ProgramInstance(), tmpl.get(), owner, proc, param);
}

}  // namespace vardek::win
