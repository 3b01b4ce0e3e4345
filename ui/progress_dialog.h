// The progress dialog shown before a scan of the store: a bar that steps once
// per record from CurrentIndex to RecordCount with a pause per step, the
// record number and the completed percentage every eighth step, and a cancel
// button that asks first. It does not watch the scan; the caller scans after
// it has closed, however it ended.
#ifndef VARDEK_UI_PROGRESS_DIALOG_H_
#define VARDEK_UI_PROGRESS_DIALOG_H_

#include <windows.h>

#include <string>

#include "core/record_store.h"

namespace vardek::ui {

namespace id {
inline constexpr int kProgressBar = 3072;
inline constexpr int kProgressStatus = 3073;
inline constexpr int kProgressPercent = 3074;
}  // namespace id

// Posted by the dialog to itself from WM_INITDIALOG; runs the loop once the
// dialog is up.
inline constexpr UINT kProgressStartMessage = WM_USER + 999;
// The pause per step, in milliseconds.
inline constexpr DWORD kProgressStepMs = 20;

// Runs the dialog modally over `owner` (disabled meanwhile) on the store of
// the main window and returns when it has ended. Nothing is shown when the
// dialog cannot be created.
void RunProgressDialog(HWND owner);
// The same on `store`, pausing `step_ms` per step (tests pass 0 or 1).
void RunProgressDialog(HWND owner, const RecordStore& store, DWORD step_ms = kProgressStepMs);

// The dialog's handler: WM_INITDIALOG, kProgressStartMessage, IDCANCEL and
// WM_SYSCOLORCHANGE; reports nothing as handled except the dialog colours.
INT_PTR ProgressHandler(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// 1 once the user has confirmed the cancel question in the last loop, else 0.
int ProgressCancelled();

// The status line at step `i`: "Запись # i".
std::wstring ProgressStatusText(int32_t i);
// The percentage line at step `i` of `n`: i / n rounded, then "% done";
// "100% done" when there is nothing to step over (n is 0).
std::wstring ProgressPercentText(int32_t i, int32_t n);

}  // namespace vardek::ui

#endif  // VARDEK_UI_PROGRESS_DIALOG_H_
