// The entry point on Windows: arguments read as UTF-16 (wmain), text written
// through the W API.
//
// Standard output or error that is a console gets WriteConsoleW, so Cyrillic
// shows whatever the console's code page. Redirected to a file or a pipe it
// gets the UTF-8 bytes, the same as the native tool writes, so scripts and
// files see one encoding on every system.
//
// All Windows-only code of the tool is in this file.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/env.h"
#include "tool/console.h"
#include "tool/tool.h"
#include "win/text.h"

namespace vardek::tool {
namespace {

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}

// One standard handle; the process owns it, so it is never closed here.
class Stream {
 public:
  explicit Stream(DWORD which) : handle_(GetStdHandle(which)), console_(IsConsole(handle_)) {}

  bool console() const { return console_; }
  // False when the text could not be written.
  bool Write(std::string_view text) const {
    if (text.empty() || handle_ == INVALID_HANDLE_VALUE || handle_ == nullptr) return true;
    if (console_) {
      const std::wstring wide = win::WideFromUtf8(text);
      const wchar_t* p = wide.data();
      size_t left = wide.size();
      while (left > 0) {
        DWORD done = 0;
        const DWORD want = left > 16384 ? 16384 : static_cast<DWORD>(left);
        if (!WriteConsoleW(handle_, p, want, &done, nullptr) || done == 0) return false;
        p += done;
        left -= done;
      }
      return true;
    }
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      DWORD done = 0;
      const DWORD want = left > (1u << 20) ? (1u << 20) : static_cast<DWORD>(left);
      if (!WriteFile(handle_, p, want, &done, nullptr) || done == 0) return false;
      p += done;
      left -= done;
    }
    return true;
  }

 private:
  HANDLE handle_;
  bool console_;
};

class WinConsole : public Console {
 public:
  WinConsole() : out_(STD_OUTPUT_HANDLE), err_(STD_ERROR_HANDLE) {}
  void Out(std::string_view text) override { out_ok_ = out_.Write(text) && out_ok_; }
  void Err(std::string_view text) override { err_.Write(text); }
  bool ErrIsTerminal() override { return err_.console(); }
  bool out_ok() const { return out_ok_; }

 private:
  Stream out_;
  Stream err_;
  bool out_ok_ = true;
};

}  // namespace
}  // namespace vardek::tool

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(vardek::win::Utf8FromWide(argv[i]));
  vardek::tool::WinConsole console;
  const int rc = vardek::tool::RunTool(args, *vardek::Env::Default(), console);
  return console.out_ok() ? rc : vardek::tool::kExitError;
}
