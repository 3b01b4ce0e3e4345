#include "core/history.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string_view>
#include <set>
#include <span>

#include "core/coding.h"
#include "core/compressed_journal.h"
#include "core/env.h"
#include "core/filename.h"
#include "core/journal_reader.h"
#include "core/lineage.h"

namespace vardek {
namespace {

int Number(const std::string& s, size_t from, size_t n) {
  int v = 0;
  for (size_t k = from; k < from + n; ++k) v = v * 10 + (s[k] - '0');
  return v;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// "YYYY-MM-DD HH:MM:SS" (HistoryVersion::time) of the time part of a version
// name, "YYYY-MM-DD_HH-MM-SS".
std::string ShownTime(const std::string& version_time) {
  return version_time.substr(0, 10) + " " + version_time.substr(11, 2) + ":" +
         version_time.substr(14, 2) + ":" + version_time.substr(17, 2);
}

// A version name of `base` ("BASE.DAT.2024-01-02_03-04-05-2", compressed
// with ".gz" after it) parsed.
bool ParseVersion(const std::string& name, const std::string& base, HistoryVersion* v) {
  const ParsedName p = ParseFileName(base, name);
  if (p.type != FileType::kHistoryVersion) return false;
  v->compressed = p.compressed;
  v->serial = p.number;
  v->time = ShownTime(p.time);
  v->day = DaysFromCivil(Number(p.time, 0, 4), Number(p.time, 5, 2), Number(p.time, 8, 2));
  return true;
}

// Whole records, so that each read can be hashed as it comes (about 1 MB).
constexpr size_t kChunk = kRecordSize * 768;
constexpr int kLevel = Z_DEFAULT_COMPRESSION;

struct Deflater {
  z_stream z{};
  bool live = false;
  ~Deflater() {
    if (live) deflateEnd(&z);
  }
};

// Writes the compressed form of the plain version `plain` as `packed`: under
// a temporary name, flushed, then renamed. Undone when *cancel is set.
Status Compress(Env& env, const std::string& plain, const std::string& packed,
                const std::atomic<bool>* cancel) {
  JournalReader in;
  Status s = in.Open(env, plain);
  if (!s.ok()) return s;
  std::unique_ptr<File> out;
  std::string temp;
  s = CreateUnderFreeName(
      env, [&](int k) { return CopyingPath(packed, k); }, kMaxNameTries, &out,
      &temp);
  if (!s.ok()) return s;
  Deflater deflater;
  z_stream& z = deflater.z;
  if (deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    s = Status::OutOfMemory(plain);
  }
  deflater.live = s.ok();
  std::vector<uint8_t> buf(kChunk), packed_buf(kChunk / 2);
  // The header names the version, known once all is read: written last, in
  // place of this one.
  uint8_t header[kCompressedHeaderBytes];
  CompressedHeader(0, VersionId{}, header);
  if (s.ok()) s = WriteAll(*out, header, sizeof header);
  uint32_t crc = 0;
  uint64_t total = 0;
  VersionHasher version;
  for (bool end = false; s.ok() && !end;) {
    if (cancel != nullptr && cancel->load()) {
      s = Status::Error(Status::Op::kWrite, 0, temp);  // cancelled: undone below
      break;
    }
    size_t got = 0;
    s = in.ReadBytes(buf.data(), buf.size(), &got);
    if (!s.ok()) break;
    end = got < buf.size();
    crc = ExtendCrc32(crc, buf.data(), got);
    total += got;
    version.Add(std::span(reinterpret_cast<const RepairRecord*>(buf.data()), got / kRecordSize));
    z.next_in = buf.data();
    z.avail_in = static_cast<uInt>(got);
    do {
      z.next_out = packed_buf.data();
      z.avail_out = static_cast<uInt>(packed_buf.size());
      deflate(&z, end ? Z_FINISH : Z_NO_FLUSH);
      s = WriteAll(*out, packed_buf.data(), packed_buf.size() - z.avail_out);
    } while (s.ok() && (z.avail_out == 0 || z.avail_in > 0));
  }
  if (s.ok() && total != in.Original().size) s = Status::Error(Status::Op::kChanged, 0, plain);
  if (s.ok()) {
    uint8_t t[8];
    EncodeFixed32(t, crc);
    EncodeFixed32(t + 4, static_cast<uint32_t>(total));
    s = WriteAll(*out, t, sizeof t);
  }
  if (s.ok()) {
    CompressedHeader(total, version.id(), header);
    s = out->Seek(0);
    if (s.ok()) s = WriteAll(*out, header, sizeof header);
  }
  if (s.ok()) s = out->Sync();
  const Status closed = out->Close();
  if (s.ok()) s = closed;
  in.Close();
  if (s.ok()) s = env.Rename(temp, packed);
  if (!s.ok()) {
    out.reset();
    env.Delete(temp);
    return s;
  }
  env.SyncDir(DirName(packed));
  return Status::OK();
}

// Whether the journals `a` and `b` hold the same bytes.
Status SameContent(Env& env, const std::string& a, const std::string& b,
                   const std::atomic<bool>* cancel, bool* same) {
  *same = false;
  JournalReader x, y;
  Status s = x.Open(env, a);
  if (s.ok()) s = y.Open(env, b);
  if (!s.ok()) return s;
  if (x.Original().size != y.Original().size) return Status::OK();
  std::vector<uint8_t> p(kChunk), q(kChunk);
  for (;;) {
    if (cancel != nullptr && cancel->load()) return Status::OK();
    size_t m = 0, n = 0;
    s = x.ReadBytes(p.data(), p.size(), &m);
    if (s.ok()) s = y.ReadBytes(q.data(), q.size(), &n);
    if (!s.ok()) return s;
    if (m != n || std::memcmp(p.data(), q.data(), m) != 0) return Status::OK();
    if (m < p.size()) break;
  }
  x.Close();
  s = y.Close();
  *same = s.ok();
  return s;
}

}  // namespace

int64_t DayOfTimeStamp(const std::string& stamp) {
  if (VersionTimeOf(stamp).empty()) return -1;
  return DaysFromCivil(Number(stamp, 0, 4), Number(stamp, 4, 2), Number(stamp, 6, 2));
}

std::string TimeOfTimeStamp(const std::string& stamp) {
  const std::string time = VersionTimeOf(stamp);
  return time.empty() ? time : ShownTime(time);
}

std::string ResolveDataFile(Env& env, const std::string& data_file) {
  std::string resolved;
  return env.Resolve(data_file, &resolved).ok() ? resolved : data_file;
}

Status KeepVersion(Env& env, const std::string& data_file, std::string* version,
                   const std::string& source_file) {
  version->clear();
  const std::string& source = source_file.empty() ? data_file : source_file;
  const std::string dir = HistoryDir(data_file);
  Status s = env.CreateDir(dir);
  if (!s.ok()) return s;
  std::string time = VersionTimeOf(env.TimeStamp());
  if (time.empty()) time = "0000-00-00_00-00-00";
  // After the newest of this second, never in a gap that pruning left: a
  // version under a lower number would sort as older and be pruned first.
  int first = 1;
  for (const std::string& taken :
       FilesOfType(env, dir, BaseName(data_file), FileType::kHistoryVersion)) {
    const ParsedName p = ParseFileName(BaseName(data_file), BaseName(taken));
    if (p.time == time) first = std::max(first, p.number + 1);
  }
  bool links = true;
  for (int k = first; k < first + kMaxNameTries; ++k) {
    const std::string path = HistoryVersionPath(data_file, time, k, MachineTag(env));
    FileInfo info;
    if (env.Stat(path, &info).ok()) continue;  // taken
    if (links) {
      s = env.Link(source, path);
      if (s.ok()) {
        *version = path;
        return s;
      }
      if (s.AlreadyExists()) continue;
      links = false;  // refused here: copy instead
    }
    const std::string partial = CopyingPath(path, 1);
    DeletePlainFile(env, partial);  // a leftover of an interrupted copy, if any
    s = env.Copy(source, partial);
    if (s.ok()) s = env.Rename(partial, path);
    if (s.ok()) {
      *version = path;
      return s;
    }
    env.Delete(partial);
    if (!s.AlreadyExists()) return s;
  }
  return Status::Error(Status::Op::kLink, syserr::kFileExists, HistoryVersionPath(data_file, time, first, MachineTag(env)));
}

Status LinkOrCopy(Env& env, const std::string& from, const std::string& to) {
  Status s = env.Link(from, to);
  if (s.ok() || s.AlreadyExists()) return s;
  const std::string partial = CopyingPath(to, 1);
  DeletePlainFile(env, partial);  // a leftover of an interrupted copy, if any
  s = env.Copy(from, partial);
  if (s.ok()) s = env.Rename(partial, to);
  if (!s.ok()) env.Delete(partial);
  return s;
}

Status ListHistory(Env& env, const std::string& data_file, std::vector<HistoryVersion>* versions) {
  versions->clear();
  const std::string resolved = ResolveDataFile(env, data_file);
  const std::string dir = HistoryDir(resolved);
  const std::string base = BaseName(resolved);
  std::vector<std::string> names;
  Status s = env.List(dir, &names);
  if (!s.ok()) {
    return s.NotFound() ? Status::OK() : s;
  }
  // A version both plain and compressed (a compaction cut short) is listed
  // once, as the plain file.
  std::map<std::string, HistoryVersion> by_name;
  for (const std::string& name : names) {
    HistoryVersion v;
    if (!ParseVersion(name, base, &v)) continue;
    v.path = JoinPath(dir, name);
    const std::string plain = PlainVersionPath(v.path);
    auto [at, added] = by_name.emplace(plain, v);
    if (added) continue;
    HistoryVersion& first = at->second;
    const std::string copy = v.compressed ? v.path : first.path;
    if (first.compressed) first = std::move(v);
    first.compressed_copy = copy;
  }
  for (auto& [plain, v] : by_name) versions->push_back(std::move(v));
  std::sort(versions->begin(), versions->end(), [](const HistoryVersion& a, const HistoryVersion& b) {
    return a.time != b.time ? a.time > b.time : a.serial > b.serial;
  });
  return Status::OK();
}

std::vector<bool> VersionsToKeep(const std::vector<HistoryVersion>& newest_first, int64_t today) {
  std::vector<bool> keep(newest_first.size(), false);
  std::set<int64_t> days_seen;
  for (size_t k = 0; k < newest_first.size(); ++k) {
    const int64_t day = newest_first[k].day;
    if (k < static_cast<size_t>(kKeepNewest)) keep[k] = true;
    // The newest of its day, for the last kKeepDays days (and any after today,
    // should the clock have been set back).
    if (day > today - kKeepDays && days_seen.insert(day).second) keep[k] = true;
  }
  return keep;
}

void PruneHistory(Env& env, const std::string& data_file,
                  const std::vector<std::string>& needed) {
  const int64_t today = DayOfTimeStamp(env.TimeStamp());
  if (today < 0) return;  // without a date nothing is old
  std::vector<HistoryVersion> versions;
  if (!ListHistory(env, data_file, &versions).ok()) return;
  const std::vector<bool> keep = VersionsToKeep(versions, today);
  const auto is_needed = [&needed](const HistoryVersion& v) {
    const auto named = [&needed](const std::string& p) {
      return !p.empty() && std::find(needed.begin(), needed.end(), p) != needed.end();
    };
    return named(v.path) || named(v.compressed_copy);
  };
  for (size_t k = 0; k < versions.size(); ++k) {
    if (keep[k] || is_needed(versions[k])) continue;
    DeletePlainFile(env, versions[k].path);
    if (!versions[k].compressed_copy.empty()) DeletePlainFile(env, versions[k].compressed_copy);
  }
  const std::string resolved = ResolveDataFile(env, data_file);
  for (const std::string& path :
       FilesOfType(env, HistoryDir(resolved), BaseName(resolved), FileType::kCopying)) {
    DeletePlainFile(env, path);
  }
}

Status FindVersion(Env& env, const std::string& data_file, const FileStamp& stamp,
                   std::string* version) {
  version->clear();
  std::vector<HistoryVersion> versions;
  Status s = ListHistory(env, data_file, &versions);
  if (!s.ok()) return s;
  if (!stamp.existed || stamp.modified == FileStamp::kUnknownTime) {
    return Status::Error(Status::Op::kStat, syserr::kFileNotFound, HistoryDir(data_file));
  }
  // A copy keeps the loaded file's size and last-write time, not its identity.
  FileStamp copied = stamp;
  copied.volume = copied.file_index = 0;
  std::string copy;  // the newest copy
  for (const HistoryVersion& v : versions) {
    FileInfo info;
    if (v.compressed) {
      // The file it was made from, as its header keeps it.
      JournalReader reader;
      if (!reader.Open(env, v.path).ok()) continue;
      info = reader.Original();
      reader.Close();
    } else if (!env.Identify(v.path, &info).ok()) {
      continue;
    }
    if (!SameFile(copied, info)) continue;
    if (SameFile(stamp, info)) {
      *version = v.path;  // the loaded file itself, under its second name
      return Status::OK();
    }
    if (copy.empty()) copy = v.path;
  }
  if (!copy.empty()) {
    *version = copy;
    return Status::OK();
  }
  return Status::Error(Status::Op::kStat, syserr::kFileNotFound, HistoryDir(data_file));
}

bool CompressedVersionId(Env& env, const std::string& path, VersionId* version) {
  JournalReader reader;
  if (!reader.Open(env, path).ok() || reader.form() != StoredForm::kCompressed ||
      !reader.NamedVersion()) {
    return false;
  }
  *version = *reader.NamedVersion();
  reader.Close();
  return true;
}

Status CompactHistory(Env& env, const std::string& data_file, const std::atomic<bool>* cancel) {
  const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
  const std::string dir = HistoryDir(data_file);
  // Leftovers of a compaction that was cut short before its rename. One of
  // another copy's compaction that is still being written cannot be removed
  // while it is open on Windows; where it can, that compaction's rename fails
  // and its version stays plain.
  for (const std::string& path : FilesOfType(env, dir, BaseName(data_file), FileType::kCopying)) {
    if (ParseFileName(BaseName(data_file), BaseName(path)).compressed) DeletePlainFile(env, path);
  }
  std::vector<HistoryVersion> versions;
  Status s = ListHistory(env, data_file, &versions);
  if (!s.ok()) return s;
  Status first_failure;
  // The newest stays plain.
  for (size_t k = 1; k < versions.size() && !cancelled(); ++k) {
    const HistoryVersion& v = versions[k];
    // A link stays as it is: its plain form is not removed.
    if (v.compressed || !IsPlainFile(env, v.path)) continue;
    const std::string packed = CompressedVersionPath(v.path);
    s = Status::OK();
    if (v.compressed_copy.empty()) s = Compress(env, v.path, packed, cancel);
    if (s.ok() && !cancelled()) {
      // Whole and equal, read back, before the plain file goes.
      bool same = false;
      s = SameContent(env, v.path, packed, cancel, &same);
      if (s.ok() && same) s = DeletePlainFile(env, v.path);
      if (s.NotFound()) {
        // Pruned meanwhile by another copy's save: so is its compressed form.
        env.Delete(packed);
        s = Status::OK();
      } else if (s.ok() && !same && !cancelled()) {
        env.Delete(packed);
        s = Status::Error(Status::Op::kRead, syserr::kReadFault, packed);
      }
    }
    if (!s.ok() && first_failure.ok()) first_failure = s;
  }
  return first_failure;
}

void HistoryCompactor::Start(Env& env, const std::string& data_file) {
  Stop();
  cancel_ = false;
  const std::string data = InDirectory(env.CurrentDirectory(), ResolveDataFile(env, data_file));
  thread_ = std::thread([this, &env, data] {
    try {
      CompactHistory(env, data, &cancel_);
    } catch (const std::bad_alloc&) {
      // Best effort: the versions stay as they are.
    }
  });
}

void HistoryCompactor::Wait() {
  if (thread_.joinable()) thread_.join();
}

void HistoryCompactor::Stop() {
  cancel_ = true;
  Wait();
}

}  // namespace vardek
