// Conflict copies of the journal, and merging another file into it.
//
// A sync engine that finds the journal changed at two sites before either
// heard of the other keeps one save under the journal's name and the other
// under a new name beside it; until something merges it, that site's changes
// are only there. Names recognised (stem and extension of the data file's
// name, here BASE and .DAT; letters in either case):
//   BASE.sync-conflict-YYYYMMDD-HHMMSS[-<device>].DAT      Syncthing's
//   BASE (conflicted copy[ <who>] YYYY-MM-DD HHMMSS).DAT     the Nextcloud and
//                                                            ownCloud clients'
//   BASE (<who>'s conflicted copy YYYY-MM-DD).DAT            Dropbox's
//   BASE (SFConflict <who> YYYY-MM-DD-HH-MM-SS).DAT          Seafile's, also
//   BASE.DAT (SFConflict <who> YYYY-MM-DD-HH-MM-SS)          as its guide shows it
// A conflict copy is a whole save of the journal made alongside the one that
// kept the name, never from it: its base is looked for in the history only
// (core/merge_base.h), and where none is found it is merged keeping every
// record of both.
#ifndef VARDEK_CORE_CONFLICT_COPIES_H_
#define VARDEK_CORE_CONFLICT_COPIES_H_

#include <string>
#include <vector>

#include "core/exit_save.h"
#include "core/merge.h"
#include "core/merge_base.h"
#include "core/status.h"

namespace vardek {

class Env;

// Whether `name` (a file name) is a conflict copy of the data file named
// `data_name`; *time gets the time its name carries as "YYYYMMDDHHMMSS"
// (zeros where the name has none).
bool IsConflictCopyName(const std::string& data_name, const std::string& name, std::string* time);

// The conflict copies beside the file `data_file` resolves to, oldest first
// (by the time in the name, then by name). A folder that cannot be listed has
// none.
std::vector<std::string> FindConflictCopies(Env& env, const std::string& data_file);

// What merging one file into the journal did.
struct FileMerge {
  std::string file;  // the file merged
  // The version it was merged from; "" when no base was found (or the
  // candidates tied) and it was merged keeping every record of both.
  std::string base;
  MergeBase::Outcome outcome = MergeBase::Outcome::kNone;
  MergeCounts counts;
  // The journal already held every change of the file: nothing was saved.
  bool already_held = false;
  // The candidates tied and the caller asked not to merge then: nothing done.
  bool refused_tie = false;
  // The merge could not replace the journal and went to this rescue file
  // instead (SaveUi::ReportRescued was told); the journal does not hold it.
  std::string rescue_path;
  // The merged save holds the file's changes (or already held them).
  bool held() const { return already_held || (!refused_tie && rescue_path.empty()); }
};

// How the base of a file is looked for: the journal itself only for a file
// that may have been copied from it as it is now (not a rescue, recovered or
// conflict copy, and written no earlier than the journal); for a rescue or
// recovered file, only versions replaced by the time in its name.
MergeBaseQuery BaseQueryFor(Env& env, const std::string& journal, const std::string& file);

// Merges the changes of `file` into the journal `journal` and saves the
// result through the exit save (SaveRecords, whose dialogue goes to `ui`):
// from `given_base` when not empty, else from the base BaseQueryFor finds;
// with none (or, with `keep_both_on_tie`, a tie) keeping every record of both.
// A file whose changes the journal already holds (each record it added is
// there, each it removed is gone) saves nothing. All of it under one hold of
// the save lock (SaveLock), taken before the journal is read. Fails with the
// failure of the lock, a read, the merge or the save; `file` is never changed.
Status MergeFileIntoJournal(Env& env, const std::string& journal, const std::string& file,
                            const std::string& given_base, bool keep_both_on_tie, SaveUi& ui,
                            FileMerge* result);

// What MergeConflictCopies did with one copy.
struct ConflictMerge {
  FileMerge merge;
  Status status;         // the failure that left the copy unmerged, or OK
  bool removed = false;  // merged, held by the journal, and deleted
};

// Merges each conflict copy of `data_file`, oldest first, into the journal
// (MergeFileIntoJournal, keeping both on a tie), and deletes each copy once
// the saved journal holds it; a copy that could not be merged, or whose merge
// went to a rescue file, stays. Meanwhile BASE.DAT.~merging (never deleted) is held beside
// the data file: while another process holds it, this one merges nothing (an
// empty result), and the copies are listed again once it is taken. Nothing
// when there are none.
std::vector<ConflictMerge> MergeConflictCopies(Env& env, const std::string& data_file, SaveUi& ui);

}  // namespace vardek

#endif  // VARDEK_CORE_CONFLICT_COPIES_H_
