// The Help menu: the reference text and the About box.
#ifndef VARDEK_UI_HELP_ABOUT_H_
#define VARDEK_UI_HELP_ABOUT_H_

#include <windows.h>

namespace vardek::ui {

// The reference text in an ownerless information box captioned "Справка ";
// returns when the box is closed. The main window stays usable meanwhile.
void ShowHelpText();
// The About box, modal to `main`: only its "&Ok" button ends it (Escape does
// nothing, there is no close box). Shows nothing if it cannot be created.
void ShowAboutBox(HWND main);

}  // namespace vardek::ui

#endif  // VARDEK_UI_HELP_ABOUT_H_
