// The exit save: the journal in memory becomes the data file, or, where that
// cannot be done, a rescue file; and the start-up recovery of a save that was
// interrupted.
//
// The exit save never overwrites the data file in place. It writes a new
// file beside it (created exclusively), checks every write, flushes it,
// reads it back, and renames it over the data file in one atomic step. On
// any failure the old data file stays untouched, the temporary file is
// removed, and the user chooses Retry or Cancel; Cancel writes the records
// to a rescue file. A data file that another copy saved since the load is
// never overwritten: the records go to a rescue file and the user is told.
//
// Names, all beside the data file (here BASE.DAT):
//   BASE.DAT.~saving-<n>                 the new file while a save writes it
//   BASE.DAT.rescued-<YYYYMMDD-HHMMSS>[-<n>]   records a save could not put into
//        the data file; also in Env::RescueDirectories() when its own folder
//        cannot take one
//   BASE.DAT.recovered-<YYYYMMDD-HHMMSS>[-<n>] a ~saving file left by a save that
//        was interrupted (crash, power loss), renamed aside at the next start
// None of them is ever deleted by the program except a ~saving file of the
// running save that failed.
#ifndef VARDEK_CORE_EXIT_SAVE_H_
#define VARDEK_CORE_EXIT_SAVE_H_

#include <string>
#include <utility>
#include <vector>

#include "core/record_store.h"
#include "core/status.h"

namespace vardek {

class Env;

inline constexpr char kSavingTag[] = ".~saving-";
inline constexpr char kRescuedTag[] = ".rescued-";
inline constexpr char kRecoveredTag[] = ".recovered-";

// What the exit save asks of and tells the user.
class SaveUi {
 public:
  virtual ~SaveUi() = default;

  // The exit save failed; true tries again, false gives up on the data file
  // and writes a rescue file.
  virtual bool AskRetrySave(const Status& failure) = 0;
  // The records were written to `rescue_path` instead of the data file;
  // `why` tells what prevented the normal save (Op::kChanged when another
  // copy of the program saved the data file since it was loaded).
  virtual void ReportRescued(const std::string& data_path, const std::string& rescue_path,
                             const Status& why) = 0;
  // Not even a rescue file could be written anywhere. true tries the whole
  // save again; false ends the program after this last warning.
  virtual bool AskRetryAfterRescueFailed(const Status& save_failure,
                                         const Status& rescue_failure) = 0;
};

// Sorts once, then tries: write and verify BASE.DAT.~saving-<n>, refuse a
// read-only data file (Op::kReadOnly) or one that no longer matches the load
// stamp (Op::kChanged: rescued at once, without asking), rename. Returns OK
// when the data file now holds exactly the sorted records, or when the records
// went to a rescue file that the user was told about; otherwise the last
// failure after the user gave up.
Status SaveRecords(Env& env, RecordStore& store, SaveUi& ui);

// Renames leftovers of an interrupted save next to `data_file_name` aside to
// BASE.DAT.recovered-...; returns (old path, new path) pairs. A leftover that
// cannot be opened (held by the save of another running copy) is skipped.
std::vector<std::pair<std::string, std::string>> RecoverInterruptedSave(
    Env& env, const std::string& data_file_name);

}  // namespace vardek

#endif  // VARDEK_CORE_EXIT_SAVE_H_
