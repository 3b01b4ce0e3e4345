#ifndef VARDEK_UI_SELECTION_DIALOG_H_
#define VARDEK_UI_SELECTION_DIALOG_H_

#include <windows.h>

namespace vardek::ui {

// Opens the selection dialog; when it closes, writes the report and announces it.
void SelectionCommand(HWND main);

}  // namespace vardek::ui

#endif  // VARDEK_UI_SELECTION_DIALOG_H_
