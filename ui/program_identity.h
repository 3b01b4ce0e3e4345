// The program's caption and icon, named once for the windows and for the
// executable's resources (app/vardek.rc includes this file too, so it holds
// nothing but macros for the resource compiler).
#ifndef VARDEK_UI_PROGRAM_IDENTITY_H_
#define VARDEK_UI_PROGRAM_IDENTITY_H_

#include "vardek_version.h"

#define VARDEK_PROGRAM_CAPTION "Vardek v." VARDEK_VERSION
// Icon resource of the executable; a module without it gets no icon.
#define VARDEK_MAIN_ICON_ID 103

#ifndef RC_INVOKED
namespace vardek::ui {

// Caption of the main window, its popups and the program's message boxes.
inline constexpr wchar_t kProgramCaption[] = L"" VARDEK_PROGRAM_CAPTION;
inline constexpr int kMainIconId = VARDEK_MAIN_ICON_ID;

}  // namespace vardek::ui
#endif  // RC_INVOKED

#endif  // VARDEK_UI_PROGRAM_IDENTITY_H_
