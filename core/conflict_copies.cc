#include "core/conflict_copies.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <new>
#include <utility>

#include "core/env.h"
#include "core/history.h"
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

// "YYYY-MM-DD HH:MM:SS" of the stamp in a rescue or recovered file's name
// (BASE.DAT.rescued-YYYYMMDD-HHMMSS[-n]): the file was written then, so the
// version it started from had been replaced by that time. "" when the name
// carries none.
std::string WrittenAt(const std::string& name) {
  for (const char* tag : {kRescuedTag, kRecoveredTag}) {
    const size_t at = name.find(tag);
    if (at == std::string::npos) continue;
    const std::string t = name.substr(at + std::string(tag).size(), 15);
    // DayOfTimeStamp turns down a date before 1970 too.
    if (DayOfTimeStamp(t) < 0) continue;
    return TimeOfTimeStamp(t);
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

MergeBaseQuery BaseQueryFor(Env& env, const std::string& journal, const std::string& file) {
  MergeBaseQuery query;
  const std::string name = BaseName(file);
  query.replaced_by = WrittenAt(name);
  const bool concurrent =
      name.find(kRescuedTag) != std::string::npos ||
      name.find(kRecoveredTag) != std::string::npos ||
      IsConflictCopyName(BaseName(ResolveDataFile(env, journal)), name, nullptr);
  FileInfo j, f;
  const bool journal_newer =
      env.Stat(journal, &j).ok() && env.Stat(file, &f).ok() && j.modified > f.modified;
  query.include_journal = !concurrent && !journal_newer;
  return query;
}

Status MergeFileIntoJournal(Env& env, const std::string& journal, const std::string& file,
                            const std::string& given_base, bool keep_both_on_tie, SaveUi& ui,
                            FileMerge* result) {
  *result = FileMerge{};
  result->file = file;
  // Read, decided and saved under the lock of the save it makes: a save of
  // another copy between the reading and the saving would be merged from a
  // base chosen for the journal as it was before it.
  SaveLock lock;
  Status s = lock.Take(env, ResolveDataFile(env, journal));
  if (!s.ok()) return s;
  // Mine is the file: the changes of the copy that wrote it; theirs is the
  // journal as it is now. The merge from a base is built in the store that
  // holds the file, read once for its hashes too.
  RecordStore store;
  s = LoadVersion(env, file, &store);
  if (!s.ok()) return s;
  RecordHashes file_hashes = HashRecords(store), journal_hashes, base_hashes;
  s = HashJournalFile(env, journal, &journal_hashes);
  if (!s.ok()) return s;
  if (!given_base.empty()) {
    result->base = given_base;
    result->outcome = MergeBase::Outcome::kFound;
    s = HashJournalFile(env, given_base, &base_hashes);
    if (!s.ok()) return s;
  } else {
    MergeBaseQuery query = BaseQueryFor(env, journal, file);
    query.journal = &journal_hashes;
    MergeBase found;
    s = FindMergeBase(env, journal, file_hashes, query, &found, &base_hashes);
    if (!s.ok()) return s;
    result->outcome = found.outcome;
    if (found.found()) result->base = found.path;
    if (found.outcome == MergeBase::Outcome::kTie && !keep_both_on_tie) {
      result->refused_tie = true;
      return Status::OK();
    }
  }
  if (!result->base.empty() && AlreadyHeld(base_hashes, file_hashes, journal_hashes)) {
    result->already_held = true;
    return Status::OK();
  }
  file_hashes = {};
  journal_hashes = {};
  base_hashes = {};

  FileStamp journal_stamp;
  if (result->base.empty()) {
    std::vector<RepairRecord> merged;
    s = MergeKeepingBoth(env, store, journal, &merged, &result->counts, &journal_stamp);
    if (!s.ok()) return s;
    try {
      store.Assign(merged);
    } catch (const std::bad_alloc&) {
      return Status::Error(Status::Op::kOutOfMemory, syserr::kNotEnoughMemory, journal);
    }
  } else {
    MergeResult merged;
    s = MergeJournals(env, result->base, store, journal, &merged);
    if (!s.ok()) return s;
    result->counts = merged.counts;
    journal_stamp = merged.theirs_stamp;
  }
  if (result->counts.added == 0 && result->counts.removed == 0) {
    result->already_held = true;  // a save would only add a version
    return Status::OK();
  }
  // Saved as the exit save saves a merge: should the journal change again
  // meanwhile, the save merges once more from the version just read.
  store.SetDataFileName(journal);
  journal_stamp.path = journal;
  store.SetLoadedStamp(journal_stamp);
  NotingSaveUi noting(ui);
  s = SaveRecords(env, store, noting, {}, &lock);
  result->rescue_path = noting.rescue_path();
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

std::vector<ConflictMerge> MergeConflictCopies(Env& env, const std::string& data_file, SaveUi& ui) {
  std::vector<ConflictMerge> done;
  std::vector<std::string> copies = FindConflictCopies(env, data_file);
  if (copies.empty()) return done;
  const Claim claim(env, ResolveDataFile(env, data_file));
  if (!claim.held()) return done;  // another process merges them
  // Listed again under the claim: what the last holder merged is gone.
  copies = FindConflictCopies(env, data_file);
  for (const std::string& copy : copies) {
    ConflictMerge m;
    m.status = MergeFileIntoJournal(env, data_file, copy, "", true, ui, &m.merge);
    if (m.status.ok() && m.merge.held()) {
      m.status = env.Delete(copy);
      m.removed = m.status.ok();
    }
    done.push_back(std::move(m));
  }
  return done;
}

}  // namespace vardek
