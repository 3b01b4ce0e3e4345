#include "win/common_controls.h"

// After windows.h, which it needs.
#include <commctrl.h>

#include "win/handles.h"

namespace vardek::win {

bool InitCommonControlClasses(DWORD classes) {
  const bool was_loaded = GetModuleHandleW(L"COMCTL32.DLL") != nullptr;
  unique_hmodule library(LoadLibraryW(L"COMCTL32.DLL"));
  if (!library) return false;
  using InitExFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  using InitFn = void(WINAPI*)();
  if (FARPROC init_ex = GetProcAddress(library.get(), "InitCommonControlsEx")) {
    INITCOMMONCONTROLSEX icc{sizeof icc, classes};
    reinterpret_cast<InitExFn>(reinterpret_cast<void*>(init_ex))(&icc);
  } else if (FARPROC init = GetProcAddress(library.get(), "InitCommonControls")) {
    reinterpret_cast<InitFn>(reinterpret_cast<void*>(init))();
  }
  if (!was_loaded) library.release();  // kept, and the classes with it
  return true;
}

}  // namespace vardek::win
