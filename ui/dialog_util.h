// Helpers every dialog of the program shares: a dialog procedure wrapper that
// keeps exceptions inside, brush holders for the WM_CTLCOLOR* answers, and
// running an in-memory template modally or modeless.
#ifndef VARDEK_UI_DIALOG_UTIL_H_
#define VARDEK_UI_DIALOG_UTIL_H_

#include <windows.h>

#include "ui/dialog_template.h"
#include "win/handles.h"

namespace vardek::win {

// A dialog procedure body: same arguments and result as a DLGPROC.
using DialogBody = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// The DLGPROC to register for `Body`. An exception thrown by Body ends at this
// boundary: the message counts as not handled (FALSE), so the dialog manager's
// default processing follows and the program goes on.
template <DialogBody Body>
INT_PTR CALLBACK GuardedDialogProc(HWND dialog, UINT message, WPARAM wparam,
                                   LPARAM lparam) noexcept {
  try {
    return Body(dialog, message, wparam, lparam);
  } catch (...) {
    return FALSE;
  }
}

// A solid brush of one colour, created on construction and deleted with the
// holder. Answer WM_CTLCOLORDLG with AsResult().
class SolidBrush {
 public:
  explicit SolidBrush(COLORREF colour) : brush_(CreateSolidBrush(colour)) {}
  HBRUSH get() const { return brush_.get(); }
  INT_PTR AsResult() const { return reinterpret_cast<INT_PTR>(brush_.get()); }

 private:
  unique_hbrush brush_;
};

// Answer to WM_CTLCOLORSTATIC / WM_CTLCOLORBTN for text drawn over the
// dialog's own background: `text` colour, transparent mode, hollow brush.
INT_PTR TransparentTextColours(HDC dc, COLORREF text);

// The module whose resources and templates the dialogs use.
HINSTANCE ProgramInstance();

// Runs `tmpl` modally with `owner` disabled meanwhile. Returns the EndDialog
// result, or -1 when the dialog could not be created.
INT_PTR RunModal(const DialogTemplate& tmpl, HWND owner, DLGPROC proc, LPARAM param = 0);

// Creates `tmpl` as a modeless dialog (shown if the template has
// WS_VISIBLE); nullptr when it could not be created.
HWND CreateModeless(const DialogTemplate& tmpl, HWND owner, DLGPROC proc, LPARAM param = 0);

}  // namespace vardek::win

#endif  // VARDEK_UI_DIALOG_UTIL_H_
