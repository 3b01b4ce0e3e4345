// Ownership of operating-system handles: one small owning template for every
// kind of handle, and a guard that runs a function when its scope ends.
// Platform-neutral; the Windows handle kinds are in win/handles.h.
#ifndef VARDEK_CORE_RAII_H_
#define VARDEK_CORE_RAII_H_

#include <utility>

namespace vardek {

// Owns one handle described by Traits { using Type; static Type Invalid();
// static void Close(Type); }. The handle is closed when the owner goes or is
// reset; a close failure is not reported (close explicitly where it matters,
// after release()).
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

// Calls `f` when the scope ends, however it ends.
//   scope_exit enable([&] { EnableWindow(main, TRUE); });
template <typename F>
class scope_exit {
 public:
  explicit scope_exit(F f) : f_(std::move(f)) {}
  ~scope_exit() { f_(); }
  scope_exit(const scope_exit&) = delete;
  scope_exit& operator=(const scope_exit&) = delete;

 private:
  F f_;
};

}  // namespace vardek

#endif  // VARDEK_CORE_RAII_H_
