// The Help menu: the reference text and the About box.
#ifndef VARDEK_UI_HELP_ABOUT_H_
#define VARDEK_UI_HELP_ABOUT_H_

#include <windows.h>

namespace vardek::ui {

// The reference text in an ownerless information box captioned "Справка ".
void ShowHelpText();
// The About box, modal to `main`.
void ShowAboutBox(HWND main);

}  // namespace vardek::ui

#endif  // VARDEK_UI_HELP_ABOUT_H_
