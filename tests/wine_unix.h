// What the Windows tests under Wine reach of the Unix side: a path's Unix
// name, and a Unix program run to its end (to make or remove symbolic links,
// which the Win32 API cannot make).
#ifndef VARDEK_TESTS_WINE_UNIX_H_
#define VARDEK_TESTS_WINE_UNIX_H_

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "win/handles.h"

namespace vardek::testing {

// The Unix name of the Windows path `path` under Wine; "" elsewhere.
inline std::wstring UnixPath(const std::wstring& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  static const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return L"";
  char* name = unix_name(path.c_str());
  if (name == nullptr) return L"";
  const std::wstring out(name, name + std::strlen(name));
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// Runs the Unix program `command` through Wine's start and waits for it.
inline void UnixCommand(std::wstring command) {
  command = L"start.exe /wait /unix " + command;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi));
  const win::unique_handle thread(pi.hThread), process(pi.hProcess);
  ASSERT_EQ(WaitForSingleObject(process.get(), 15000), WAIT_OBJECT_0);
}

}  // namespace vardek::testing

#endif  // VARDEK_TESTS_WINE_UNIX_H_
