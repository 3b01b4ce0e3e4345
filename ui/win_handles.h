// RAII for Win32 handles: one small owning template and one-line aliases, and
// scope objects for the calls that come in pairs (BeginPaint/EndPaint,
// SelectObject/SelectObject).
#ifndef VARDEK_UI_WIN_HANDLES_H_
#define VARDEK_UI_WIN_HANDLES_H_

#include <windows.h>

#include <utility>

namespace vardek::win {

// Owns one handle described by Traits { using Type; static Type Invalid();
// static void Close(Type); }.
template <typename Traits>
class unique_any {
 public:
  using pointer = typename Traits::Type;

  unique_any() = default;
  explicit unique_any(pointer h) : h_(h) {}
  unique_any(const unique_any&) = delete;
  unique_any& operator=(const unique_any&) = delete;
  unique_any(unique_any&& o) noexcept : h_(o.release()) {}
  unique_any& operator=(unique_any&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~unique_any() { reset(); }

  pointer get() const { return h_; }
  explicit operator bool() const { return h_ != Traits::Invalid(); }
  pointer release() { return std::exchange(h_, Traits::Invalid()); }
  void reset(pointer h = Traits::Invalid()) {
    if (h_ != Traits::Invalid()) Traits::Close(h_);
    h_ = h;
  }

 private:
  pointer h_ = Traits::Invalid();
};

template <typename T, BOOL(WINAPI* CloseFn)(T)>
struct NullTraits {
  using Type = T;
  static T Invalid() { return nullptr; }
  static void Close(T h) { CloseFn(h); }
};

template <typename T>
struct GdiTraits {
  using Type = T;
  static T Invalid() { return nullptr; }
  static void Close(T h) { DeleteObject(h); }
};

struct FileHandleTraits {
  using Type = HANDLE;
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { CloseHandle(h); }
};

using unique_hwnd = unique_any<NullTraits<HWND, DestroyWindow>>;
using unique_hmenu = unique_any<NullTraits<HMENU, DestroyMenu>>;
using unique_hicon = unique_any<NullTraits<HICON, DestroyIcon>>;
using unique_handle = unique_any<NullTraits<HANDLE, CloseHandle>>;
using unique_hmodule = unique_any<NullTraits<HMODULE, FreeLibrary>>;
using unique_file = unique_any<FileHandleTraits>;
using unique_hfont = unique_any<GdiTraits<HFONT>>;
using unique_hbrush = unique_any<GdiTraits<HBRUSH>>;
using unique_hbitmap = unique_any<GdiTraits<HBITMAP>>;

// BeginPaint ... EndPaint.
class PaintScope {
 public:
  explicit PaintScope(HWND hwnd) : hwnd_(hwnd) { dc_ = BeginPaint(hwnd, &ps_); }
  ~PaintScope() { EndPaint(hwnd_, &ps_); }
  PaintScope(const PaintScope&) = delete;
  PaintScope& operator=(const PaintScope&) = delete;
  HDC dc() const { return dc_; }
  const PAINTSTRUCT& ps() const { return ps_; }

 private:
  HWND hwnd_;
  HDC dc_;
  PAINTSTRUCT ps_{};
};

// SelectObject, undone on scope exit.
class SelectScope {
 public:
  SelectScope(HDC dc, HGDIOBJ obj) : dc_(dc), old_(SelectObject(dc, obj)) {}
  ~SelectScope() {
    if (old_) SelectObject(dc_, old_);
  }
  SelectScope(const SelectScope&) = delete;
  SelectScope& operator=(const SelectScope&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace vardek::win

#endif  // VARDEK_UI_WIN_HANDLES_H_
