// Placeholder until the file list is built.
#include "ui/file_list.h"

namespace vardek::ui {

void ListDataFiles(HWND) {}
void ListTextFiles(HWND) {}

}  // namespace vardek::ui
