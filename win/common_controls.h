// The common controls' window classes, registered through functions looked up
// at run time: a COMCTL32.DLL before 4.70 has no InitCommonControlsEx, and a
// program that imported it would not start beside one (nor could the exports
// prepare the image when another program loads it).
#ifndef VARDEK_WIN_COMMON_CONTROLS_H_
#define VARDEK_WIN_COMMON_CONTROLS_H_

#include <windows.h>

namespace vardek::win {

// Registers the classes of the ICC_* mask `classes` with InitCommonControlsEx,
// or, where COMCTL32.DLL has none, with InitCommonControls. COMCTL32.DLL stays
// loaded when this call loaded it (unloading it would take the classes with
// it); an extra reference of a caller that had it loaded is given back.
// Returns false when the library cannot be loaded.
//
// Needs nothing of the C/C++ runtime: the exports call it in processes where
// that never started.
bool InitCommonControlClasses(DWORD classes);

}  // namespace vardek::win

#endif  // VARDEK_WIN_COMMON_CONTROLS_H_
