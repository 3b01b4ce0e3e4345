#include "core/conflict_copies.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <new>
#include <set>
#include <utility>

#include "core/env.h"
#include "core/history.h"
#include "core/lineage.h"
#include "core/record_store.h"

namespace vardek {
namespace {

constexpr char kSyncConflictTag[] = ".sync-conflict-";
// Beside the data file while one process merges its copies (`.~`: no sync
// engine takes it).
constexpr char kMergingTag[] = ".~merging";
constexpr char kConflictedCopy[] = "conflicted copy";
constexpr char kSeafileConflict[] = "SFConflict ";
constexpr size_t kTimeDigits = 14;  // YYYYMMDDHHMMSS

bool Digits(const std::string& s, size_t from, size_t n) {
  if (from + n > s.size()) return false;
  for (size_t k = from; k < from + n; ++k) {
    if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
  }
  return true;
}

bool SameLetters(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

bool EndsWith(const std::string& s, const std::string& tail) {
  if (tail.size() > s.size()) return false;
  return std::equal(tail.begin(), tail.end(), s.end() - static_cast<ptrdiff_t>(tail.size()),
                    SameLetters);
}

bool Contains(const std::string& s, const std::string& part) {
  return std::search(s.begin(), s.end(), part.begin(), part.end(), SameLetters) != s.end();
}

// The time "YYYY-MM-DD" and what digits follow it (separated by ' ' or '-',
// up to HHMMSS) carry, the first such date in `text`; "" when none.
std::string DateIn(const std::string& text) {
  for (size_t at = 0; at + 10 <= text.size(); ++at) {
    if (!Digits(text, at, 4) || text[at + 4] != '-' || !Digits(text, at + 5, 2) ||
        text[at + 7] != '-' || !Digits(text, at + 8, 2)) {
      continue;
    }
    std::string time = text.substr(at, 4) + text.substr(at + 5, 2) + text.substr(at + 8, 2);
    for (size_t k = at + 10; k < text.size() && time.size() < kTimeDigits; ++k) {
      if (std::isdigit(static_cast<unsigned char>(text[k]))) {
        time += text[k];
      } else if (text[k] != ' ' && text[k] != '-') {
        break;
      }
    }
    return time;
  }
  return "";
}

// Records of each hash in sorted multisets, group by group.
uint64_t GroupSize(const RecordHashes& v, size_t at) {
  size_t end = at;
  while (end < v.size() && v[end] == v[at]) ++end;
  return end - at;
}

// Whether `journal` already holds what `file` changed against `base`: every
// record the file has more of than base, the journal has at least as many of;
// every record the file has fewer of, the journal has no more of.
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

}  // namespace

bool IsConflictCopyName(const std::string& data_name, const std::string& name, std::string* time) {
  // Seafile's documentation also shows its tag after the whole name.
  if (NameStartsWith(name, data_name + " (") && name.back() == ')' &&
      NameStartsWith(name.substr(data_name.size() + 2), kSeafileConflict)) {
    std::string t = DateIn(name.substr(data_name.size()));
    t.resize(kTimeDigits, '0');
    if (time != nullptr) *time = t;
    return true;
  }
  const size_t dot = data_name.rfind('.');
  const std::string stem = dot == std::string::npos ? data_name : data_name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : data_name.substr(dot);
  if (!NameStartsWith(name, stem) || !EndsWith(name, ext) ||
      name.size() <= stem.size() + ext.size()) {
    return false;
  }
  const std::string middle = name.substr(stem.size(), name.size() - stem.size() - ext.size());
  std::string t;
  if (NameStartsWith(middle, kSyncConflictTag)) {
    // .sync-conflict-YYYYMMDD-HHMMSS, then -<device> in newer versions.
    const size_t at = std::string(kSyncConflictTag).size();
    if (!Digits(middle, at, 8) || middle.size() < at + 15 || middle[at + 8] != '-' ||
        !Digits(middle, at + 9, 6)) {
      return false;
    }
    const size_t rest = at + 15;
    if (rest < middle.size()) {
      if (middle[rest] != '-' || rest + 1 == middle.size()) return false;
      for (size_t k = rest + 1; k < middle.size(); ++k) {
        if (!std::isalnum(static_cast<unsigned char>(middle[k]))) return false;
      }
    }
    t = middle.substr(at, 8) + middle.substr(at + 9, 6);
  } else if (NameStartsWith(middle, " (") && middle.back() == ')') {
    const std::string inner = middle.substr(2, middle.size() - 3);
    if (!Contains(inner, kConflictedCopy) && !NameStartsWith(inner, kSeafileConflict)) {
      return false;
    }
    t = DateIn(inner);
  } else {
    return false;
  }
  t.resize(kTimeDigits, '0');
  if (time != nullptr) *time = t;
  return true;
}

std::vector<std::string> FindConflictCopies(Env& env, const std::string& data_file) {
  const std::string data = ResolveDataFile(env, data_file);
  const std::string dir = DirName(data);
  const std::string data_name = BaseName(data);
  std::vector<std::string> names;
  if (!env.List(dir.empty() ? env.CurrentDirectory() : dir, &names).ok()) return {};
  std::vector<std::pair<std::string, std::string>> found;  // (time, name)
  for (const std::string& name : names) {
    std::string time;
    if (IsConflictCopyName(data_name, name, &time)) found.emplace_back(time, name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (const auto& [time, name] : found) paths.push_back(JoinPath(dir, name));
  return paths;
}

namespace {

// Merges `file` from the version `given_base` the caller named.
Status MergeFromGivenBase(Env& env, const std::string& journal, RecordStore& store,
                          const std::string& given_base, FileMerge* result,
                          FileStamp* journal_stamp) {
  RecordHashes file_hashes = HashRecords(store), journal_hashes, base_hashes;
  Status s = HashJournalFile(env, journal, &journal_hashes);
  if (s.ok()) s = HashJournalFile(env, given_base, &base_hashes);
  if (!s.ok()) return s;
  if (AlreadyHeld(base_hashes, file_hashes, journal_hashes)) {
    result->already_held = true;
    return Status::OK();
  }
  MergeResult merged;
  s = MergeJournals(env, given_base, store, journal, &merged);
  if (!s.ok()) return s;
  result->counts = merged.counts;
  *journal_stamp = merged.theirs_stamp;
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
  try {
    store.Assign(merged);
  } catch (const std::bad_alloc&) {
    return Status::Error(Status::Op::kOutOfMemory, syserr::kNotEnoughMemory, target);
  }
  store.SetMadeFrom({current});
  journal_stamp.path = store.DataFileName();
  store.SetLoadedStamp(journal_stamp);
  return Status::OK();
}

}  // namespace

Status MergeFileIntoJournal(Env& env, const std::string& journal, const std::string& file,
                            const std::string& given_base, SaveUi& ui, FileMerge* result,
                            RecordStore* saved) {
  if (saved != nullptr) *saved = RecordStore();
  *result = FileMerge{};
  result->file = file;
  const std::string target = ResolveDataFile(env, journal);
  // From the first read of the journal to the rename of the merge, no other
  // process saves: what is merged is what is replaced.
  SaveLock lock;
  Status s = lock.Take(env, target);
  if (!s.ok()) return s;
  // Mine is the file: the changes of the copy that wrote it; theirs is the
  // journal as it is now. The merge is built in the store that holds the file,
  // checked first as a journal of this one (or as changes).
  RecordStore store;
  result->changes = IsChangesFileName(BaseName(file));
  s = LoadMergeFile(env, journal, file, given_base, result->changes, &store, &result->check);
  if (!s.ok() || !result->check.ok()) return s;
  if (!store.MadeFrom().empty()) result->version = store.MadeFrom().front();
  store.SetDataFileName(journal);
  VersionId current;
  if (!given_base.empty()) {
    result->base = given_base;
    FileStamp journal_stamp;
    s = MergeFromGivenBase(env, journal, store, given_base, result, &journal_stamp);
    if (!s.ok() || result->already_held) return s;
    store.SetMadeFrom({});
    journal_stamp.path = journal;
    store.SetLoadedStamp(journal_stamp);
  } else if (s = JournalVersion(env, target, &current); !s.ok()) {
    return s;
  } else if (result->changes) {
    s = MergeChanges(env, target, current, store, result);
    if (!s.ok()) return s;
  } else {
    const Lineage lineage = Lineage::Read(env, target);
    if (lineage.MergeBase({current}, store.MadeFrom()).outcome == Lineage::Base::Outcome::kHeld) {
      result->already_held = true;
      return Status::OK();
    }
    s = MergeIntoSaved(env, target, store, &result->base, &result->counts, &current);
    if (!s.ok()) return s;
    // Named by the file merged, but for a damaged version: that one is named.
    if (result->counts.kept_both != KeptBoth::kNo &&
        result->counts.kept_both != KeptBoth::kDamaged) {
      result->counts.kept_both_file = file;
    }
  }
  if (!result->counts.ChangesTheirs() &&
      (result->changes || result->counts.kept_both == KeptBoth::kNo)) {
    result->already_held = true;  // a save would only add a version
    return Status::OK();
  }
  result->journal_records = store.RecordCount() - result->counts.added + result->counts.removed;
  if (IsMassRemoval(result->counts.removed, result->journal_records) &&
      !ui.AskMassRemoval(journal, file, result->counts.removed, result->journal_records)) {
    result->refused_removal = true;
    return Status::OK();
  }
  // Saved as the exit save saves a merge, under the lock taken above; its
  // sort is the merge's only one (sorting again could reorder equal keys).
  NotingSaveUi noting(ui);
  s = SaveRecords(env, store, noting, {}, SaveKind::kMerge, &lock);
  result->rescue_path = noting.rescue_path();
  if (s.ok() && result->rescue_path.empty() && saved != nullptr) *saved = std::move(store);
  return s;
}

namespace {

// The claim on the merging of a data file's copies: a file beside it held
// open exclusively meanwhile, so that two processes (two copies of the
// program, the program and the tool, on one machine or on a share) never merge
// one copy twice, nor read the journal under each other's merge. The file is
// never deleted: between one holder's close and its delete another could open
// it, and the delete would then leave a second claim free. The system drops
// the hold of a process that ended, so a claim cannot be left stuck.
class Claim {
 public:
  Claim(Env& env, const std::string& data) {
    if (!env.Open(data + kMergingTag, OpenMode::kReadWriteCreate, &file_).ok()) file_.reset();
  }
  bool held() const { return file_ != nullptr; }

 private:
  std::unique_ptr<File> file_;
};

}  // namespace

std::vector<SavedVersion> UnmergedSaves(Env& env, const std::string& data_file) {
  const std::string target = ResolveDataFile(env, data_file);
  std::vector<SavedVersion> saves = ListSaves(env, target);
  if (saves.empty()) return saves;
  const Lineage lineage = Lineage::Read(env, target);
  VersionId journal;
  if (!JournalVersion(env, target, &journal).ok()) return {};
  const std::set<VersionId> held = lineage.Ancestors({journal});
  std::vector<SavedVersion> unmerged;
  for (SavedVersion& s : saves) {
    // Not yet known here (its machine's lineage not arrived yet): later. One
    // the journal was made from before it went back to an older version (a
    // restore by hand) is no save to bring back.
    if (!lineage.Knows(s.version) || held.count(s.version) > 0 ||
        lineage.Ancestors({s.version}).count(journal) > 0) {
      continue;
    }
    unmerged.push_back(std::move(s));
  }
  return unmerged;
}

std::vector<ConflictMerge> MergeConflictCopies(Env& env, const std::string& data_file, SaveUi& ui,
                                               RecordStore* saved) {
  std::vector<ConflictMerge> done;
  std::vector<std::string> copies = FindConflictCopies(env, data_file);
  if (copies.empty() && UnmergedSaves(env, data_file).empty()) return done;
  const Claim claim(env, ResolveDataFile(env, data_file));
  if (!claim.held()) return done;  // another process merges them
  // Listed again under the claim: what the last holder merged is gone.
  copies = FindConflictCopies(env, data_file);
  const std::string target = ResolveDataFile(env, data_file);
  // Versions this run merged or left: a save of one is not merged (or asked
  // about) a second time.
  std::set<VersionId> tried;
  for (const std::string& copy : copies) {
    ConflictMerge m;
    if (!IsPlainFile(env, copy, &m.kind)) {
      // Named as a copy but a link (or no file at all): neither merged nor
      // deleted, so that nothing it points to is touched.
      m.merge.file = copy;
      if (m.kind != FileKind::kMissing) done.push_back(std::move(m));
      continue;
    }
    // A copy of a save whose lineage has not arrived yet, though its save
    // file has: merged through that save once the lineage is here (the copy
    // then held), rather than now keeping both sides. Only a save file whose
    // version the lineage does not know can be that: without one, the copy
    // is not read and hashed for it (its merge reads it anyway).
    const Lineage lineage = Lineage::Read(env, target);
    const std::vector<SavedVersion> saves = ListSaves(env, target);
    const auto unknown = [&](const SavedVersion& s) { return !lineage.Knows(s.version); };
    VersionId version;
    bool versioned = false;
    if (std::any_of(saves.begin(), saves.end(), unknown)) {
      versioned = VersionOfFile(env, copy, &version).ok();
      if (versioned && !lineage.Knows(version) &&
          std::any_of(saves.begin(), saves.end(),
                      [&](const SavedVersion& s) { return s.version == version; })) {
        continue;
      }
    }
    m.status = MergeFileIntoJournal(env, data_file, copy, "", ui, &m.merge, saved);
    // The copy's version as its merge read it, else read here (a copy its
    // merge did not read whole stays).
    if (!versioned && m.merge.version.has_value()) {
      version = *m.merge.version;
      versioned = true;
    }
    if (!versioned) versioned = VersionOfFile(env, copy, &version).ok();
    if (versioned) tried.insert(version);
    if (m.status.ok() && m.merge.held()) {
      m.status = DeletePlainFile(env, copy);
      m.removed = m.status.ok();
    }
    done.push_back(std::move(m));
  }
  // Each merged once: a merge's save is made from it, so the next listing
  // finds the journal holding it; one that could not be merged waits for the
  // next start.
  for (;;) {
    const std::vector<SavedVersion> saves = UnmergedSaves(env, data_file);
    const auto next = std::find_if(saves.begin(), saves.end(), [&](const SavedVersion& s) {
      return tried.count(s.version) == 0;
    });
    if (next == saves.end()) break;
    tried.insert(next->version);
    ConflictMerge m;
    m.saved = true;
    m.status = MergeFileIntoJournal(env, data_file, next->path, "", ui, &m.merge, saved);
    done.push_back(std::move(m));
  }
  return done;
}

}  // namespace vardek
