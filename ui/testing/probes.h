// What the UI tests reach besides each window's entry function. Not for the
// program's own use: the program goes through the entry functions only.
#ifndef VARDEK_UI_TESTING_PROBES_H_
#define VARDEK_UI_TESTING_PROBES_H_

#include <windows.h>

#include <cstdint>
#include <string>

#include "ui/running_program.h"

namespace vardek::ui {

// RunMainWindow on a program object the caller owns, so that a test can read
// it while the window runs and after it has ended.
INT_PTR RunMainWindow(RunningProgram& program);

// The progress dialog's status line at step `i`: "Запись # i".
std::wstring ProgressStatusText(int32_t i);
// Its percentage line at step `i` of `n`: i / n rounded, then "% done";
// "100% done" when there is nothing to step over (n is 0).
std::wstring ProgressPercentText(int32_t i, int32_t n);

// The Help menu's reference text: seventeen pieces, lines ended by single CRs.
std::wstring ReferenceText();

}  // namespace vardek::ui

#endif  // VARDEK_UI_TESTING_PROBES_H_
