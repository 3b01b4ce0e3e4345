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
// kept the name, never from it: it is merged from the last version both were
// made from, as the lineage tells it (core/lineage.h), and where that is not
// known keeping every record of both.
// A copy that is not a whole journal of this one, or whose merge would remove
// much of the journal unasked, is not merged (core/merge_guard.h).
#ifndef VARDEK_CORE_CONFLICT_COPIES_H_
#define VARDEK_CORE_CONFLICT_COPIES_H_

#include <optional>
#include <string>
#include <vector>

#include "core/exit_save.h"
#include "core/merge.h"
#include "core/lineage.h"
#include "core/merge_base.h"
#include "core/merge_guard.h"
#include "core/status.h"

namespace vardek {

class Env;

// The conflict copies beside the file `data_file` resolves to, oldest first
// (by the time in the name, then by name). A folder that cannot be listed has
// none.
std::vector<std::string> FindConflictCopies(Env& env, const std::string& data_file);

// What merging one file into the journal did. The file is the side whose
// changes are brought in (merge.h's `mine`), the journal as it is on disk
// the side they are brought into (`theirs`).
struct FileMerge {
  enum class Outcome {
    kFailed,          // the merge or its save failed: its Status says why
    kMerged,          // merged and saved into the journal
    kHeld,            // the journal held every change of the file already
    kNothingChanged,  // merged, but the journal would be as it is: not saved
    kNotAJournal,     // not a whole journal of this one: `check` says why
    kRemovalRefused,  // SaveUi::AskMassRemoval said no to `counts.removed`
    kRescued,         // saved to `rescue_path` instead of the journal
    // A conflict copy's name that holds no plain file of its folder
    // (IsPlainFile): neither read, merged nor deleted, nor what it points to.
    kLink,          // a symbolic link
    kNotPlainFile,  // a folder or a name whose kind the system does not show
  };
  Outcome outcome = Outcome::kFailed;
  std::string file;  // the file merged
  // Its version (core/version_id.h), when it was read whole as a journal.
  std::optional<VersionId> version;
  // The version it was merged from; "" when it was merged keeping every
  // record of both (counts.kept_both says why).
  std::string base;
  MergeCounts counts;
  // Merged as a file of changes (a session's rescue file, IsRescuedChangesName):
  // its records the journal lacks added, nothing removed.
  bool changes = false;
  // kNotAJournal: why (as changes: why it is not records).
  FileCheck check;
  // kRemovalRefused: the journal's records, of which `counts.removed` would go.
  int64_t journal_records = 0;
  // kRescued: the rescue file (SaveUi::ReportRescued was told); the journal
  // does not hold the merge.
  std::string rescue_path;
  // The journal now holds the file's changes: merged, or held before.
  bool held() const {
    return outcome == Outcome::kMerged || outcome == Outcome::kHeld ||
           outcome == Outcome::kNothingChanged;
  }
};

// Merges the changes of `file` into the journal (the data file `data_file`)
// and saves the result through the exit save (SaveRecords, whose dialogue
// goes to `ui`), all under the save lock (nothing saved between the reads and
// the rename): from `given_base` when not empty, else from the last version
// the file and the journal were both made from as the lineage tells it
// (core/lineage.h, MergeIntoSaved), keeping every record of both where that
// is unknown, several, gone or damaged. result->outcome tells what was done:
// a file the journal already holds (its version one the journal was made
// from; with `given_base`, each record it added is there and each it removed
// is gone) is kHeld and saves nothing. Fails with the failure of a read, the
// merge or the save; `file` is never changed.
// A file of changes (IsRescuedChangesName) is merged keeping both. First the
// file is checked (LoadMergeFile, core/merge_guard.h): one that is not a
// whole journal of this one (as changes: not records) is not merged
// (kNotAJournal); a merge that would remove more than kMassRemoval allows is
// saved only when ui.AskMassRemoval says yes (else kRemovalRefused). `saved`,
// when given, is emptied first (its memory is the merge's) and gets the store
// that saved, when this merge saved into the journal (kMerged), for
// RecordStore::LoadRecords to take.
Status MergeFileIntoJournal(Env& env, const std::string& data_file, const std::string& file,
                            const std::string& given_base, SaveUi& ui, FileMerge* result,
                            RecordStore* saved = nullptr);

// What MergeConflictCopies did with one copy or save.
struct ConflictMerge {
  FileMerge merge;
  Status status;         // the failure that left the copy unmerged, or OK
  bool removed = false;  // merged, held by the journal, and deleted
  // A save file of the history (core/lineage.h) the journal did not hold,
  // not a conflict copy: never deleted (its machine tidies it).
  bool saved = false;
  // Not a copy: the claim on merging (merge.file, BASE.DAT.~merging) was not
  // had, `status` says why (Op::kLockHeld: another process merges now);
  // nothing was merged. The only entry then.
  bool claim = false;
  // Nothing of it is left to do: a copy merged and deleted, a save merged.
  bool done() const { return saved ? status.ok() && merge.held() : removed; }
};

// The save files of any machine whose versions the lineage knows but the
// journal `data_file` was not made from, nor they from it.
std::vector<SavedVersion> UnmergedSaves(Env& env, const std::string& data_file);

// Merges each conflict copy of `data_file`, oldest first, into the journal
// (MergeFileIntoJournal), and deletes each copy once the saved journal holds
// it; a copy that could not be merged, or whose merge went to a rescue file,
// stays, and so does one that is no plain file (Outcome::kLink,
// kNotPlainFile). Then the saves of other sites (and this one's) that a sync
// engine kept out of the journal (UnmergedSaves), each once. Meanwhile the
// claim BASE.DAT.~merging is held beside the data file (core/lock_file.h:
// removed as it is let go): when it cannot be had (another process holds it,
// or it cannot be opened), this one merges nothing, and the one entry of the
// result says why (ConflictMerge::claim); the copies are listed again once it
// is taken. Nothing when there are none.
// `saved`, when given (an empty store), gets what the last merge made saved
// into the journal, when it saved (MergeFileIntoJournal).
std::vector<ConflictMerge> MergeConflictCopies(Env& env, const std::string& data_file, SaveUi& ui,
                                               RecordStore* saved = nullptr);

}  // namespace vardek

#endif  // VARDEK_CORE_CONFLICT_COPIES_H_
