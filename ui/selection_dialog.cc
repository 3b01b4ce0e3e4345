// Placeholder until the dialog is built.
#include "ui/selection_dialog.h"

namespace vardek::ui {

void SelectionCommand(HWND) {}

}  // namespace vardek::ui
