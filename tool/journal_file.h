// Journal files opened by path, for the tool's commands.
//
// The program itself loads BASE.DAT of the current directory
// (RecordStore::LoadRecords); the tool names its journal on the command line.
// Every open here is for reading only, and each file is closed again before a
// command writes anything, as the program holds its journal only while
// loading it.
#ifndef VARDEK_TOOL_JOURNAL_FILE_H_
#define VARDEK_TOOL_JOURNAL_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/exit_save.h"
#include "core/journal_reader.h"
#include "core/record.h"
#include "core/record_store.h"
#include "core/status.h"

namespace vardek::tool {

// Loads the journal at `path` into `store` as the program's start-up load
// does (whole records kept, the load stamp taken over the whole file) and
// makes `path` the store's data file, absolute. With `missing_is_empty` a
// file that does not exist gives an empty store whose save creates it;
// otherwise it is a failure.
Status LoadJournal(Env& env, const std::string& path, bool missing_is_empty, RecordStore* store);

// The exit save's dialogue on a console, where nobody can be asked: a failed
// save is not tried again, a merge that would remove much of the journal is
// made only when the command line allowed it (--allow-removal), and what the
// save did besides (a rescue file, a merge, history not kept) is kept for the
// command to tell.
class ConsoleSaveUi : public SaveUi {
 public:
  explicit ConsoleSaveUi(bool allow_removal = false) : allow_removal_(allow_removal) {}
  bool AskRetrySave(const Status&) override { return false; }
  void ReportRescued(const std::string& data_path, const std::string& rescue_path,
                     const Status& why) override;
  bool AskRetryAfterRescueFailed(const Status&, const Status&) override { return false; }
  void ReportMerged(const std::string& data_path, const std::string& base_version,
                    const MergeCounts& counts) override;
  void ReportHistoryNotKept(const std::string& data_path, const std::string& history_dir,
                            const Status& why) override;
  bool AskMassRemoval(const std::string&, const std::string&, int64_t, int64_t) override {
    return allow_removal_;
  }

  bool rescued() const { return !rescue_path_.empty(); }
  const std::string& rescue_path() const { return rescue_path_; }
  const Status& why() const { return why_; }
  // Lines for after a successful save: the merge and the history, if either
  // has something to tell; "" otherwise.
  const std::string& notes() const { return notes_; }

 private:
  bool allow_removal_;
  std::string rescue_path_;
  Status why_;
  std::string notes_;
};

}  // namespace vardek::tool

#endif  // VARDEK_TOOL_JOURNAL_FILE_H_
