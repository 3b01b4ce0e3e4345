#include "core/conflict_copies.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <new>
#include <set>
#include <utility>

#include "core/env.h"
#include "core/filename.h"
#include "core/history.h"
#include "core/lineage.h"
#include "core/lock_file.h"
#include "core/record_store.h"

namespace vardek {
namespace {

// Records of each hash in sorted multisets, group by group.
uint64_t GroupSize(const RecordHashes& v, size_t at) {
  size_t end = at;
  while (end < v.size() && v[end] == v[at]) ++end;
  return end - at;
}

// Whether the journal, of the records `journal`, already holds what the file
// of the records `file` changed against `base`: every record the file has
// more of than base, the journal has at least as many of; every record the
// file has fewer of, the journal has no more of.
bool AlreadyHeld(const RecordHashes& base, const RecordHashes& file, const RecordHashes& journal) {
  size_t b = 0, f = 0, j = 0;
  for (;;) {
    uint64_t h = UINT64_MAX;
    bool any = false;
    for (const auto& [v, at] : {std::pair{&base, b}, std::pair{&file, f}, std::pair{&journal, j}}) {
      if (at < v->size() && (!any || (*v)[at] < h)) {
        h = (*v)[at];
        any = true;
      }
    }
    if (!any) return true;
    const uint64_t nb = b < base.size() && base[b] == h ? GroupSize(base, b) : 0;
    const uint64_t nf = f < file.size() && file[f] == h ? GroupSize(file, f) : 0;
    const uint64_t nj = j < journal.size() && journal[j] == h ? GroupSize(journal, j) : 0;
    if ((nf > nb && nj < nf) || (nf < nb && nj > nf)) return false;
    b += nb;
    f += nf;
    j += nj;
  }
}

// The conflict copies beside the resolved data file `target`.
std::vector<std::string> CopiesBeside(Env& env, const std::string& target) {
  const std::string dir = DirName(target);
  const std::string data_name = BaseName(target);
  std::vector<std::string> names;
  if (!env.List(dir.empty() ? env.CurrentDirectory() : dir, &names).ok()) return {};
  std::vector<std::pair<std::string, std::string>> found;  // (time, name)
  for (const std::string& name : names) {
    ParsedName p = ParseFileName(data_name, name);
    if (p.type == FileType::kConflictCopy) found.emplace_back(std::move(p.time), name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (const auto& [time, name] : found) paths.push_back(JoinPath(dir, name));
  return paths;
}

// Merges `file` from the version `given_base` the caller named; kHeld
// when the journal holds what the file changed against it.
Status MergeFromGivenBase(Env& env, const std::string& data_file, RecordStore& store,
                          const std::string& given_base, FileMerge* result) {
  RecordHashes file_hashes = HashRecords(store), journal_hashes, base_hashes;
  Status s = HashJournalFile(env, data_file, &journal_hashes);
  if (s.ok()) s = HashJournalFile(env, given_base, &base_hashes);
  if (!s.ok()) return s;
  if (AlreadyHeld(base_hashes, file_hashes, journal_hashes)) {
    result->outcome = FileMerge::Outcome::kHeld;
    return Status::OK();
  }
  MergeResult merged;
  s = MergeJournals(env, given_base, store, data_file, &merged);
  if (!s.ok()) return s;
  result->counts = merged.counts;
  store.SetMadeFrom({});
  merged.theirs_stamp.path = data_file;
  store.SetLoadedStamp(merged.theirs_stamp);
  return Status::OK();
}

// A file of changes: each of its records the journal lacks is added, nothing
// removed; the store then holds the journal made from `current`.
Status MergeChanges(Env& env, const std::string& target, const VersionId& current,
                    RecordStore& store, FileMerge* result) {
  std::vector<RepairRecord> merged;
  FileStamp journal_stamp;
  Status s = MergeKeepingBoth(env, store, target, &merged, &result->counts, &journal_stamp);
  if (!s.ok()) return s;
  s = CatchOutOfMemory(target, [&] {
    store.Assign(merged);
    return Status::OK();
  });
  if (!s.ok()) return s;
  store.SetMadeFrom({current});
  journal_stamp.path = store.DataFileName();
  store.SetLoadedStamp(journal_stamp);
  return Status::OK();
}

// A journal's save merged from the version both were made from, as the
// lineage tells it; kHeld when the journal was made from the file's version.
Status MergeFromLineage(Env& env, const std::string& target, const VersionId& current,
                        RecordStore& store, FileMerge* result) {
  const Lineage lineage = Lineage::Read(env, target);
  if (lineage.MergeBase({current}, store.MadeFrom()).outcome == Lineage::Base::Outcome::kHeld) {
    result->outcome = FileMerge::Outcome::kHeld;
    return Status::OK();
  }
  VersionId journal_version = current;
  Status s = MergeIntoSaved(env, target, store, &result->base, &result->counts, &journal_version);
  if (!s.ok()) return s;
  // Named by the file merged, but for a damaged version: that one is named.
  if (result->counts.kept_both != KeptBoth::kNo && result->counts.kept_both != KeptBoth::kDamaged) {
    result->counts.kept_both_file = result->file;
  }
  return Status::OK();
}

// The store, holding the file's records, merged with the journal in the way
// the file calls for.
Status MergeFileRecords(Env& env, const std::string& data_file, const std::string& target,
                        const std::string& given_base, RecordStore& store, FileMerge* result) {
  if (!given_base.empty()) {
    result->base = given_base;
    return MergeFromGivenBase(env, data_file, store, given_base, result);
  }
  VersionId current;
  const Status s = JournalVersion(env, target, &current);
  if (!s.ok()) return s;
  return result->changes ? MergeChanges(env, target, current, store, result)
                         : MergeFromLineage(env, target, current, store, result);
}

// Saves the merge in `store` as the exit save saves one, under `lock`, unless
// it changes nothing or removes more than the user allows.
Status SaveFileMerge(Env& env, const std::string& data_file, SaveLock& lock, SaveUi& ui,
                     RecordStore& store, FileMerge* result) {
  if (!result->counts.ChangesTheirs() &&
      (result->changes || result->counts.kept_both == KeptBoth::kNo)) {
    result->outcome = FileMerge::Outcome::kNothingChanged;  // a save would only add a version
    return Status::OK();
  }
  result->journal_records = store.RecordCount() - result->counts.added + result->counts.removed;
  if (IsMassRemoval(result->counts.removed, result->journal_records) &&
      !ui.AskMassRemoval(data_file, result->file, result->counts.removed,
                         result->journal_records)) {
    result->outcome = FileMerge::Outcome::kRemovalRefused;
    return Status::OK();
  }
  // The merge's sort is its only one (sorting again could reorder equal keys).
  NotingSaveUi noting(ui);
  const Status s = SaveRecords(env, store, noting, {}, SaveKind::kMerge, &lock);
  if (!s.ok()) return s;
  result->rescue_path = noting.rescue_path();
  result->outcome =
      result->rescue_path.empty() ? FileMerge::Outcome::kMerged : FileMerge::Outcome::kRescued;
  return s;
}

// MergeFileIntoJournal for the data file `data_file`, which resolves to `target`.
Status MergeInto(Env& env, const std::string& data_file, const std::string& target,
                 const std::string& file, const std::string& given_base, SaveUi& ui,
                 FileMerge* result, RecordStore* saved) {
  if (saved != nullptr) *saved = RecordStore();
  *result = FileMerge{};
  result->file = file;
  // From the first read of the journal to the rename of the merge, no other
  // process saves: what is merged is what is replaced.
  SaveLock lock;
  Status s = lock.Take(env, target);
  if (!s.ok()) return s;
  // The merge is built in the store that holds the file, checked first as a
  // journal of this one (or as changes).
  RecordStore store;
  result->changes = IsRescuedChangesName(BaseName(file));
  s = LoadMergeFile(env, data_file, file, given_base, result->changes, &store, &result->check);
  if (!s.ok()) return s;
  if (!result->check.ok()) {
    result->outcome = FileMerge::Outcome::kNotAJournal;
    return s;
  }
  if (!store.MadeFrom().empty()) result->version = store.MadeFrom().front();
  store.SetDataFileName(data_file);
  s = MergeFileRecords(env, data_file, target, given_base, store, result);
  if (!s.ok() || result->outcome == FileMerge::Outcome::kHeld) return s;
  s = SaveFileMerge(env, data_file, lock, ui, store, result);
  if (s.ok() && result->outcome == FileMerge::Outcome::kMerged && saved != nullptr) {
    *saved = std::move(store);
  }
  return s;
}

// UnmergedSaves of the resolved data file `target`.
std::vector<SavedVersion> UnmergedSavesOf(Env& env, const std::string& target) {
  std::vector<SavedVersion> saves = ListSaves(env, target);
  if (saves.empty()) return saves;
  const Lineage lineage = Lineage::Read(env, target);
  VersionId journal_version;
  if (!JournalVersion(env, target, &journal_version).ok()) return {};
  const std::set<VersionId> held = lineage.Ancestors({journal_version});
  std::vector<SavedVersion> unmerged;
  for (SavedVersion& s : saves) {
    // Not yet known here (its machine's lineage not arrived yet): later. One
    // the journal was made from before it went back to an older version (a
    // restore by hand) is no save to bring back.
    if (!lineage.Knows(s.version) || held.count(s.version) > 0 ||
        lineage.Ancestors({s.version}).count(journal_version) > 0) {
      continue;
    }
    unmerged.push_back(std::move(s));
  }
  return unmerged;
}

// Whether `copy` is a save whose lineage has not arrived yet, though its save
// file has: merged through that save once the lineage is here (the copy then
// held), rather than now keeping both sides. Only a save file whose version
// the lineage does not know can be that: without one, the copy is not read
// and hashed for it (its merge reads it anyway). *version gets the copy's
// version where it was read.
bool WaitsForItsLineage(Env& env, const std::string& target, const std::string& copy,
                        std::optional<VersionId>* version) {
  const Lineage lineage = Lineage::Read(env, target);
  const std::vector<SavedVersion> saves = ListSaves(env, target);
  if (std::none_of(saves.begin(), saves.end(),
                   [&](const SavedVersion& s) { return !lineage.Knows(s.version); })) {
    return false;
  }
  VersionId v;
  if (!VersionOfFile(env, copy, &v).ok()) return false;
  *version = v;
  return !lineage.Knows(v) && std::any_of(saves.begin(), saves.end(), [&](const SavedVersion& s) {
    return s.version == v;
  });
}

// A copy's name that holds a symbolic link (or anything but a file): neither
// read, merged nor deleted, so that nothing it points to is touched; *m tells
// which.
bool LeftAsNoPlainFile(Env& env, const std::string& copy, ConflictMerge* m) {
  FileKind kind;
  if (IsPlainFile(env, copy, &kind) || kind == FileKind::kMissing) return false;
  m->merge.file = copy;
  m->merge.outcome =
      kind == FileKind::kLink ? FileMerge::Outcome::kLink : FileMerge::Outcome::kNotPlainFile;
  return true;
}

// Merges the conflict copy `copy` and deletes it once the journal holds it;
// its version goes to `tried`.
ConflictMerge MergeCopy(Env& env, const std::string& data_file, const std::string& target,
                        const std::string& copy, std::optional<VersionId> version, SaveUi& ui,
                        RecordStore* saved, std::set<VersionId>* tried) {
  ConflictMerge m;
  m.status = MergeInto(env, data_file, target, copy, "", ui, &m.merge, saved);
  // The copy's version as its merge read it, else read here (a copy its
  // merge did not read whole stays).
  if (!version.has_value()) version = m.merge.version;
  VersionId read;
  if (!version.has_value() && VersionOfFile(env, copy, &read).ok()) version = read;
  if (version.has_value()) tried->insert(*version);
  if (m.status.ok() && m.merge.held()) {
    m.status = DeletePlainFile(env, copy);
    m.removed = m.status.ok();
  }
  return m;
}

}  // namespace

std::vector<std::string> FindConflictCopies(Env& env, const std::string& data_file) {
  return CopiesBeside(env, ResolveDataFile(env, data_file));
}

Status MergeFileIntoJournal(Env& env, const std::string& data_file, const std::string& file,
                            const std::string& given_base, SaveUi& ui, FileMerge* result,
                            RecordStore* saved) {
  return MergeInto(env, data_file, ResolveDataFile(env, data_file), file, given_base, ui, result,
                   saved);
}

std::vector<SavedVersion> UnmergedSaves(Env& env, const std::string& data_file) {
  return UnmergedSavesOf(env, ResolveDataFile(env, data_file));
}

std::vector<ConflictMerge> MergeConflictCopies(Env& env, const std::string& data_file, SaveUi& ui,
                                               RecordStore* saved) {
  std::vector<ConflictMerge> done;
  const std::string target = ResolveDataFile(env, data_file);
  if (CopiesBeside(env, target).empty() && UnmergedSavesOf(env, target).empty()) return done;
  // The claim on the merging of the data file's copies, held meanwhile, so
  // that two processes (two copies of the program, the program and the tool,
  // on one machine or on a share) never merge one copy twice, nor read the
  // journal under each other's merge.
  LockFile claim;
  if (const Status s = claim.Take(env, MergeClaimPath(target)); !s.ok()) {
    ConflictMerge m;
    m.claim = true;
    m.status = s;
    m.merge.file = MergeClaimPath(target);
    done.push_back(std::move(m));
    return done;
  }
  // Versions this run merged or left: a save of one is not merged (or asked
  // about) a second time. Copies listed again under the claim: what the last
  // holder merged is gone.
  std::set<VersionId> tried;
  for (const std::string& copy : CopiesBeside(env, target)) {
    ConflictMerge left;
    if (LeftAsNoPlainFile(env, copy, &left)) {
      done.push_back(std::move(left));
      continue;
    }
    std::optional<VersionId> version;
    if (WaitsForItsLineage(env, target, copy, &version)) continue;
    done.push_back(MergeCopy(env, data_file, target, copy, version, ui, saved, &tried));
  }
  // Each merged once: a merge's save is made from it, so the next listing
  // finds the journal holding it; one that could not be merged waits for the
  // next start.
  for (;;) {
    const std::vector<SavedVersion> saves = UnmergedSavesOf(env, target);
    const auto next = std::find_if(saves.begin(), saves.end(), [&](const SavedVersion& s) {
      return tried.count(s.version) == 0;
    });
    if (next == saves.end()) break;
    tried.insert(next->version);
    ConflictMerge m;
    m.saved = true;
    m.status = MergeInto(env, data_file, target, next->path, "", ui, &m.merge, saved);
    done.push_back(std::move(m));
  }
  return done;
}

}  // namespace vardek
