// The File menu's file list: the open-file dialog over the current directory.
//
// A file confirmed from the "*.TXT" list is opened for reading in the
// system's text viewer (only a .txt file, and never run). A file confirmed
// from the "*.DAT" list becomes the file the exit save writes (DataFileName)
// only after the user agreed, in a question that names it, to have its
// content replaced; the records in memory and the main window stay as they
// are either way.
#ifndef VARDEK_UI_FILE_LIST_H_
#define VARDEK_UI_FILE_LIST_H_

#include <windows.h>

#include "ui/running_program.h"

namespace vardek::ui {

// Commands 301 ("*.DAT") and 305 ("*.TXT").
void ListDataFiles(RunningProgram& program);
void ListTextFiles(RunningProgram& program);

}  // namespace vardek::ui

#endif  // VARDEK_UI_FILE_LIST_H_
