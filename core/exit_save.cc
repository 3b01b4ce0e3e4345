#include "core/exit_save.h"

#include <algorithm>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "core/content_hash.h"
#include "core/env.h"

namespace vardek {
namespace {

// Blocks large enough for few system calls, small enough that the hash finds
// each one still in the cache.
constexpr size_t kIoBlock = size_t{1} << 20;
// Gives up looking for a free name after this many tries.
constexpr int kMaxNameTries = 1000;

// The bytes a save puts into the file: records 1..RecordCount of `store`.
struct Content {
  const RecordStore* store;
  uint64_t size;
};

bool NotFound(const Status& s) {
  return s.code() == syserr::kFileNotFound || s.code() == syserr::kPathNotFound;
}

bool StartsWithIgnoringCase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t k = 0; k < prefix.size(); ++k) {
    char a = s[k], b = prefix[k];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

std::string Numbered(const std::string& name, int k) {
  return k == 1 ? name : name + "-" + std::to_string(k);
}

// Writes all n bytes, feeding each to `hash` as it goes out.
Status WriteAll(File& file, const uint8_t* p, uint64_t n, ContentHash& hash,
                const std::string& path) {
  while (n > 0) {
    const size_t want = n < kIoBlock ? static_cast<size_t>(n) : kIoBlock;
    size_t written = 0;
    Status s = file.Write(p, want, &written);
    if (!s.ok()) return s;
    // A write that takes nothing will not take the rest either.
    if (written == 0) return Status::Error(Status::Op::kWrite, syserr::kDiskFull, path);
    hash.Update(p, written);
    p += written;
    n -= written;
  }
  return Status::OK();
}

// Writes the records of `content` run by run, as they lie in memory.
Status WriteRecords(File& file, const Content& content, ContentHash& hash,
                    const std::string& path) {
  const RecordStore& store = *content.store;
  for (int32_t i = 1; i <= store.RecordCount();) {
    const std::span<const RepairRecord> run = store.RecordRun(i);
    Status s = WriteAll(file, run.front().data(), run.size_bytes(), hash, path);
    if (!s.ok()) return s;
    i += static_cast<int32_t>(run.size());
  }
  return Status::OK();
}

// Reads the whole file at `path` and hashes it.
Status HashFile(Env& env, const std::string& path, uint64_t* size, uint64_t* hash) {
  std::vector<uint8_t> buf;
  try {
    buf.resize(kIoBlock);
  } catch (const std::bad_alloc&) {
    return Status::Error(Status::Op::kOutOfMemory, syserr::kNotEnoughMemory, path);
  }
  std::unique_ptr<File> file;
  Status s = env.Open(path, OpenMode::kRead, &file);
  if (!s.ok()) return s;
  ContentHash h;
  uint64_t total = 0;
  for (;;) {
    size_t got = 0;
    s = file->Read(buf.data(), buf.size(), &got);
    if (!s.ok()) return s;
    h.Update(buf.data(), got);
    total += got;
    if (got < buf.size()) break;
  }
  s = file->Close();
  if (!s.ok()) return s;
  *size = total;
  *hash = h.Final();
  return Status::OK();
}

// Creates a new file under the first free name name_for(1), name_for(2), ...,
// writes `content` into it, flushes, closes and reads it back. On failure the
// new file is removed again. `*hash_out` is the hash of what was written.
Status WriteVerifiedFile(Env& env, const std::function<std::string(int)>& name_for,
                         const Content& content, std::string* path_out, uint64_t* hash_out) {
  path_out->clear();
  for (int k = 1; k <= kMaxNameTries; ++k) {
    const std::string path = name_for(k);
    std::unique_ptr<File> file;
    Status s = env.Open(path, OpenMode::kCreateNew, &file);
    if (!s.ok()) {
      if (s.code() == syserr::kFileExists || s.code() == syserr::kAlreadyExists) continue;
      return s;
    }
    ContentHash written;
    s = WriteRecords(*file, content, written, path);
    if (s.ok()) s = file->Sync();
    const Status closed = file->Close();
    if (s.ok()) s = closed;
    file.reset();
    if (s.ok()) {
      uint64_t size = 0, hash = 0;
      s = HashFile(env, path, &size, &hash);
      *hash_out = written.Final();
      if (s.ok() && (size != content.size || hash != *hash_out)) {
        s = Status::Error(Status::Op::kVerify, 0, path);
      }
    }
    if (!s.ok()) {
      env.Delete(path);  // best effort: a leftover is recovered at the next start
      return s;
    }
    *path_out = path;
    return Status::OK();
  }
  return Status::Error(Status::Op::kOpen, syserr::kFileExists, name_for(kMaxNameTries));
}

// May the data file be replaced? Not when it is read-only, and not when it is
// no longer the file that was loaded (another copy saved it in between).
Status CheckDataFile(Env& env, const RecordStore& store) {
  const std::string& data = store.DataFileName();
  const FileStamp& stamp = store.LoadedStamp();
  const bool loaded_here = stamp.existed && stamp.path == data;
  FileInfo info;
  Status s = env.Stat(data, &info);
  if (!s.ok()) {
    if (!NotFound(s)) return s;
    return loaded_here ? Status::Error(Status::Op::kChanged, 0, data) : Status::OK();
  }
  // Wine replaces a read-only file where Windows refuses: refuse here too.
  if (info.read_only || info.directory) {
    return Status::Error(Status::Op::kReadOnly, syserr::kAccessDenied, data);
  }
  if (!loaded_here) return Status::OK();
  if (info.size != stamp.size ||
      (stamp.modified != FileStamp::kUnknownTime && info.modified != stamp.modified)) {
    return Status::Error(Status::Op::kChanged, 0, data);
  }
  uint64_t size = 0, hash = 0;
  s = HashFile(env, data, &size, &hash);
  if (!s.ok()) return s;
  if (size != stamp.size || hash != stamp.hash) return Status::Error(Status::Op::kChanged, 0, data);
  return Status::OK();
}

// One attempt: new file beside the data file, checked, renamed over it.
Status ReplaceDataFile(Env& env, RecordStore& store, const Content& content) {
  const std::string& data = store.DataFileName();
  const std::string dir = DirName(data);
  const std::string temp_name = BaseName(data) + kSavingTag;
  std::string temp;
  uint64_t hash = 0;
  Status s = WriteVerifiedFile(
      env, [&](int k) { return JoinPath(dir, temp_name + std::to_string(k)); }, content, &temp,
      &hash);
  if (!s.ok()) return s;
  s = CheckDataFile(env, store);
  if (s.ok()) s = env.Rename(temp, data);
  if (!s.ok()) {
    env.Delete(temp);
    return s;
  }
  // The rename is done and the data file complete either way; a failed
  // directory flush only makes it less durable, so it is not a failure.
  env.SyncDir(dir);
  // A later save of this store compares against what it wrote itself.
  FileStamp stamp;
  stamp.path = data;
  stamp.existed = true;
  stamp.size = content.size;
  stamp.hash = hash;
  FileInfo info;
  if (env.Stat(data, &info).ok()) stamp.modified = info.modified;
  store.SetLoadedStamp(std::move(stamp));
  return Status::OK();
}

Status WriteRescueFile(Env& env, const std::string& data, const Content& content,
                       std::string* path_out) {
  std::vector<std::string> dirs;
  const std::string own = DirName(data);
  dirs.push_back(own.empty() ? env.CurrentDirectory() : own);
  for (std::string& d : env.RescueDirectories()) dirs.push_back(std::move(d));
  const std::string name = BaseName(data) + kRescuedTag + env.TimeStamp();
  Status last = Status::Error(Status::Op::kOpen, syserr::kPathNotFound, data);
  uint64_t hash = 0;
  for (const std::string& dir : dirs) {
    last = WriteVerifiedFile(
        env, [&](int k) { return JoinPath(dir, Numbered(name, k)); }, content, path_out, &hash);
    if (last.ok()) return last;
  }
  return last;
}

}  // namespace

Status SaveRecords(Env& env, RecordStore& store, SaveUi& ui) {
  // Sorted once: sorting again could reorder records with equal keys.
  store.SortRecords();
  Content content;
  content.store = &store;
  content.size = static_cast<uint64_t>(store.RecordCount()) * kRecordSize;
  const std::string& data = store.DataFileName();
  for (;;) {
    const Status s = ReplaceDataFile(env, store, content);
    if (s.ok()) return s;
    if (s.op() != Status::Op::kChanged && ui.AskRetrySave(s)) continue;
    std::string rescue;
    const Status r = WriteRescueFile(env, data, content, &rescue);
    if (r.ok()) {
      ui.ReportRescued(data, rescue, s);
      return Status::OK();
    }
    if (ui.AskRetryAfterRescueFailed(s, r)) continue;
    return s;
  }
}

std::vector<std::pair<std::string, std::string>> RecoverInterruptedSave(
    Env& env, const std::string& data_file_name) {
  std::vector<std::pair<std::string, std::string>> moved;
  const std::string dir = DirName(data_file_name);
  const std::string base = BaseName(data_file_name);
  const std::string prefix = base + kSavingTag;
  std::vector<std::string> names;
  if (!env.List(dir, &names).ok()) return moved;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!StartsWithIgnoringCase(name, prefix)) continue;
    const std::string path = JoinPath(dir, name);
    {
      // Held open by the save of a copy that is still running: leave it.
      std::unique_ptr<File> probe;
      if (!env.Open(path, OpenMode::kRead, &probe).ok()) continue;
      probe->Close();
    }
    const std::string target_name = base + kRecoveredTag + env.TimeStamp();
    for (int k = 1; k <= kMaxNameTries; ++k) {
      const std::string target = JoinPath(dir, Numbered(target_name, k));
      FileInfo info;
      const Status st = env.Stat(target, &info);
      if (st.ok()) continue;  // taken
      if (NotFound(st) && env.Rename(path, target).ok()) moved.emplace_back(path, target);
      break;
    }
  }
  return moved;
}

}  // namespace vardek
