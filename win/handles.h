// The Windows handle kinds the program owns, as one-line aliases of
// unique_any (core/raii.h), and the pair of handles CreateProcess gives.
#ifndef VARDEK_WIN_HANDLES_H_
#define VARDEK_WIN_HANDLES_H_

#include <windows.h>

#include "core/raii.h"

namespace vardek::win {

using vardek::scope_exit;
using vardek::unique_any;

// Handles whose "none" is nullptr, closed by `CloseFn`.
template <typename T, auto CloseFn>
struct NullTraits {
  using Type = T;
  static T Invalid() { return nullptr; }
  static void Close(T h) { CloseFn(h); }
};

// Handles whose "none" is INVALID_HANDLE_VALUE, closed by `CloseFn`.
template <auto CloseFn>
struct InvalidValueTraits {
  using Type = HANDLE;
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { CloseFn(h); }
};

inline void DeleteGdiObject(HGDIOBJ object) { DeleteObject(object); }

using unique_handle = unique_any<NullTraits<HANDLE, CloseHandle>>;  // process, thread, event
using unique_file = unique_any<InvalidValueTraits<CloseHandle>>;    // CreateFile
using unique_find = unique_any<InvalidValueTraits<FindClose>>;      // FindFirstFile
using unique_hlocal = unique_any<NullTraits<HLOCAL, LocalFree>>;  // FORMAT_MESSAGE_ALLOCATE_BUFFER
using unique_hicon = unique_any<NullTraits<HICON, DestroyIcon>>;
using unique_hbrush = unique_any<NullTraits<HBRUSH, DeleteGdiObject>>;
using unique_hmodule = unique_any<NullTraits<HMODULE, FreeLibrary>>;  // LoadLibrary

// The process and thread handles of a started process, both closed with it.
struct unique_process {
  unique_process() = default;
  explicit unique_process(const PROCESS_INFORMATION& pi)
      : process(pi.hProcess), thread(pi.hThread) {}
  unique_handle process;
  unique_handle thread;
};

}  // namespace vardek::win

#endif  // VARDEK_WIN_HANDLES_H_
