// The modeless find dialog of the "Поиск" button, and the pieces the
// selection dialog shares with it: its handler FindDialogCommand, the window
// property through which both reach the main window, and the local loop that
// waits for a modeless dialog to go.
#ifndef VARDEK_UI_FIND_DIALOG_H_
#define VARDEK_UI_FIND_DIALOG_H_

#include <windows.h>

namespace vardek::ui {

namespace id {
inline constexpr int kFindText = 125;  // the text box of the find and selection dialogs
inline constexpr int kFindNext = 1;    // "Найти / Далее"
}  // namespace id

// Set on the find and selection dialogs to the main window's handle.
inline constexpr wchar_t kParentProperty[] = L"Parent";

// Opens the find dialog owned by `main`, or brings an open one forward with
// the focus on "Найти / Далее"; returns after the dialog has closed, with the
// main window shown normally. Messages of every window are dispatched
// meanwhile, so the main window stays usable.
void OpenFindDialog(HWND main);

// The open marker: the find dialog from just before it is shown until after
// it has been destroyed, else nullptr.
HWND FindDialogHandle();

// The handler of the find and selection dialogs, called for every message
// of `dialog` with the notification code and command identifier of
// WM_COMMAND (0 otherwise). WM_DESTROY removes the "Parent" property;
// EN_UPDATE from any control stores that control's text as LastSearchText;
// command 1 with code 0 runs FindDialogSearch. Never reports anything handled.
void FindDialogCommand(HWND dialog, UINT message, int code, int command);

// The search of "Найти / Далее", on the store of the main window given by
// `dialog`'s "Parent" property: refuses an empty LastSearchText with a popup,
// shows the progress dialog first for more than 1000 records, then moves the
// main window to the next matching record or reports in a message box that
// none matches (after the progress dialog when "Линейка поиска" is checked).
void FindDialogSearch(HWND dialog);

// The local loop of a modeless dialog: blocks for messages and dispatches
// them (the active dialog gets its keyboard handling) until `dialog` no
// longer exists. Returns true then. Returns false, after destroying `dialog`,
// when the main window `main` ended meanwhile (hidden by EndDialog) or
// WM_QUIT came (posted again for the loops below).
bool WaitForModelessDialog(HWND dialog, HWND main);

}  // namespace vardek::ui

#endif  // VARDEK_UI_FIND_DIALOG_H_
