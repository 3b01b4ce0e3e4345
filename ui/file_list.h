// The File menu's file list: the open-file dialog over the current directory.
#ifndef VARDEK_UI_FILE_LIST_H_
#define VARDEK_UI_FILE_LIST_H_

#include <windows.h>

namespace vardek::ui {

void ListDataFiles(HWND main);
void ListTextFiles(HWND main);

}  // namespace vardek::ui

#endif  // VARDEK_UI_FILE_LIST_H_
