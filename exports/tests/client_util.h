// What the exports' test programs share.
#ifndef VARDEK_EXPORTS_TESTS_CLIENT_UTIL_H_
#define VARDEK_EXPORTS_TESTS_CLIENT_UTIL_H_

#include <windows.h>

#include <cmath>
#include <string>
#include <vector>

namespace vardek::exports {

// Where the stand-in COMCTL32.DLL counts the calls of its InitCommonControls.
inline constexpr char kStandInCalls[] = "VARDEK_STANDIN_INIT_CALLS";

// major + minor / 100 read from the version resource of a file of the system
// directory through the W API.
inline double IndependentVersion(const std::wstring& file) {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  std::wstring path(dir, n);
  path += L"\\" + file;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) return 0;
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return 0;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len)) return 0;
  double v = HIWORD(info->dwFileVersionMS) + LOWORD(info->dwFileVersionMS) / 100.0;
  return std::round(v * 10000) / 10000;
}

}  // namespace vardek::exports

#endif  // VARDEK_EXPORTS_TESTS_CLIENT_UTIL_H_
