#include "core/program.h"

#include "core/conflict_copies.h"
#include "core/env.h"
#include "core/exit_save.h"
#include "core/history.h"
#include "core/session_log.h"

namespace vardek {
namespace {

// Merges what a sync engine left beside the data file as conflict copies;
// `saved` as MergeConflictCopies gives it.
void MergeCopies(Env& env, const std::string& data_file, ProgramUi& ui,
                 RecordStore* saved = nullptr) {
  const std::vector<ConflictMerge> merges = MergeConflictCopies(env, data_file, ui, saved);
  if (!merges.empty()) ui.ReportConflictCopiesMerged(data_file, merges);
}

}  // namespace

int RunProgram(Env& env, ProgramUi& ui) {
  RecordStore store;
  const auto moved = RecoverInterruptedSave(env, RecordStore::kDefaultDataFile);
  if (!moved.empty()) ui.ReportRecoveredFiles(moved);
  const auto recovered = ApplySessionLogs(env, RecordStore::kDefaultDataFile, ui);
  if (!recovered.empty()) ui.ReportSessionsRecovered(recovered);
  // A merge that saved the journal holds it in memory: the load takes that
  // store rather than read and hash the journal again.
  RecordStore merged;
  MergeCopies(env, RecordStore::kDefaultDataFile, ui, &merged);
  const Status loaded = store.LoadRecords(env, &merged);
  if (!loaded.ok()) {
    if (loaded.op() == Status::Op::kOutOfMemory) {
      ui.ReportOutOfMemory(store.DataFileName());
    } else {
      ui.ReportOpenFailure(loaded, store.DataFileName());
    }
    return 0;
  }
  // A log that cannot be started fails each change the window commits, and
  // the window says so then: a journal only looked at needs none.
  SessionLog log;
  log.Start(env, store);
  {
    // The history is compacted while the user works; the exit save does not
    // wait for it, it stops it (what it began is undone).
    HistoryCompactor compactor;
    if (ui.CompactHistoryMeanwhile()) compactor.Start(env, store.DataFileName());
    ui.RunMainWindow(store, log);
    compactor.Stop();
  }
  SaveSession(env, store, log, ui);
  MergeCopies(env, store.DataFileName(), ui);
  return 0;
}

}  // namespace vardek
