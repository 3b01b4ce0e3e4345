// The two functions Vardek.exe exports by name for other modules.
//
// Both are 32-bit stdcall with one 4-byte argument and return the version
// number major + minor / 100 (from the file's fixed version information,
// rounded to four places) as a double in st(0), or 0.
//
// They work both inside the running program and in a process that only
// loaded Vardek.exe with LoadLibrary: in that case the loader maps the image
// without applying its relocations or resolving its imports, so the first
// call does both itself (see exports.cc). Neither function needs the C or C++
// runtime to have started.
#ifndef VARDEK_EXPORTS_EXPORTS_H_
#define VARDEK_EXPORTS_EXPORTS_H_

#include <windows.h>
// After windows.h, which it needs.
#include <oleauto.h>

extern "C" {

// Version of `file_name` in the system directory, or 0. `file_name` is a BSTR
// holding single-byte characters (as SysAllocStringByteLen makes); the
// function owns it and frees it before it returns, whatever the result.
double __stdcall GETSYSFILEVER(BSTR file_name);

// Initialises the common controls of mask `classes` (0 stands for 0xFF,
// ICC_WIN95_CLASSES) with InitCommonControlsEx, or InitCommonControls when
// that is missing, and returns GETSYSFILEVER of "COMCTL32.DLL"; 0 when the
// library cannot be loaded. COMCTL32 stays loaded afterwards, so the classes
// it registered stay usable.
double __stdcall INITCOMCTL32(DWORD classes);

}  // extern "C"

#endif  // VARDEK_EXPORTS_EXPORTS_H_
