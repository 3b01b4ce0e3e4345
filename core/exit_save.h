// The exit save: the journal in memory becomes the data file, or, where that
// cannot be done, a rescue file; the start-up recovery of a save that was
// interrupted; and the restore of a version from the history.
//
// The exit save never overwrites the data file in place. It works beside the
// file the data file resolves to (a symbolic link stays a link and its target
// gets the journal): it writes a new file there (created exclusively), checks
// every write, flushes it, keeps the old file in the history (core/history.h)
// and renames the new one over it in one atomic step. On any failure the old
// data file stays untouched, the temporary file is removed, and the user
// chooses Retry or Cancel; Cancel writes the records to a rescue file. A data
// file that another copy saved since the load is not overwritten: its records
// and this copy's changes are merged (core/merge.h), starting from the loaded
// version found in the history, and the merge is saved the same way; where
// the loaded version is not in the history, the records go to a rescue file.
// Whether the data file is still the loaded one is told by its stamp
// (core/file_stamp.h), not by reading it.
//
// The files, all beside the resolved data file (here BASE.DAT; their names
// are made and parsed in core/filename.h):
//   BASE.DAT.~saving-<n>                 the new file of a save, held open by
//        it from its creation until it is renamed over the data file (or
//        removed, still held, when the save fails): a file of this name that
//        nobody holds is the leftover of a save that was interrupted
//   BASE.DAT.rescued-<YYYYMMDD-HHMMSS>[-<n>]   records a save could not put into
//        the data file; also in Env::RescueDirectories() when its own folder
//        cannot take one
//   BASE.DAT.rescued-<YYYYMMDD-HHMMSS>[-<n>].changes   a session's changes
//        that could not be put into any journal (core/session_log.h): the
//        records it added and edited, not a journal; merged as changes
//        (core/conflict_copies.h), never as a journal
//   BASE.DAT.recovered-<YYYYMMDD-HHMMSS>[-<n>] a ~saving file left by a save that
//        was interrupted (crash, power loss), renamed aside at the next start
//   BASE.DAT.history/                    the versions the saves replaced
//   BASE.DAT.~lock                       the save lock (empty; core/lock_file.h):
//        a copy holds it open (core/env.h), only while it checks the data
//        file, keeps the old one in the history and renames the new one over it,
//        so that saves of several copies, also of several machines on a shared
//        folder, take that step one at a time; removed by its holder as it
//        lets go, so that it is there only while somebody saves
// None of them is ever deleted by the program except the lock, a ~saving
// file of the running save that failed, an empty ~saving leftover, and
// versions beyond the history's bounds.
#ifndef VARDEK_CORE_EXIT_SAVE_H_
#define VARDEK_CORE_EXIT_SAVE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/env.h"
#include "core/lineage.h"
#include "core/lock_file.h"
#include "core/merge.h"
#include "core/record_store.h"
#include "core/status.h"

namespace vardek {

class Env;
class File;

// How long a save waits for the save lock another process holds: that
// process's step keeps a version, a full copy of the journal where links are
// refused (some seconds for 1M records on a network share).
inline constexpr int kLockWaitMs = 60000;
// Merges with a data file that keeps changing under the save before rescuing:
// each merge follows another copy's completed save, so copies that all exit
// at once need one fewer merges than there are copies.
inline constexpr int kMaxSaveMerges = 32;

// Told, under the save lock and just before the rename, the stamp the data
// file will have once the new file is renamed over it (core/session_log.h
// notes it, so that a log whose changes a save holds is not applied twice).
using BeforeReplace = std::function<void(const FileStamp& new_data_file)>;

// Told while the save lock is waited for: another process holds it.
class LockWaitObserver {
 public:
  virtual ~LockWaitObserver() = default;
  // At each refusal of the lock, about every 20 ms, with the time waited so
  // far (from 0; the bound is kLockWaitMs). false gives up at once: the wait
  // fails as at the bound, with Op::kLockHeld.
  virtual bool KeepWaiting(int /*waited_ms*/) { return true; }
  // The wait told of ended, however it ended (only after a KeepWaiting).
  virtual void WaitEnded() {}
};

// What the exit save asks of and tells the user; as a LockWaitObserver, what
// it shows while waiting for another copy's save (nothing, unless overridden).
class SaveUi : public LockWaitObserver {
 public:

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
  // Another copy had saved the data file since the load; the save merged its
  // records with this copy's changes (`counts`), starting from the history
  // version `base_version`, and saved the merge into the data file.
  virtual void ReportMerged(const std::string& data_path, const std::string& base_version,
                            const MergeCounts& counts) = 0;
  // The save succeeded, but the journal it replaced could not be kept in the
  // history folder `history_dir`, for the reason `why`. Told once, after the save.
  virtual void ReportHistoryNotKept(const std::string& data_path, const std::string& history_dir,
                                    const Status& why) = 0;
  // Merging `file` into the journal `data_path` would remove `removed` of the
  // journal's `records` records, more than a merge removes unasked
  // (IsMassRemoval, core/merge_guard.h). true merges; false leaves the journal
  // and the file as they are. Unless the user is asked, false.
  virtual bool AskMassRemoval(const std::string& /*data_path*/, const std::string& /*file*/,
                              int64_t /*removed*/, int64_t /*records*/) {
    return false;
  }
};

// A SaveUi for a save nobody can answer (the end of the Windows session):
// every question is answered "no", so a failure goes to a rescue file at once;
// nothing is shown.
class UnattendedSaveUi : public SaveUi {
 public:
  bool AskRetrySave(const Status&) override { return false; }
  void ReportRescued(const std::string&, const std::string&, const Status&) override {}
  bool AskRetryAfterRescueFailed(const Status&, const Status&) override { return false; }
  void ReportMerged(const std::string&, const std::string&, const MergeCounts&) override {}
  void ReportHistoryNotKept(const std::string&, const std::string&, const Status&) override {}
};

// The dialogue of a save passed on to `ui`, noting the rescue file the save
// wrote instead of the data file, if it did: SaveRecords returns OK then too.
class NotingSaveUi : public SaveUi {
 public:
  explicit NotingSaveUi(SaveUi& ui) : ui_(ui) {}
  bool AskRetrySave(const Status& failure) override { return ui_.AskRetrySave(failure); }
  void ReportRescued(const std::string& data_path, const std::string& rescue_path,
                     const Status& why) override {
    rescue_path_ = rescue_path;
    ui_.ReportRescued(data_path, rescue_path, why);
  }
  bool AskRetryAfterRescueFailed(const Status& save, const Status& rescue) override {
    return ui_.AskRetryAfterRescueFailed(save, rescue);
  }
  void ReportMerged(const std::string& data_path, const std::string& base_version,
                    const MergeCounts& counts) override {
    ui_.ReportMerged(data_path, base_version, counts);
  }
  void ReportHistoryNotKept(const std::string& data_path, const std::string& history_dir,
                            const Status& why) override {
    ui_.ReportHistoryNotKept(data_path, history_dir, why);
  }
  bool AskMassRemoval(const std::string& data_path, const std::string& file, int64_t removed,
                      int64_t records) override {
    return ui_.AskMassRemoval(data_path, file, removed, records);
  }
  bool KeepWaiting(int waited_ms) override { return ui_.KeepWaiting(waited_ms); }
  void WaitEnded() override { ui_.WaitEnded(); }
  // "" when the records went into the data file.
  const std::string& rescue_path() const { return rescue_path_; }

 private:
  SaveUi& ui_;
  std::string rescue_path_;
};

// The save lock of a data file (BASE.DAT.~lock above), held until destroyed:
// for a caller that reads and decides under the lock of the save it then makes
// (SaveRecords given it takes no lock of its own).
class SaveLock {
 public:
  // Takes the lock of the resolved data file, waiting up to kLockWaitMs for
  // another process's save, telling `observer` (when given) meanwhile. Fails
  // with Op::kLockHeld when it was still held at the end of the wait (or the
  // observer gave up), else with the failure of the open.
  Status Take(Env& env, const std::string& resolved_data_file,
              LockWaitObserver* observer = nullptr);
  bool held() const { return file_.held(); }

 private:
  LockFile file_;
};

// Sorts once, then tries: write BASE.DAT.~saving-<n>, take the save lock
// (waiting a bounded time for another copy's save, `ui` told meanwhile), refuse a read-only data
// file (Op::kReadOnly), merge with a data file that no longer matches the load
// stamp (Op::kChanged: merged and saved again, up to kMaxSaveMerges times if it keeps
// changing, else rescued at once, without asking), keep the replaced file in
// the history, tell `before`, rename, prune the history. Returns OK when the data file now
// holds exactly the sorted records (the store holds the merge after a merge),
// or when the records went to a rescue file that the user was told about;
// otherwise the last failure after the user gave up.
//
// Every save records in the lineage (core/lineage.h) the version it made,
// as `kind` (a merge as SaveKind::kMerge), made from store.MadeFrom(), and
// links it in the history as this machine's newest save; afterwards
// store.MadeFrom() is that version.
// With `held` holding the lock of the store's resolved data file, the save
// works under it throughout: no other process saves between the caller's
// reads and this save's rename. `made`, when given, is the version of the
// store's records (core/version_id.h), known to the caller from hashes it
// has: the save need not hash them again.
Status SaveRecords(Env& env, RecordStore& store, SaveUi& ui, const BeforeReplace& before = {},
                   SaveKind kind = SaveKind::kSave, SaveLock* held = nullptr,
                   const VersionId* made = nullptr);

// Merges `store` (made from store.MadeFrom()) into the data file `target`
// (resolved) as another copy saved it, three ways from the last version both
// were made from as the lineage tells it (core/lineage.h), read from the
// history and checked; where that version is unknown, several, gone or
// damaged, keeping every record of both (MergeKeepingBoth: nothing removed),
// counts->kept_both saying why. The store then holds the merge, unsorted
// (the save that follows sorts it, once), its loaded stamp that of the file
// merged with, MadeFrom that file's version first, then what it was made
// from. *base_version names the version merged from ("" when both were
// kept). Call under the save lock. `theirs_known`, when given, is the data
// file's version as the caller found it under the lock it still holds
// (JournalVersion); else it is read from the file. Fails with the failure of
// a read or Op::kOutOfMemory; the store is then as MergeJournals leaves it.
Status MergeIntoSaved(Env& env, const std::string& target, RecordStore& store,
                      std::string* base_version, MergeCounts* counts,
                      const VersionId* theirs_known = nullptr);

// Writes `records`, a session's changes (the records it added and edited),
// to a new rescue file of changes of the resolved data file `target`
// (BASE.DAT.rescued-<time>[-n].changes, in its folder, else in the first of
// Env::RescueDirectories that takes it); *path gets its name.
Status WriteRescuedChanges(Env& env, const std::string& target,
                           const std::vector<RepairRecord>& records, std::string* path);

// Makes the history version `version` the content of `data_file` through the
// same crash-safe replacement as the exit save, for when the program is not
// running. The replaced journal is kept in the history first; *history_kept
// is OK, or why it could not be kept (the restore went on).
Status RestoreVersion(Env& env, const std::string& data_file, const std::string& version,
                      Status* history_kept);

// Renames leftovers of an interrupted save next to the file `data_file_name`
// resolves to aside to BASE.DAT.recovered-...; returns (old path, new path)
// pairs. A leftover is a ~saving file that nobody holds: one that cannot be
// opened (the new file of another running copy's save, of either build, held
// from its creation to its rename) is left alone, without waiting. An empty
// one holds nothing and is removed. One that is no plain file (a symbolic
// link) stays as it is.
std::vector<std::pair<std::string, std::string>> RecoverInterruptedSave(
    Env& env, const std::string& data_file_name);

}  // namespace vardek

#endif  // VARDEK_CORE_EXIT_SAVE_H_
