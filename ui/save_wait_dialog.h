// The small window of an exit save that waits for the save lock another copy
// of the program (or vardek-tool) holds: that another copy is saving the
// journal, the time waited, and «Отмена», which gives up the wait. The save
// then fails as after the whole wait (core/exit_save.h: Retry, or the rescue
// file), so nothing is lost. Modeless and without an owner (the main window
// is gone by then); it lives while the wait does.
#ifndef VARDEK_UI_SAVE_WAIT_DIALOG_H_
#define VARDEK_UI_SAVE_WAIT_DIALOG_H_

#include <windows.h>

#include "ui/dialog_util.h"

namespace vardek::ui {

// One wait's window: none until shown, destroyed with this.
struct SaveWait {
  SaveWait() = default;
  SaveWait(const SaveWait&) = delete;
  SaveWait& operator=(const SaveWait&) = delete;
  ~SaveWait() {
    if (dialog != nullptr) DestroyWindow(dialog);
  }
  HWND dialog = nullptr;
  bool cancelled = false;
  win::SolidBrush background{win::kWindowBackground};
};

// Once `waited_ms` reaches a short delay (a wait of a moment shows nothing):
// shows the window of `wait` the first time, shows the time waited, and lets
// the thread's pending messages through. false once «Отмена» was pressed (or
// the window closed).
bool ShowSaveWaitDialog(SaveWait& wait, int waited_ms);

}  // namespace vardek::ui

#endif  // VARDEK_UI_SAVE_WAIT_DIALOG_H_
