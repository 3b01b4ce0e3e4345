// The selection dialog: asks for the text to select by and, when it closes,
// writes every matching record into Temp.txt and says where the result is.
#ifndef VARDEK_UI_SELECTION_DIALOG_H_
#define VARDEK_UI_SELECTION_DIALOG_H_

#include <windows.h>

namespace vardek::ui {

// Handler of the main window's button 29. Opens the selection dialog (or
// brings the open one forward and returns at once) and waits, dispatching the
// messages of every window, until the dialog is gone; closing it by "Запись",
// Escape or the close box then writes the report with the progress dialog
// over the disabled main window and shows the closing message: the success
// message, or the reason and the full path when the file could not be opened
// or written. An empty search text shows the popup instead and leaves
// Temp.txt untouched. Returns when all of that is over.
void SelectionCommand(HWND main);

// The open dialog's handle from just before it is shown until after it has
// been destroyed; nullptr otherwise.
HWND SelectionDialogOpen();

}  // namespace vardek::ui

#endif  // VARDEK_UI_SELECTION_DIALOG_H_
