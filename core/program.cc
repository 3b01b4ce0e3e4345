#include "core/program.h"

#include "core/env.h"
#include "core/exit_save.h"

namespace vardek {

int RunProgram(Env& env, ProgramUi& ui) {
  RecordStore store;
  const auto moved = RecoverInterruptedSave(env, RecordStore::kDefaultDataFile);
  if (!moved.empty()) ui.ReportRecoveredFiles(moved);
  const Status loaded = store.LoadRecords(env);
  if (!loaded.ok()) {
    if (loaded.op() == Status::Op::kOutOfMemory) {
      ui.ReportOutOfMemory(store.DataFileName());
    } else {
      ui.ReportOpenFailure(loaded, store.DataFileName());
    }
    return 0;
  }
  ui.RunMainWindow(store);
  if (store.Modified()) SaveRecords(env, store, ui);
  return 0;
}

}  // namespace vardek
