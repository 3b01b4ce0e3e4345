// Helpers every dialog of the program shares: the dialog procedure that hands
// each message to its body with the dialog's state and keeps exceptions
// inside, brush holders for the WM_CTLCOLOR* answers, running an in-memory
// template modally or modeless and the local loop of a modeless dialog, and
// the two handlers that end a modal dialog, and the body of an Ok-only box.
#ifndef VARDEK_UI_DIALOG_UTIL_H_
#define VARDEK_UI_DIALOG_UTIL_H_

#include <windows.h>

#include "ui/dialog_template.h"
#include "win/handles.h"

namespace vardek::win {

// Every dialog keeps the object it works on, its state, in its DWLP_USER: the
// caller that runs it passes the state (RunModal, CreateModeless) and waits
// for the dialog, so the state outlives it.
// A dialog's body takes its state, then the arguments of a DLGPROC:
//   INT_PTR FindBody(SearchDialogState& state, HWND dialog, UINT message,
//                    WPARAM wparam, LPARAM lparam);
template <typename Body>
struct DialogBodyTraits;
template <typename S>
struct DialogBodyTraits<INT_PTR (*)(S&, HWND, UINT, WPARAM, LPARAM)> {
  using State = S;
};
// The state type of the body `Body`.
template <auto Body>
using DialogStateOf = typename DialogBodyTraits<decltype(Body)>::State;

// The DLGPROC to register for `Body`. WM_INITDIALOG keeps
// its parameter, a State*, in DWLP_USER; from then on every message goes to
// Body with that state, WM_INITDIALOG included. The few messages before it
// are not handled (FALSE). An exception thrown by Body ends at this
// boundary: the message counts as not handled, so the dialog manager's
// default processing follows and the program goes on.
template <auto Body>
INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  using State = DialogStateOf<Body>;
  try {
    if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, DWLP_USER, lparam);
    auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (state == nullptr) return FALSE;
    return Body(*state, dialog, message, wparam, lparam);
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

INT_PTR RunModalProc(const DialogTemplate& tmpl, HWND owner, DLGPROC proc, void* state);
HWND CreateModelessProc(const DialogTemplate& tmpl, HWND owner, DLGPROC proc, void* state);

// Runs `tmpl` modally with `owner` disabled meanwhile, its messages going to
// `Body` with `state`. Returns the EndDialog result, or -1 when the dialog
// could not be created.
template <auto Body>
INT_PTR RunModal(const DialogTemplate& tmpl, HWND owner, DialogStateOf<Body>& state) {
  return RunModalProc(tmpl, owner, DialogProc<Body>, &state);
}

// Creates `tmpl` as a modeless dialog (shown if the template has
// WS_VISIBLE), its messages going to `Body` with `state`; nullptr when it
// could not be created.
template <auto Body>
HWND CreateModeless(const DialogTemplate& tmpl, HWND owner, DialogStateOf<Body>& state) {
  return CreateModelessProc(tmpl, owner, DialogProc<Body>, &state);
}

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

// Runs `tmpl` modally as a box that beeps as it opens and that only its IDOK
// button ends (Escape and WM_CLOSE fall through unhandled), its face in
// `face` and its static text in `text`. Returns RunModal's result.
INT_PTR RunOkBox(const DialogTemplate& tmpl, HWND owner, COLORREF face, COLORREF text);

}  // namespace vardek::win

#endif  // VARDEK_UI_DIALOG_UTIL_H_
