// Placeholder until the dialog is built.
#include "ui/find_dialog.h"

namespace vardek::ui {

void OpenFindDialog(HWND) {}

}  // namespace vardek::ui
