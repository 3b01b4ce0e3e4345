#include "core/exit_save.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/history.h"
#include "core/journal_reader.h"

namespace vardek {
namespace {

// The bounded wait for another copy's replacement step; that step keeps a
// version, which is a full copy of the journal where links are refused (some
// seconds for 1M records on a network share).
constexpr int kLockWaitMs = 60000;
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
  Status s = OpenVersion(env, from, &in);
  if (!s.ok()) return s;
  std::vector<char> buf(size_t{1} << 20);
  for (size_t got = buf.size(); got == buf.size();) {
    s = in.ReadBytes(buf.data(), buf.size(), &got);
    if (s.ok()) s = WriteAll(to, buf.data(), got);
    if (!s.ok()) return s;
  }
  return in.Close();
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
  if (s.ok() && held != nullptr) {
    *held = std::move(file);
    *path_out = path;
    return s;
  }
  const Status closed = file->Close();
  if (s.ok()) s = closed;
  file.reset();
  if (!s.ok()) {
    env.Delete(path);  // best effort: a leftover is recovered at the next start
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
// held open (core/env.h: on Windows share mode 0, which the file server
// enforces for every machine of a share, and a byte-range lock that the
// native build's record lock meets under Wine). The system lets go
// of it when the process ends however it ends, so a crashed copy leaves no
// lock behind; the file itself stays, empty, and is never deleted (deleting it
// would let two copies hold locks on two different files). Waits up to
// kLockWaitMs while another copy holds it; then fails with the last refusal.
Status LockSaves(Env& env, const std::string& target, std::unique_ptr<File>* lock) {
  const std::string path = target + kLockTag;
  for (int waited = 0;; waited += kLockPollMs) {
    const Status s = env.Open(path, OpenMode::kReadWriteCreate, lock);
    const bool held =
        s.code() == syserr::kSharingViolation || s.code() == syserr::kLockViolation;
    if (s.ok() || !held || waited >= kLockWaitMs) return s;
    env.Sleep(kLockPollMs);
  }
}

// What one replacement did besides replacing.
struct Replaced {
  FileStamp stamp;   // of the new data file, under the name `name`
  Status history;    // why the old file is not in the history, if it is not
};

// One attempt: new file beside `target` (a resolved path), then, under the
// save lock, checked against `expected`, the old file kept in the history,
// `before` told the new file's stamp, renamed over it, the history pruned.
// The lock makes check, version and rename one step: no other copy can
// replace the file between the check and the rename, so the file kept in the
// history is always the one replaced. The new file is held open from its
// creation until this save has the lock, the wait included, and let go only
// under it: a copy starting meanwhile, whose recovery of leftovers takes the
// lock too (RecoverInterruptedSave), never takes it for the leftover of an
// interrupted save. (Held through the rename, the data file would refuse every
// other opener, readers outside the lock among them, until closed.) With
// `lock_held`, the caller holds the lock already.
Status ReplaceDataFile(Env& env, const std::string& target, const std::string& name,
                       const FileStamp* expected, const WriteContent& write,
                       const BeforeReplace& before, bool lock_held, Replaced* done) {
  const std::string dir = DirName(target);
  const std::string temp_name = BaseName(target) + kSavingTag;
  std::string temp;
  std::unique_ptr<File> held;
  Status s = WriteNewFile(
      env, [&](int k) { return JoinPath(dir, temp_name + std::to_string(k)); }, write, &temp,
      &held);
  if (!s.ok()) return s;
  SaveLock lock;  // held to the end of this function
  if (!lock_held) s = lock.Take(env, target);
  const Status closed = held->Close();
  if (s.ok()) s = closed;
  bool exists = false;
  if (s.ok()) s = CheckDataFile(env, target, expected, &exists);
  // Just before the rename: a link costs nothing, and a failure to keep the
  // old file never stops the save.
  std::string version;
  done->history = Status::OK();
  if (s.ok() && exists) done->history = KeepVersion(env, target, &version);
  if (s.ok() && before) {
    // A rename keeps the file's identity: this is the data file's stamp to be.
    FileStamp next;
    if (StampFile(env, temp, &next).ok()) before(next);
  }
  if (s.ok()) s = env.Rename(temp, target);
  if (!s.ok()) {
    env.Delete(temp);
    if (!version.empty()) env.Delete(version);  // the old file is still the data file
    return s;
  }
  // The rename is done and the data file complete either way; a failed
  // directory flush only makes it less durable, so it is not a failure.
  env.SyncDir(dir);
  PruneHistory(env, target);
  // A later save of this store compares against what it wrote itself.
  if (!StampFile(env, target, &done->stamp).ok()) {
    done->stamp = FileStamp{};
    done->stamp.existed = true;
  }
  done->stamp.path = name;
  return Status::OK();
}

Status WriteRescueFile(Env& env, const std::string& target, const WriteContent& write,
                       std::string* path_out) {
  std::vector<std::string> dirs;
  const std::string own = DirName(target);
  dirs.push_back(own.empty() ? env.CurrentDirectory() : own);
  for (std::string& d : env.RescueDirectories()) dirs.push_back(std::move(d));
  const std::string name = BaseName(target) + kRescuedTag + env.TimeStamp();
  Status last = Status::Error(Status::Op::kOpen, syserr::kPathNotFound, target);
  for (const std::string& dir : dirs) {
    last = WriteNewFile(
        env, [&](int k) { return JoinPath(dir, NumberedName(name, k)); }, write, path_out);
    if (last.ok()) return last;
  }
  return last;
}

// Another copy saved `target` since `store` was loaded (or last merged):
// merges the saved file with the store's changes, starting from the loaded
// version in the history. On success the store holds the merge, sorted, and
// its stamp is that of the file merged with; otherwise the store is as
// MergeJournals leaves it (unchanged but after a read failure of both files).
Status MergeWithSaved(Env& env, const std::string& target, RecordStore& store,
                      std::string* base_version, MergeCounts* counts) {
  Status s = FindVersion(env, target, store.LoadedStamp(), base_version);
  if (!s.ok()) return s;
  MergeResult merged;
  s = MergeJournals(env, *base_version, store, target, &merged);
  if (s.NotFound()) {
    // A compaction may just have replaced the plain version by its
    // compressed form: found again, that serves.
    s = FindVersion(env, target, store.LoadedStamp(), base_version);
    if (s.ok()) s = MergeJournals(env, *base_version, store, target, &merged);
  }
  if (!s.ok()) return s;
  *counts = merged.counts;
  merged.theirs_stamp.path = store.DataFileName();
  store.SortRecords();
  store.SetLoadedStamp(std::move(merged.theirs_stamp));
  return Status::OK();
}

}  // namespace

Status SaveLock::Take(Env& env, const std::string& resolved_data_file) {
  return LockSaves(env, resolved_data_file, &file_);
}

Status SaveRecords(Env& env, RecordStore& store, SaveUi& ui, const BeforeReplace& before,
                   SaveLock* held) {
  const bool lock_held = held != nullptr && held->held();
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
    Replaced done;
    Status s = ReplaceDataFile(env, target, data, loaded_here ? &stamp : nullptr, records, before,
                               lock_held, &done);
    if (s.ok()) {
      store.SetLoadedStamp(std::move(done.stamp));
      if (merges > 0) ui.ReportMerged(data, base_version, counts);
      if (!done.history.ok()) ui.ReportHistoryNotKept(data, HistoryDir(target), done.history);
      return s;
    }
    if (s.op() == Status::Op::kChanged && merges < kMaxSaveMerges) {
      // Read under the save lock too: every open is exclusive, so a merge
      // reading the data file would make another copy's rename or version
      // copy of it fail, and two merges reading it at once would fail each other.
      SaveLock lock;
      if ((lock_held || lock.Take(env, target).ok()) &&
          MergeWithSaved(env, target, store, &base_version, &counts).ok()) {
        ++merges;
        continue;
      }
    }
    if (s.op() != Status::Op::kChanged && ui.AskRetrySave(s)) continue;
    std::string rescue;
    const Status r = WriteRescueFile(env, target, records, &rescue);
    if (r.ok()) {
      ui.ReportRescued(data, rescue, s);
      return Status::OK();
    }
    if (ui.AskRetryAfterRescueFailed(s, r)) continue;
    return s;
  }
}

Status WriteRescueRecords(Env& env, const std::string& target,
                          const std::vector<RepairRecord>& records, std::string* path) {
  return WriteRescueFile(
      env, target,
      [&records](File& f) {
        return WriteAll(f, records.data(), records.size() * sizeof(RepairRecord));
      },
      path);
}

Status RestoreVersion(Env& env, const std::string& data_file, const std::string& version,
                      Status* history_kept) {
  const std::string target = ResolveDataFile(env, data_file);
  Replaced done;
  Status s = ReplaceDataFile(
      env, target, data_file, nullptr,
      [&](File& f) { return CopyVersion(env, version, f); }, {}, false, &done);
  *history_kept = done.history;
  return s;
}

std::vector<std::pair<std::string, std::string>> RecoverInterruptedSave(
    Env& env, const std::string& data_file_name) {
  std::vector<std::pair<std::string, std::string>> moved;
  const std::string data = ResolveDataFile(env, data_file_name);
  const std::string dir = DirName(data);
  const std::string base = BaseName(data);
  std::vector<std::string> leftovers = ListStartingWith(env, dir, base + kSavingTag);
  if (leftovers.empty()) return moved;
  // Under the save lock: a running save lets go of its new file only under
  // it (ReplaceDataFile); until then it holds it open.
  SaveLock lock;
  if (!lock.Take(env, data).ok()) return moved;
  leftovers = ListStartingWith(env, dir, base + kSavingTag);
  for (const std::string& path : leftovers) {
    {
      // Held open by the save of a copy that is still running: leave it.
      std::unique_ptr<File> probe;
      if (!env.Open(path, OpenMode::kRead, &probe).ok()) continue;
      probe->Close();
    }
    const std::string target_name = base + kRecoveredTag + env.TimeStamp();
    std::string target;
    if (RenameUnderFreeName(
            env, path, [&](int k) { return JoinPath(dir, NumberedName(target_name, k)); },
            kMaxNameTries, &target)
            .ok()) {
      moved.emplace_back(path, target);
    }
  }
  return moved;
}

}  // namespace vardek
