// A COMCTL32.DLL as it was before InitCommonControlsEx: it exports
// InitCommonControls only (undecorated, through comctl32_standin.def), and
// counts its calls in the environment variable kStandInCalls.
#include <windows.h>

#include "exports/tests/client_util.h"

extern "C" void __stdcall InitCommonControls() {
  char text[16] = "0";
  GetEnvironmentVariableA(vardek::exports::kStandInCalls, text, sizeof text);
  unsigned calls = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) calls = calls * 10 + (*p - '0');
  wsprintfA(text, "%u", calls + 1);
  SetEnvironmentVariableA(vardek::exports::kStandInCalls, text);
}
