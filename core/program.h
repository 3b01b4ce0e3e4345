// The program's outer sequence and the user dialogue it needs, without any
// window: recover an interrupted save, apply the session logs of sessions
// that ended without their save (core/session_log.h), load the journal, start
// this session's log, run the main window, save the journal if it changed
// (core/exit_save.h) and remove the log, end.
#ifndef VARDEK_CORE_PROGRAM_H_
#define VARDEK_CORE_PROGRAM_H_

#include <string>
#include <utility>
#include <vector>

#include "core/conflict_copies.h"
#include "core/exit_save.h"
#include "core/record_store.h"
#include "core/session_log.h"
#include "core/status.h"

namespace vardek {

class Env;

// What the sequence asks of and tells the user. The Windows program shows
// message boxes; tests script the answers.
class ProgramUi : public SaveUi {
 public:
  // The data file could not be opened at start-up (both attempts refused).
  // `failure.code()` is the system code of the read-only attempt.
  virtual void ReportOpenFailure(const Status& failure, const std::string& data_file_name) = 0;
  // The journal does not fit in memory; nothing was changed on disk.
  virtual void ReportOutOfMemory(const std::string& data_file_name) = 0;
  // Leftover temporary files of an interrupted save were renamed: pairs of
  // (old name, new name).
  virtual void ReportRecoveredFiles(
      const std::vector<std::pair<std::string, std::string>>& moved) = 0;

  // Session logs left by sessions that ended without their save were applied
  // (or, where they could not be, kept in rescue files): one entry per log.
  virtual void ReportSessionsRecovered(const std::vector<SessionRecovery>& recovered) = 0;

  // Conflict copies of a sync engine beside the data file `data_path` were
  // merged (core/conflict_copies.h), at start-up or at the end: what was done
  // with each.
  virtual void ReportConflictCopiesMerged(const std::string& data_path,
                                          const std::vector<ConflictMerge>& merges) = 0;

  // Runs the main window until it closes; each change it commits goes to
  // `log` (SessionLog::Append) before the window goes on.
  virtual void RunMainWindow(RecordStore& store, SessionLog& log) = 0;
  // Whether the history is compacted on a thread of its own while the window
  // runs: the program's Env takes calls from two threads. A test that counts
  // or kills the Env's calls runs without it (the compaction has tests of its
  // own).
  virtual bool CompactHistoryMeanwhile() const { return true; }
};

// Runs the whole program on `env`: RecoverInterruptedSave, ApplySessionLogs,
// the merge of conflict copies (MergeConflictCopies, told by
// ReportConflictCopiesMerged when there were any), the load (an open or read
// failure -> ReportOpenFailure, out of memory -> ReportOutOfMemory, and the
// end with nothing written; the store of a merge that just saved the journal
// is taken instead, RecordStore::LoadRecords), the session's log, the main window, with the
// history's compaction (core/history.h) on a thread of its own until the
// window closes, SaveSession (SaveRecords only if the store was modified),
// then the merge of conflict copies that arrived meanwhile (a copy the start
// left where it was, no whole journal or a removal the user declined, is
// neither asked about nor told of again in this run), and, once the window is
// closed, the end of the compaction where the session saved or stopped it. `env` must take
// calls from two threads unless ui.CompactHistoryMeanwhile() is false.
// Returns the process exit code (0).
int RunProgram(Env& env, ProgramUi& ui);

}  // namespace vardek

#endif  // VARDEK_CORE_PROGRAM_H_
