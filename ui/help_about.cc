// Placeholder until the Help menu is built.
#include "ui/help_about.h"

namespace vardek::ui {

void ShowHelpText() {}
void ShowAboutBox(HWND) {}

}  // namespace vardek::ui
