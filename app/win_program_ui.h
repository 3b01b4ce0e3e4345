// The program's dialogue with the user around the main window, as standard
// message boxes without an owner: the start-up open failure, recovered
// leftovers of an interrupted save, and the exit-save failures.
#ifndef VARDEK_APP_WIN_PROGRAM_UI_H_
#define VARDEK_APP_WIN_PROGRAM_UI_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/env.h"
#include "core/program.h"
#include "ui/save_wait_dialog.h"

namespace vardek::app {

class WinProgramUi : public ProgramUi {
 public:
  // The main window works on `env`, which must outlive this object.
  explicit WinProgramUi(Env& env) : env_(env) {}

  // Two stop boxes: the error number with its text and the file name, then the
  // program's closing notice.
  void ReportOpenFailure(const Status& failure, const std::string& data_file_name) override;
  void ReportOutOfMemory(const std::string& data_file_name) override;
  void ReportRecoveredFiles(const std::vector<std::pair<std::string, std::string>>& moved) override;
  void ReportSessionsRecovered(const std::vector<SessionRecovery>& recovered) override;
  // One box: what was merged from each copy, and what to check.
  void ReportConflictCopiesMerged(const std::string& data_path,
                                  const std::vector<ConflictMerge>& merges) override;
  // Remembers the store so the save dialogue can name the data file it writes.
  void RunMainWindow(RecordStore& store, SessionLog& log) override;
  bool AskRetrySave(const Status& failure) override;
  void ReportRescued(const std::string& data_path, const std::string& rescue_path,
                     const Status& why) override;
  bool AskRetryAfterRescueFailed(const Status& save_failure, const Status& rescue_failure) override;
  void ReportMerged(const std::string& data_path, const std::string& base_version,
                    const MergeCounts& counts) override;
  void ReportHistoryNotKept(const std::string& data_path, const std::string& history_dir,
                            const Status& why) override;
  // Yes/No, No the default: the merge goes on only on Yes.
  bool AskMassRemoval(const std::string& data_path, const std::string& file, int64_t removed,
                      int64_t records) override;
  // The window of the wait for another copy's save (ui/save_wait_dialog.h),
  // from its first moment to its end.
  bool KeepWaiting(int waited_ms) override;
  void WaitEnded() override;

 private:
  std::wstring DataFile(const Status& failure) const;
  Env& env_;
  const RecordStore* store_ = nullptr;
  std::unique_ptr<ui::SaveWait> wait_;
};

// The question after a save failed, Retry or Cancel (to a rescue file).
std::wstring RetrySaveQuestion(const std::wstring& data_file, const Status& failure);

// Texts of the boxes.
// Box 1 of the open failure: "Ошибка #<n> - <text>" CR "открытия файла : <name>".
std::wstring OpenFailureText(int system_code, const std::string& data_file_name);
// The box after a merge: what was added, removed and changed in both copies.
std::wstring MergedText(const std::string& data_path, const std::string& base_version,
                        const MergeCounts& counts);
// The box after start-up applied the logs of sessions that ended without
// their save: SessionRecoveryText of each, a blank line between.
std::wstring SessionsRecoveredText(const std::vector<SessionRecovery>& recovered);
// What was done with one log (its outcome), then the changes that did not
// read, a torn last entry and a log that could not be removed.
std::wstring SessionRecoveryText(const SessionRecovery& recovery);
// The question before a merge that would remove `removed` of the `records`
// records of the journal `data_path`: the file, the counts, what Yes and No do.
std::wstring MassRemovalQuestion(const std::string& data_path, const std::string& file,
                                 int64_t removed, int64_t records);
// What was being done and why it failed, one line each.
std::wstring FailureText(const Status& failure);

}  // namespace vardek::app

#endif  // VARDEK_APP_WIN_PROGRAM_UI_H_
