// Program entry: the outer sequence on the system's files with the Win32
// dialogue, and the last guard against an exception leaving the program.
#include <windows.h>
// commctrl.h needs the types of windows.h.
#include <commctrl.h>

#include <exception>
#include <string>

#include "app/win_program_ui.h"
#include "core/env.h"
#include "core/program.h"
#include "win/common_controls.h"
#include "ui/program_identity.h"
#include "win/text.h"

namespace {

void ReportCrash(const char* what) {
  std::wstring text = L"Внутренняя ошибка программы";
  if (what != nullptr && *what != '\0') text += L": " + vardek::win::WidePath(what);
  text += L".\r\nПрограмма завершается.";
  MessageBoxW(nullptr, text.c_str(), vardek::ui::kProgramCaption,
              MB_ICONSTOP | MB_OK | MB_SETFOREGROUND);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  try {
    // The progress dialog needs its bar class registered before any window.
    vardek::win::InitCommonControlClasses(ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES);
    vardek::Env& env = *vardek::Env::Default();
    vardek::app::WinProgramUi ui(env);
    return vardek::RunProgram(env, ui);
  } catch (const std::exception& e) {
    ReportCrash(e.what());
  } catch (...) {
    ReportCrash(nullptr);
  }
  return 1;
}
