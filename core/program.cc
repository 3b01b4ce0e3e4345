#include "core/program.h"

#include <algorithm>

#include "core/conflict_copies.h"
#include "core/env.h"
#include "core/exit_save.h"
#include "core/history.h"
#include "core/session_log.h"

namespace vardek {
namespace {

// Whether a copy was left where it was because it is no whole journal of
// this one, no plain file, or the user declined what its merge would remove.
bool Passed(const ConflictMerge& m) {
  return !m.removed && (m.merge.outcome == FileMerge::Outcome::kNotAJournal ||
                        m.merge.outcome == FileMerge::Outcome::kRemovalRefused ||
                        m.merge.outcome == FileMerge::Outcome::kLink ||
                        m.merge.outcome == FileMerge::Outcome::kNotPlainFile);
}

// The dialogue of the merge at the end: a removal the user declined at the
// start is not asked about again (false, as if declined once more).
class DeclinedAtStart : public NotingSaveUi {
 public:
  DeclinedAtStart(SaveUi& ui, const std::vector<std::string>& passed)
      : NotingSaveUi(ui), passed_(passed) {}
  bool AskMassRemoval(const std::string& data_path, const std::string& file, int64_t removed,
                      int64_t records) override {
    return std::find(passed_.begin(), passed_.end(), file) == passed_.end() &&
           NotingSaveUi::AskMassRemoval(data_path, file, removed, records);
  }

 private:
  const std::vector<std::string>& passed_;
};

// Merges what a sync engine left beside the data file as conflict copies and
// tells what was done, except of copies `passed` names that are passed again
// (told at the start of this run; the next start tells again). Returns the
// copies passed. `saved` as MergeConflictCopies gives it.
std::vector<std::string> MergeCopies(Env& env, const std::string& data_file, ProgramUi& ui,
                                     const std::vector<std::string>& passed,
                                     RecordStore* saved = nullptr) {
  DeclinedAtStart dialogue(ui, passed);
  std::vector<ConflictMerge> merges = MergeConflictCopies(env, data_file, dialogue, saved);
  std::vector<std::string> now;
  for (const ConflictMerge& m : merges) {
    if (Passed(m)) now.push_back(m.merge.file);
  }
  std::erase_if(merges, [&](const ConflictMerge& m) {
    return Passed(m) && std::find(passed.begin(), passed.end(), m.merge.file) != passed.end();
  });
  if (!merges.empty()) ui.ReportConflictCopiesMerged(data_file, merges);
  return now;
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
  const std::vector<std::string> passed =
      MergeCopies(env, RecordStore::kDefaultDataFile, ui, {}, &merged);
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
  // The history is compacted while the user works; the exit save does not
  // wait for it, it stops it (what it began is undone). Once the window is
  // closed and the journal saved, what is left is finished: the version the
  // save replaced, and whatever a short session left undone, so that however
  // short the sessions no plain versions pile up. Nobody waits for that but
  // the process's end.
  const bool compact = ui.CompactHistoryMeanwhile();
  HistoryCompactor compactor;
  if (compact) compactor.Start(env, store.DataFileName());
  ui.RunMainWindow(store, log);
  const bool left = compactor.Stop().outcome == Compaction::Outcome::kCancelled;
  const bool saving = store.Modified();
  SaveSession(env, store, log, ui);
  MergeCopies(env, store.DataFileName(), ui, passed);
  if (compact && (left || saving)) {
    compactor.Start(env, store.DataFileName());
    // Saved: the journal's memory goes back while the compaction reads, so
    // that a 32-bit process does not hold both.
    store.Resize(0);
    compactor.Wait();
  }
  return 0;
}

}  // namespace vardek
