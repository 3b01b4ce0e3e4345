#include "core/exit_save.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/filename.h"
#include "core/history.h"
#include "core/journal_reader.h"
#include "core/lineage.h"
#include "core/merge_base.h"

namespace vardek {
namespace {

constexpr int kLockPollMs = 20;

using WriteContent = std::function<Status(File&)>;

// Records 1..RecordCount, one write for each run of records that lie one
// after another in memory.
Status WriteRecords(File& file, const RecordStore& store) {
  for (int32_t i = 1; i <= store.RecordCount();) {
    const std::span<const RepairRecord> run = store.RecordRun(i);
    Status s = WriteAll(file, run.data(), run.size_bytes());
    if (!s.ok()) return s;
    i += static_cast<int32_t>(run.size());
  }
  return Status::OK();
}

// Copies the history version `from` (plain or compressed) into `to` through
// one buffer.
Status CopyVersion(Env& env, const std::string& from, File& to) {
  JournalReader in;
  Status s = in.Open(env, from);
  if (!s.ok()) return s;
  std::vector<char> buf(size_t{1} << 20);
  for (size_t got = buf.size(); got == buf.size();) {
    s = in.ReadBytes(buf.data(), buf.size(), &got);
    if (s.ok()) s = WriteAll(to, buf.data(), got);
    if (!s.ok()) return s;
  }
  return in.Close();
}

// Removes the new file `file` (named `path`) that its writer holds, then
// lets go of it: removed while held, so that no recovery of leftovers
// (RecoverInterruptedSave) takes it in between. Where the file system cannot
// remove an open file, by its name once let go. Best effort: a leftover is
// recovered at the next start.
void Discard(Env& env, File& file, const std::string& path) {
  const bool removed = file.Remove().ok();
  file.Close();
  if (!removed) env.Delete(path);
}

// Creates a new file under the first free name name_for(1), name_for(2), ...,
// writes it with `write` and flushes it: written once, not read back (a
// read-back would only read the system's cache). Then closes it, or, given
// `held`, leaves it open there for the caller to hold. On failure the new file
// is removed again.
Status WriteNewFile(Env& env, const std::function<std::string(int)>& name_for,
                    const WriteContent& write, std::string* path_out,
                    std::unique_ptr<File>* held = nullptr) {
  path_out->clear();
  std::string path;
  std::unique_ptr<File> file;
  Status s = CreateUnderFreeName(env, name_for, kMaxNameTries, &file, &path);
  if (!s.ok()) return s;
  s = write(*file);
  if (s.ok()) s = file->Sync();
  if (!s.ok()) {
    Discard(env, *file, path);
    return s.NamingFile(path);
  }
  if (held != nullptr) {
    *held = std::move(file);
    *path_out = path;
    return s;
  }
  s = file->Close();
  if (!s.ok()) {
    env.Delete(path);  // no longer held: nothing else can be done
    return s.NamingFile(path);
  }
  *path_out = path;
  return Status::OK();
}

// May `target` be replaced? Not when it is read-only, and not when `expected`
// (a stamp of it, or nullptr) no longer matches: another copy saved it in
// between. *exists tells whether there is a file to replace.
Status CheckDataFile(Env& env, const std::string& target, const FileStamp* expected,
                     bool* exists) {
  FileInfo info;
  Status s = env.Identify(target, &info);
  *exists = s.ok();
  if (!s.ok()) {
    if (!s.NotFound()) return s;
    return expected != nullptr ? Status::Error(Status::Op::kChanged, 0, target) : Status::OK();
  }
  // Wine replaces a read-only file where Windows refuses: refuse here too.
  if (info.read_only || info.directory) {
    return Status::Error(Status::Op::kReadOnly, syserr::kAccessDenied, target);
  }
  if (expected != nullptr && !SameFile(*expected, info)) {
    return Status::Error(Status::Op::kChanged, 0, target);
  }
  return Status::OK();
}

// Takes the save lock of the resolved data file `target`: its lock file
// held (core/lock_file.h: on Windows share mode 0, which the file server
// enforces for every machine of a share, and a byte-range lock that the
// native build's record lock meets under Wine). The system lets go
// of it when the process ends however it ends, so a crashed copy leaves no
// lock behind. Waits up to kLockWaitMs while another process holds it,
// telling `observer`; then fails with Op::kLockHeld.
Status LockSaves(Env& env, const std::string& target, LockWaitObserver* observer,
                 LockFile* lock) {
  const std::string path = SaveLockPath(target);
  Status s;
  int waited = 0;
  for (;; waited += kLockPollMs) {
    s = lock->Take(env, path);
    if (s.op() != Status::Op::kLockHeld || waited >= kLockWaitMs) break;
    if (observer != nullptr && !observer->KeepWaiting(waited)) break;
    env.Sleep(kLockPollMs);
  }
  if (waited > 0 && observer != nullptr) observer->WaitEnded();
  return s;
}

// What one replacement did besides replacing.
struct Replaced {
  FileStamp stamp;   // of the new data file, under the name `name`
  Status history;    // why the old file is not in the history, if it is not
};

// What a replacement records in the lineage (core/lineage.h).
struct SaveLineage {
  SaveKind kind = SaveKind::kSave;
  VersionId made;                  // the new content's version
  std::vector<VersionId> parents;  // what it was made from
  // The version of the file replaced when the caller knows it (the one the
  // store loaded, checked by its stamp); else it is read.
  const VersionId* replaced = nullptr;
};

// Notes in this machine's lineage that the history version `version` holds
// `id`, so that merges find it there; the entry as noted.
LineageEntry RecordKept(Env& env, const std::string& target, const VersionId& id,
                        const std::string& version) {
  LineageEntry kept{id, SaveKind::kKept, {}, env.TimeStamp(), BaseName(version), MachineTag(env)};
  AppendLineage(env, target, kept);
  return kept;
}

// After a save that made `made` from `parents`: this machine's older save
// files go once they are superseded, each kept as a history version first
// where none holds it yet (it may be the base of a merge to come). Superseded
// is one the new journal was made from, or one made from what the new journal
// was made from: the data file went back to an older version (restored by
// hand) and the save was left behind on purpose. One a sync engine kept out
// of the data file (replaced by another site's save) is neither and stays, to
// be merged. The history is pruned, keeping what merges still need.
void TidyHistory(Env& env, const std::string& target, const VersionId& made,
                 const std::vector<VersionId>& parents) {
  Lineage lineage = Lineage::Read(env, target);
  const std::set<VersionId> held = lineage.Ancestors({made});
  const std::string own = MachineTag(env);
  for (const SavedVersion& save : ListSaves(env, target)) {
    // A link named as a save is none of this machine's: it stays.
    if (save.machine != own || save.version == made || !IsPlainFile(env, save.path)) continue;
    const std::set<VersionId> of_save = lineage.Ancestors({save.version});
    const bool went_back = std::any_of(parents.begin(), parents.end(), [&](const VersionId& p) {
      return p != save.version && of_save.count(p) > 0;
    });
    if (held.count(save.version) == 0 && !went_back) continue;
    if (VersionFilesOf(env, target, lineage, {save.version}).empty()) {
      std::string version;
      if (!KeepVersion(env, target, &version, save.path).ok()) continue;
      // An empty journal is kept as no version (KeepVersion).
      if (!version.empty()) lineage.Add(RecordKept(env, target, save.version, version));
    }
    DeletePlainFile(env, save.path);
  }
  const std::set<VersionId> needed = VersionsMergesNeed(env, target, lineage, made);
  PruneHistory(env, target, VersionFilesOf(env, target, lineage, needed));
}

// One attempt: new file beside `target` (a resolved path), then, under the
// save lock, checked against `expected`, the old file kept in the history,
// the new one linked there as this machine's newest save and recorded in the
// lineage, `before` told the new file's stamp, renamed over it, the history
// tidied. The lock makes check, version and rename one step: no other copy
// can replace the file between the check and the rename, so the file kept in
// the history is always the one replaced, and the lineage has one writer.
// The new file is held open from its creation to its rename (and removed
// still held when the save fails), the lock's wait included: a copy starting
// meanwhile, whose recovery takes only leftovers nobody holds
// (RecoverInterruptedSave), never takes it. It is let go just after the
// rename: as the data file it refuses every other opener until then. With
// `held` holding it, the caller holds the lock already; else `observer` is
// told of the lock's wait.
Status ReplaceDataFile(Env& env, const std::string& target, const std::string& name,
                       const FileStamp* expected, const WriteContent& write,
                       const SaveLineage& lineage, const BeforeReplace& before, SaveLock* held,
                       LockWaitObserver* observer, Replaced* done) {
  std::string temp;
  std::unique_ptr<File> new_file;
  Status s = WriteNewFile(
      env, [&](int k) { return SavingPath(target, k); }, write, &temp, &new_file);
  if (!s.ok()) return s;
  SaveLock own;  // held to the end of this function, unless the caller holds it
  if (held == nullptr || !held->held()) s = own.Take(env, target, observer);
  bool exists = false;
  if (s.ok()) s = CheckDataFile(env, target, expected, &exists);
  // Just before the rename: a link costs nothing, and a failure to keep the
  // old file never stops the save; nor does one to record its lineage (a
  // merge with this save then keeps both sides rather than guess).
  std::string version, save;
  done->history = Status::OK();
  if (s.ok() && exists) {
    done->history = KeepVersion(env, target, &version);
    VersionId replaced;
    bool known = lineage.replaced != nullptr;
    if (known) {
      replaced = *lineage.replaced;
    } else {
      known = VersionOfFile(env, target, &replaced).ok();
    }
    if (done->history.ok() && known && !version.empty()) {
      RecordKept(env, target, replaced, version);
    }
  }
  if (s.ok()) {
    const std::string path = SaveFile(env, target, lineage.made);
    // The first save of a new journal finds no history folder yet.
    env.CreateDir(HistoryDir(target));
    // A link of the held file; a copy of it only after the rename (a copy
    // opens it, which the hold refuses on Windows).
    if (LinkOrCopy(env, temp, path).ok()) save = path;
    AppendLineage(env, target,
                  {lineage.made, lineage.kind, lineage.parents, env.TimeStamp(), {}, {}});
  }
  if (s.ok() && before) {
    // A rename keeps the file's identity: this is the data file's stamp to be.
    FileStamp next;
    if (StampFile(env, temp, &next).ok()) before(next);
  }
  if (s.ok()) s = new_file->Rename(target);
  if (!s.ok()) {
    Discard(env, *new_file, temp);
    if (!version.empty()) env.Delete(version);  // the old file is still the data file
    if (!save.empty()) env.Delete(save);
    return s;
  }
  // Written and flushed before the rename: a failure to close loses nothing.
  new_file->Close();
  if (save.empty()) LinkOrCopy(env, target, SaveFile(env, target, lineage.made));
  // The rename is done and the data file complete either way; a failed
  // directory flush only makes it less durable, so it is not a failure.
  env.SyncDir(DirName(target));
  TidyHistory(env, target, lineage.made, lineage.parents);
  // A later save of this store compares against what it wrote itself.
  if (!StampFile(env, target, &done->stamp).ok()) {
    done->stamp = FileStamp{};
    done->stamp.existed = true;
  }
  done->stamp.path = name;
  return Status::OK();
}

// `suffix` after the name and its number: what kind of rescue file it is.
// `name_of(base, stamp, n)` names it (core/filename.h).
using RescueName = std::string (*)(const std::string&, const std::string&, int);
Status WriteRescueFile(Env& env, const std::string& target, const WriteContent& write,
                       std::string* path_out, RescueName name_of = RescuedName) {
  std::vector<std::string> dirs;
  const std::string own = DirName(target);
  dirs.push_back(own.empty() ? env.CurrentDirectory() : own);
  for (std::string& d : env.RescueDirectories()) dirs.push_back(std::move(d));
  const std::string base = BaseName(target), stamp = env.TimeStamp();
  Status last = Status::Error(Status::Op::kOpen, syserr::kPathNotFound, target);
  for (const std::string& dir : dirs) {
    last = WriteNewFile(
        env, [&](int k) { return JoinPath(dir, name_of(base, stamp, k)); }, write, path_out);
    if (last.ok()) return last;
  }
  return last;
}

}  // namespace

namespace {

// How deep merges of several common versions are followed (criss-cross merges
// of criss-cross merges); deeper, both sides are kept.
constexpr int kMaxBaseDepth = 3;

// Where a merge's base is read from: a version of the history from one of
// the files said to hold it (best first, each checked by the merge's own read
// of it, MergeFromBase), or a merged base from the one file written for it.
struct BaseFile {
  std::vector<std::string> files;
  VersionId version;       // of the history's files
  bool temporary = false;  // a merged base written for this merge: deleted after
  std::string shown;       // what the user is told a merged base was: the versions' files
  KeptBoth why = KeptBoth::kNo;
  std::string why_file;
};

// Merges `mine` with the journal `theirs_path` from `base`: from its merged
// file, or from the first of its files that the merge's own read finds to be
// its version; one that is not leaves `mine` untouched, and the next is
// tried. *from gets the file merged from; *damaged the first that was not the
// version, if any. When none was (result->base_failed): OK, *from empty.
Status MergeFromBase(Env& env, const BaseFile& base, RecordStore& mine,
                     const std::string& theirs_path, MergeResult* result, std::string* from,
                     std::string* damaged) {
  from->clear();
  for (const std::string& f : base.files) {
    *result = MergeResult{};
    const Status s =
        MergeJournals(env, f, mine, theirs_path, result, base.temporary ? nullptr : &base.version);
    if (s.ok()) {
      *from = f;
      return s;
    }
    if (!result->base_failed) return s;
    if (damaged->empty()) *damaged = f;
  }
  return Status::OK();
}

// A base no file of the history holds, `write` writing its content, written
// to a temporary file of the history folder (a .~copying name, which pruning
// removes should a kill leave it) for this merge.
bool WriteTemporaryBase(Env& env, const std::string& target, const WriteContent& write,
                        BaseFile* out) {
  std::string path;
  if (!WriteNewFile(env, [&](int k) { return TemporaryBasePath(target, k); }, write, &path).ok()) {
    return false;
  }
  out->files = {path};
  out->temporary = true;
  out->why = KeptBoth::kNo;
  return true;
}

// The content of `base` (of the data file `target`'s lineage) as a file. With
// several last common versions (criss-cross merges) the base is their merge,
// from their own base, as recursive three-way merges of commit graphs make
// it, written to a temporary file in the history folder (a .~copying name,
// which pruning removes should a kill leave it).
BaseFile BaseContent(Env& env, const std::string& target, const Lineage& lineage,
                     const Lineage::Base& base, int depth) {
  BaseFile out;
  out.why_file = target;
  switch (base.outcome) {
    case Lineage::Base::Outcome::kUnknown:
      out.why = KeptBoth::kUnrecorded;
      return out;
    case Lineage::Base::Outcome::kHeld:
    case Lineage::Base::Outcome::kFound:
      // Not read here: the merge's own read of a file checks that it holds
      // the version (MergeFromBase), instead of a read and hash of its own.
      out.files = VersionContentCandidates(env, target, lineage, base.version);
      out.version = base.version;
      // The empty journal is never kept as a version: no records, nothing to
      // find.
      if (out.files.empty() && base.version == VersionId{} &&
          WriteTemporaryBase(env, target, [](File&) { return Status::OK(); }, &out)) {
        return out;
      }
      if (out.files.empty()) out.why = KeptBoth::kGone;
      return out;
    case Lineage::Base::Outcome::kSeveral:
      break;
  }
  out.why = KeptBoth::kSeveral;
  if (base.lowest.size() < 2 || depth >= kMaxBaseDepth) return out;
  RecordStore merged;
  std::string first;
  if (!FindVersionContent(env, target, lineage, base.lowest[0], &first).ok() ||
      !merged.LoadFile(env, first).ok()) {
    return out;
  }
  std::string shown = first;
  for (size_t k = 1; k < base.lowest.size(); ++k) {
    std::string next;
    if (!FindVersionContent(env, target, lineage, base.lowest[k], &next).ok()) return out;
    shown += " + " + next;
    const BaseFile under = BaseContent(
        env, target, lineage, lineage.MergeBase({base.lowest[k]}, merged.MadeFrom()), depth + 1);
    if (under.why != KeptBoth::kNo) return out;
    MergeResult result;
    std::string from, damaged;
    const Status s = MergeFromBase(env, under, merged, next, &result, &from, &damaged);
    if (under.temporary) env.Delete(under.files.front());
    if (!s.ok() || from.empty()) return out;
    std::vector<VersionId> made_from = merged.MadeFrom();
    made_from.push_back(base.lowest[k]);
    merged.SetMadeFrom(std::move(made_from));
  }
  if (WriteTemporaryBase(env, target, [&merged](File& f) { return WriteRecords(f, merged); },
                         &out)) {
    out.shown = shown;
  }
  return out;
}

}  // namespace

Status MergeIntoSaved(Env& env, const std::string& target, RecordStore& store,
                      std::string* base_version, MergeCounts* counts,
                      const VersionId* theirs_known) {
  base_version->clear();
  *counts = MergeCounts{};
  // A caller that found the version under the lock it still holds saves a
  // read and a hash of the whole journal: nothing can have saved since.
  VersionId theirs = theirs_known != nullptr ? *theirs_known : VersionId{};
  Status s = theirs_known != nullptr ? Status::OK() : VersionOfFile(env, target, &theirs);
  if (!s.ok()) return s;
  const Lineage lineage = Lineage::Read(env, target);
  const BaseFile base =
      BaseContent(env, target, lineage, lineage.MergeBase({theirs}, store.MadeFrom()), 0);
  KeptBoth why = base.why;
  std::string why_file = base.why_file;
  FileStamp theirs_stamp;
  if (why == KeptBoth::kNo) {
    MergeResult merged;
    std::string from, damaged;
    s = MergeFromBase(env, base, store, target, &merged, &from, &damaged);
    if (base.temporary) env.Delete(base.files.front());
    if (!s.ok()) return s;
    if (from.empty()) {
      why = KeptBoth::kDamaged;
      why_file = damaged;
    } else {
      *base_version = base.temporary ? base.shown : from;
      *counts = merged.counts;
      theirs_stamp = std::move(merged.theirs_stamp);
    }
  }
  if (why != KeptBoth::kNo) {
    base_version->clear();
    std::vector<RepairRecord> merged;
    s = MergeKeepingBoth(env, store, target, &merged, counts, &theirs_stamp);
    if (!s.ok()) return s;
    s = CatchOutOfMemory(target, [&] {
      store.Assign(merged);
      return Status::OK();
    });
    if (!s.ok()) return s;
    counts->kept_both = why;
    counts->kept_both_file = why_file;
  }
  // Made from both sides; but merged keeping both because nothing recorded a
  // side, that side is not claimed: its machine's lineage may only be late
  // (a sync engine brings files in any order), and once it is here that
  // side's save is merged again, from the version both really share, which
  // makes the deletions this merge could not (what both added lands once).
  const auto claimed = [&](const VersionId& v) {
    return why != KeptBoth::kUnrecorded || lineage.Knows(v);
  };
  std::vector<VersionId> made_from;
  if (claimed(theirs)) made_from.push_back(theirs);
  for (const VersionId& v : store.MadeFrom()) {
    if (v != theirs && claimed(v)) made_from.push_back(v);
  }
  store.SetMadeFrom(std::move(made_from));
  theirs_stamp.path = store.DataFileName();
  store.SetLoadedStamp(std::move(theirs_stamp));
  return Status::OK();
}

Status SaveLock::Take(Env& env, const std::string& target, LockWaitObserver* observer) {
  file_.Release();
  return LockSaves(env, target, observer, &file_);
}

Status SaveRecords(Env& env, RecordStore& store, SaveUi& ui, const BeforeReplace& before,
                   SaveKind kind, SaveLock* held, const VersionId* made) {
  // Sorted once: sorting again could reorder records with equal keys.
  store.SortRecords();
  const std::string& data = store.DataFileName();
  const std::string target = ResolveDataFile(env, data);
  const WriteContent records = [&store](File& f) { return WriteRecords(f, store); };
  int merges = 0;
  std::string base_version;
  MergeCounts counts;
  for (;;) {
    // The stamp applies when the store was loaded from this very data file.
    const FileStamp& stamp = store.LoadedStamp();
    const bool loaded_here = stamp.existed && stamp.path == data;
    SaveLineage lineage;
    lineage.kind = merges > 0 ? SaveKind::kMerge : kind;
    // A merge made other records.
    lineage.made = merges == 0 && made != nullptr ? *made : VersionOf(store);
    lineage.parents = store.MadeFrom();
    // Checked by the stamp: the file replaced is the one the store was made
    // from first (what it loaded, or merged with last).
    if (loaded_here && !store.MadeFrom().empty()) lineage.replaced = &store.MadeFrom().front();
    Replaced done;
    Status s = ReplaceDataFile(env, target, data, loaded_here ? &stamp : nullptr, records,
                               lineage, before, held, &ui, &done);
    if (s.ok()) {
      store.SetLoadedStamp(std::move(done.stamp));
      store.SetMadeFrom({lineage.made});
      if (merges > 0) ui.ReportMerged(data, base_version, counts);
      if (!done.history.ok()) ui.ReportHistoryNotKept(data, HistoryDir(target), done.history);
      return s;
    }
    if (s.op() == Status::Op::kChanged && merges < kMaxSaveMerges) {
      // Read under the save lock too: every open is exclusive, so a merge
      // reading the data file would make another copy's rename or version
      // copy of it fail, and two merges reading it at once would fail each other.
      SaveLock lock;
      if ((held != nullptr && held->held() ? Status::OK() : lock.Take(env, target, &ui)).ok() &&
          MergeIntoSaved(env, target, store, &base_version, &counts).ok()) {
        // New content, sorted once like any other.
        store.SortRecords();
        ++merges;
        continue;
      }
    }
    if (s.op() != Status::Op::kChanged && ui.AskRetrySave(s)) continue;
    std::string rescue;
    const Status r = WriteRescueFile(env, target, records, &rescue);
    if (r.ok()) {
      // Best effort, without the lock (it may be what failed) and only into a
      // history that is there: a merge of the rescue file then knows what it
      // was made from.
      AppendLineage(env, target,
                    {VersionOf(store), SaveKind::kRescue, store.MadeFrom(), env.TimeStamp(), {}, {}},
                    false);
      ui.ReportRescued(data, rescue, s);
      return Status::OK();
    }
    if (ui.AskRetryAfterRescueFailed(s, r)) continue;
    return s;
  }
}

Status WriteRescuedChanges(Env& env, const std::string& target,
                           const std::vector<RepairRecord>& records, std::string* path) {
  return WriteRescueFile(
      env, target,
      [&records](File& f) {
        return WriteAll(f, records.data(), records.size() * sizeof(RepairRecord));
      },
      path, RescuedChangesName);
}

Status RestoreVersion(Env& env, const std::string& data_file, const std::string& version,
                      Status* history_kept) {
  const std::string target = ResolveDataFile(env, data_file);
  SaveLineage lineage;
  lineage.kind = SaveKind::kRestore;
  Status s = VersionOfFile(env, version, &lineage.made);
  if (!s.ok()) return s;
  // Made from the journal it replaces: what that journal had beyond the
  // version is deleted by the restore, and a merge must know it.
  VersionId current;
  if (VersionOfFile(env, target, &current).ok()) {
    lineage.parents = {current};
    lineage.replaced = &lineage.parents.front();
  }
  Replaced done;
  s = ReplaceDataFile(
      env, target, data_file, nullptr,
      [&](File& f) { return CopyVersion(env, version, f); }, lineage, {}, nullptr, nullptr,
      &done);
  *history_kept = done.history;
  return s;
}

std::vector<std::pair<std::string, std::string>> RecoverInterruptedSave(
    Env& env, const std::string& data_file_name) {
  std::vector<std::pair<std::string, std::string>> moved;
  const std::string data = ResolveDataFile(env, data_file_name);
  const std::string dir = DirName(data);
  const std::string base = BaseName(data);
  for (const std::string& path : FilesOfType(env, dir, base, FileType::kSaving)) {
    // A link named as a leftover is none of a save's: neither removed nor
    // renamed (either would take the file it points to under Wine).
    if (!IsPlainFile(env, path)) continue;
    {
      // Held by the save of a copy that is still running (from its creation
      // to its rename): leave it. Let go before the rename, which a hold
      // refuses on Windows: no save opens an existing ~saving file again.
      std::unique_ptr<File> probe;
      if (!env.Open(path, OpenMode::kRead, &probe).ok()) continue;
      uint64_t size = 1;
      probe->Size(&size);
      if (size == 0 && probe->Remove().ok()) continue;
      probe->Close();
    }
    const std::string stamp = env.TimeStamp();
    std::string target;
    if (RenameUnderFreeName(
            env, path, [&](int k) { return JoinPath(dir, RecoveredName(base, stamp, k)); },
            kMaxNameTries, &target)
            .ok()) {
      moved.emplace_back(path, target);
    }
  }
  return moved;
}

}  // namespace vardek
