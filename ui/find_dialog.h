#ifndef VARDEK_UI_FIND_DIALOG_H_
#define VARDEK_UI_FIND_DIALOG_H_

#include <windows.h>

namespace vardek::ui {

// Opens the find dialog, or brings an open one forward; returns after it has closed.
void OpenFindDialog(HWND main);

}  // namespace vardek::ui

#endif  // VARDEK_UI_FIND_DIALOG_H_
