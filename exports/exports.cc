// GETSYSFILEVER and INITCOMCTL32. Each first makes the image usable
// (PrepareImage); the work itself lives in separate, never inlined functions
// so that nothing of it, not even an address load, can be scheduled before
// that. No static constructors, no C runtime heap, no exceptions, no TLS: in
// a process that only loaded Vardek.exe none of those was ever set up.
#include "exports/exports.h"

#include <commctrl.h>

#include "exports/image_fixup.h"
#include "win/common_controls.h"

namespace vardek::exports {
namespace {

constexpr UINT kPathBytes = MAX_PATH;  // 260: the system directory's buffer
constexpr UINT kMaxPathLength = kPathBytes - 1;
constexpr DWORD kDefaultClasses = ICC_WIN95_CLASSES;  // 0xFF

// major + minor / 100. minor / 100 has at most two decimals, so the division
// already gives the value rounded to four places (5.81, 6, 6.1).
double VersionNumber(DWORD file_version_ms) {
  return static_cast<double>(HIWORD(file_version_ms) * 100u + LOWORD(file_version_ms)) / 100.0;
}

double VersionOfFile(const char* path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  if (size == 0) return 0;
  HANDLE heap = GetProcessHeap();
  void* data = HeapAlloc(heap, 0, size);
  if (data == nullptr) return 0;
  double version = 0;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT info_bytes = 0;
  if (GetFileVersionInfoA(path, 0, size, data) &&
      VerQueryValueA(data, "\\", reinterpret_cast<void**>(&info), &info_bytes) && info != nullptr &&
      info_bytes >= sizeof(VS_FIXEDFILEINFO)) {
    version = VersionNumber(info->dwFileVersionMS);
  }
  HeapFree(heap, 0, data);
  return version;
}

// The system directory, one backslash, the name's bytes up to its first zero
// byte; cut at 259 bytes.
__attribute__((noinline)) double SystemFileVersion(BSTR file_name) {
  char path[kPathBytes];
  UINT length = GetSystemDirectoryA(path, kPathBytes);
  double version = 0;
  if (length > 0 && length < kPathBytes) {
    if (path[length - 1] != '\\' && length < kMaxPathLength) path[length++] = '\\';
    const char* name = reinterpret_cast<const char*>(file_name);
    UINT name_bytes = file_name != nullptr ? SysStringByteLen(file_name) : 0;
    for (UINT i = 0; i < name_bytes && name[i] != 0 && length < kMaxPathLength; ++i) {
      path[length++] = name[i];
    }
    path[length] = 0;
    version = VersionOfFile(path);
  }
  SysFreeString(file_name);
  return version;
}

__attribute__((noinline)) double InitCommonControlsVersion(DWORD classes) {
  if (!win::InitCommonControlClasses(classes != 0 ? classes : kDefaultClasses)) return 0;
  BSTR name = SysAllocStringByteLen("COMCTL32.DLL", 12);
  if (name == nullptr) return 0;
  return GETSYSFILEVER(name);
}

}  // namespace
}  // namespace vardek::exports

extern "C" double __stdcall GETSYSFILEVER(BSTR file_name) {
  if (!vardek::exports::PrepareImage()) {
    vardek::exports::FreeStringUnprepared(file_name);
    return 0;
  }
  return vardek::exports::SystemFileVersion(file_name);
}

extern "C" double __stdcall INITCOMCTL32(DWORD classes) {
  if (!vardek::exports::PrepareImage()) return 0;
  return vardek::exports::InitCommonControlsVersion(classes);
}
