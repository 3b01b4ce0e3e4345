// Helpers every dialog of the program shares: a dialog procedure wrapper that
// keeps exceptions inside, the state object kept in DWLP_USER, brush holders
// for the WM_CTLCOLOR* answers, running an in-memory template modally or
// modeless and the local loop of a modeless dialog, and the two handlers that
// end a modal dialog.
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

// The colour behind the main window, the find dialog and the selection dialog.
inline constexpr COLORREF kWindowBackground = RGB(222, 222, 255);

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

// Every dialog keeps the object it works on in its DWLP_USER: RunModal and
// CreateModeless pass `state` as the creation parameter, WM_INITDIALOG keeps
// it with KeepDialogState, and every later message reads it back with
// DialogState (nullptr for the few messages before WM_INITDIALOG). The state
// outlives the dialog: it belongs to the caller that waits for it.
void KeepDialogState(HWND dialog, LPARAM init_param);
template <typename State>
State* DialogState(HWND dialog) {
  return reinterpret_cast<State*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

// Runs `tmpl` modally with `owner` disabled meanwhile. Returns the EndDialog
// result, or -1 when the dialog could not be created.
INT_PTR RunModal(const DialogTemplate& tmpl, HWND owner, DLGPROC proc, void* state = nullptr);

// Creates `tmpl` as a modeless dialog (shown if the template has
// WS_VISIBLE); nullptr when it could not be created.
HWND CreateModeless(const DialogTemplate& tmpl, HWND owner, DLGPROC proc, void* state = nullptr);

// Shows the modeless `dialog` (just created, owned by `main`) and runs its
// local loop, with `open` holding the dialog meanwhile and nullptr
// afterwards: blocks for messages and dispatches them (the active dialog gets
// its keyboard handling) until `dialog` no longer exists. Returns true then,
// with the main window shown normally again. Returns false, after destroying
// `dialog`, when the main window ended meanwhile (hidden by EndDialog) or
// WM_QUIT came (posted again for the loops below).
bool RunModelessDialog(HWND dialog, HWND main, HWND& open);

// End the dialog `dialog` with result 1 / 0.
void AcceptHandler(HWND dialog);
void CancelHandler(HWND dialog);

}  // namespace vardek::win

#endif  // VARDEK_UI_DIALOG_UTIL_H_
