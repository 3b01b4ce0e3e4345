#include "core/history.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <string_view>
#include <set>
#include <span>

#include "core/coding.h"
#include "core/compressed_journal.h"
#include "core/env.h"
#include "core/exit_save.h"
#include "core/filename.h"
#include "core/journal_reader.h"
#include "core/lineage.h"
#include "core/version_delta.h"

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

// A version name of `base` ("BASE.DAT.2024-01-02_03-04-05-2", compacted
// with ".gz" or ".delta" after it) parsed.
bool ParseVersion(const std::string& name, const std::string& base, HistoryVersion* v) {
  const ParsedName p = ParseFileName(base, name);
  if (p.type != FileType::kHistoryVersion) return false;
  v->delta = p.delta;
  v->compressed = p.compressed || p.delta;
  v->machine = p.machine;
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

Compaction Done() { return {}; }
Compaction Cancelled() { return {Compaction::Outcome::kCancelled, Status::OK()}; }
Compaction Failed(Status s) { return {Compaction::Outcome::kFailed, std::move(s)}; }
bool IsCancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

// What a gzip member's trailer and header tell of the journal deflated.
struct GzipTotals {
  uint32_t crc = 0;
  uint64_t size = 0;
  VersionHasher version;
};

// The journal `in` deflated into `out` (after its header) to its end,
// counted into *totals.
Compaction DeflateJournal(JournalReader& in, File& out, const std::atomic<bool>* cancel,
                          GzipTotals* totals) {
  Deflater deflater;
  z_stream& z = deflater.z;
  if (deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Failed(Status::OutOfMemory(in.path()));
  }
  deflater.live = true;
  std::vector<uint8_t> buf(kChunk), packed(kChunk / 2);
  for (bool end = false; !end;) {
    if (IsCancelled(cancel)) return Cancelled();
    size_t got = 0;
    Status s = in.ReadBytes(buf.data(), buf.size(), &got);
    if (!s.ok()) return Failed(s);
    end = got < buf.size();
    totals->crc = ExtendCrc32(totals->crc, buf.data(), got);
    totals->size += got;
    totals->version.Add(
        std::span(reinterpret_cast<const RepairRecord*>(buf.data()), got / kRecordSize));
    z.next_in = buf.data();
    z.avail_in = static_cast<uInt>(got);
    do {
      z.next_out = packed.data();
      z.avail_out = static_cast<uInt>(packed.size());
      deflate(&z, end ? Z_FINISH : Z_NO_FLUSH);
      s = WriteAll(out, packed.data(), packed.size() - z.avail_out);
      if (!s.ok()) return Failed(s);
    } while (z.avail_out == 0 || z.avail_in > 0);
  }
  return Done();
}

// The trailer after the deflated journal, and the header, which names the
// version known only now, in place of the one written first.
Status FinishGzip(File& out, const GzipTotals& totals) {
  uint8_t t[8];
  EncodeFixed32(t, totals.crc);
  EncodeFixed32(t + 4, static_cast<uint32_t>(totals.size));
  Status s = WriteAll(out, t, sizeof t);
  uint8_t header[kCompressedHeaderBytes];
  CompressedHeader(totals.size, totals.version.id(), header);
  if (s.ok()) s = out.Seek(0);
  if (s.ok()) s = WriteAll(out, header, sizeof header);
  if (s.ok()) s = out.Sync();
  return s;
}

// The gzip member of the journal `in` into `out`, flushed.
Compaction WriteGzip(JournalReader& in, File& out, const std::atomic<bool>* cancel) {
  uint8_t header[kCompressedHeaderBytes];
  CompressedHeader(0, VersionId{}, header);
  Status s = WriteAll(out, header, sizeof header);
  if (!s.ok()) return Failed(s);
  GzipTotals totals;
  const Compaction deflated = DeflateJournal(in, out, cancel, &totals);
  if (deflated.outcome != Compaction::Outcome::kDone) return deflated;
  if (totals.size != in.Original().size) {
    return Failed(Status::Error(Status::Op::kChanged, 0, in.path()));
  }
  s = FinishGzip(out, totals);
  return s.ok() ? Done() : Failed(s);
}

// Writes the compressed form of the plain version `plain` as `packed`: under
// a temporary name, flushed, then renamed. Undone unless done.
Compaction Compress(Env& env, const std::string& plain, const std::string& packed,
                    const std::atomic<bool>* cancel) {
  JournalReader in;
  Status s = in.Open(env, plain);
  if (!s.ok()) return Failed(s);
  std::unique_ptr<File> out;
  std::string temp;
  s = CreateUnderFreeName(
      env, [&](int k) { return CopyingPath(packed, k); }, kMaxNameTries, &out,
      &temp);
  if (!s.ok()) return Failed(s);
  Compaction written = WriteGzip(in, *out, cancel);
  const Status closed = out->Close();
  in.Close();
  if (written.outcome == Compaction::Outcome::kDone && !closed.ok()) written = Failed(closed);
  if (written.outcome == Compaction::Outcome::kDone) {
    s = env.Rename(temp, packed);
    if (!s.ok()) written = Failed(s);
  }
  if (written.outcome != Compaction::Outcome::kDone) {
    out.reset();
    env.Delete(temp);
    return written;
  }
  env.SyncDir(DirName(packed));
  return written;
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

// The index in `versions` of the version named `plain_name`; npos for none.
size_t IndexOf(const std::vector<HistoryVersion>& versions, const std::string& plain_name) {
  for (size_t k = 0; k < versions.size(); ++k) {
    if (BaseName(PlainVersionPath(versions[k].path)) == plain_name) return k;
  }
  return std::string::npos;
}

// For each of `versions`, the index of the version its delta is made from;
// npos for none (not a delta, or its base is not listed).
std::vector<size_t> DeltaBases(Env& env, const std::vector<HistoryVersion>& versions) {
  std::vector<size_t> bases(versions.size(), std::string::npos);
  for (size_t k = 0; k < versions.size(); ++k) {
    DeltaHeader header;
    if (versions[k].delta && ReadDeltaHeader(env, versions[k].path, &header).ok()) {
      bases[k] = IndexOf(versions, header.base_name);
    }
  }
  return bases;
}

// Marks in *keep, besides, every version a kept delta is made from, and what
// that one is made from, and so on: pruning never breaks a chain.
void KeepDeltaBases(Env& env, const std::vector<HistoryVersion>& versions,
                    std::vector<bool>* keep) {
  const std::vector<size_t> bases = DeltaBases(env, versions);
  for (bool more = true; more;) {
    more = false;
    for (size_t k = 0; k < versions.size(); ++k) {
      const size_t b = bases[k];
      if ((*keep)[k] && b != std::string::npos && !(*keep)[b]) more = (*keep)[b] = true;
    }
  }
}

// Whether the version at `from` is `target` or is made, through its chain of
// deltas, from `target`: a delta of `target` made from it would be made from
// itself.
bool ChainReaches(const std::vector<size_t>& bases, size_t from, size_t target) {
  for (size_t at = from, steps = 0; at != std::string::npos && steps <= bases.size();
       at = bases[at], ++steps) {
    if (at == target) return true;
  }
  return false;
}

// The newest version the bounds keep that is newer than versions[k]: what a
// delta of it is made from.
size_t KeptBaseOf(const std::vector<bool>& keep, size_t k) {
  for (size_t j = k; j-- > 0;) {
    if (keep[j]) return j;
  }
  return std::string::npos;
}

// What every version of a compaction is checked against.
struct CompactionPlan {
  std::vector<HistoryVersion> versions;  // newest first
  std::vector<bool> keep;                // by the bounds
  std::vector<size_t> bases;             // DeltaBases
  std::string machine;                   // this one's MachineTag
  std::string data_file;                 // resolved
};

// The plain version `v` gone once its compacted form `packed` holds it. Gone
// already (another copy's compaction removed it, or its save pruned it), the
// form stays: the next pruning removes it with the version where the bounds
// drop it.
Compaction RemovePlain(Env& env, const HistoryVersion& v, const std::string& packed) {
  const Status s = DeletePlainFile(env, v.path);
  if (s.NotFound()) return Done();
  if (!s.ok()) return Failed(s);
  for (const std::string& form : v.other_forms) {
    if (form != packed) DeletePlainFile(env, form);
  }
  return Done();
}

// versions[k], plain, stored as a gzip file: compressed, unless a compaction
// cut short left that whole, read back and compared with it, then the plain
// file removed.
Compaction StoreCompressed(Env& env, const HistoryVersion& v, const std::atomic<bool>* cancel) {
  const std::string packed = CompressedVersionPath(v.path);
  const bool left =
      std::find(v.other_forms.begin(), v.other_forms.end(), packed) != v.other_forms.end();
  if (!left) {
    const Compaction c = Compress(env, v.path, packed, cancel);
    if (c.outcome != Compaction::Outcome::kDone) return c;
  }
  if (IsCancelled(cancel)) return Cancelled();
  bool same = false;
  const Status s = SameContent(env, v.path, packed, cancel, &same);
  if (s.NotFound()) return RemovePlain(env, v, packed);
  if (!s.ok()) return Failed(s);
  if (IsCancelled(cancel)) return Cancelled();
  if (!same) {
    env.Delete(packed);
    return Failed(Status::Error(Status::Op::kRead, syserr::kReadFault, packed));
  }
  return RemovePlain(env, v, packed);
}

// Runs `step`, a step after which a delta alone holds its version, under the
// save lock, where pruning runs, and only while the delta's base `base_name`
// is still there: a pruning that began before the delta was there cannot
// remove its base after the step, and one after it keeps the base.
Status WhileBaseStays(Env& env, const CompactionPlan& plan, const std::string& base_name,
                      const std::function<Status()>& step) {
  SaveLock lock;
  Status s = lock.Take(env, plan.data_file);
  if (!s.ok()) return s;
  const std::string dir = HistoryDir(plan.data_file);
  if (StoredVersionFile(env, dir, base_name).empty()) {
    return Status::Error(Status::Op::kStat, syserr::kFileNotFound, JoinPath(dir, base_name));
  }
  return step();
}

// The delta `out` of versions[k] made from the nearest newer version the
// bounds keep (WriteDelta reads it back before it takes its name), or
// nothing where that version is made from versions[k] itself. The base is
// read in the form it has now: this compaction may have stored it anew.
Compaction WriteDeltaOnKeptBase(Env& env, CompactionPlan& plan, size_t k, const std::string& out,
                                const std::atomic<bool>* cancel) {
  const size_t b = KeptBaseOf(plan.keep, k);
  if (b == std::string::npos || ChainReaches(plan.bases, b, k)) return Done();
  const std::string name = BaseName(PlainVersionPath(plan.versions[b].path));
  const std::string base = StoredVersionFile(env, DirName(out), name);
  if (base.empty()) return Done();  // pruned meanwhile
  Status failure;
  // A delta that takes a version's place (made anew from another base) does
  // so only while its base stays; a new one stands beside the plain version.
  const CommitDelta commit = [&](const std::string& temp) {
    return WhileBaseStays(env, plan, name, [&] { return env.Rename(temp, out); });
  };
  const bool replaces = out == plan.versions[k].path;
  switch (WriteDelta(env, plan.versions[k].path, base, name, out, cancel, &failure,
                     replaces ? commit : CommitDelta{})) {
    case DeltaWrite::kWritten:
      plan.bases[k] = b;
      return Done();
    case DeltaWrite::kCancelled:
      return Cancelled();
    case DeltaWrite::kFailed:
      break;
  }
  return Failed(failure);
}

// versions[k], plain, kept by this machine, stored as its delta.
Compaction StoreAsDelta(Env& env, CompactionPlan& plan, size_t k, const std::atomic<bool>* cancel) {
  const HistoryVersion& v = plan.versions[k];
  const std::string packed = DeltaVersionPath(v.path);
  // A delta takes its name only once read back whole: one left is whole.
  if (std::find(v.other_forms.begin(), v.other_forms.end(), packed) == v.other_forms.end()) {
    const Compaction c = WriteDeltaOnKeptBase(env, plan, k, packed, cancel);
    if (c.outcome != Compaction::Outcome::kDone) return c;
  }
  DeltaHeader header;
  if (!ReadDeltaHeader(env, packed, &header).ok()) return Done();  // no base to make it from
  if (IsCancelled(cancel)) return Cancelled();
  Compaction removed;
  const Status s = WhileBaseStays(env, plan, header.base_name, [&] {
    removed = RemovePlain(env, v, packed);
    return Status::OK();
  });
  return s.ok() ? removed : Failed(s);
}

// versions[k], a delta of this machine, made again from a base the bounds
// keep when they drop its own, so that the next pruning can remove that one.
Compaction MoveOntoKeptBase(Env& env, CompactionPlan& plan, size_t k,
                            const std::atomic<bool>* cancel) {
  const size_t b = plan.bases[k];
  if (b == std::string::npos || plan.keep[b]) return Done();
  return WriteDeltaOnKeptBase(env, plan, k, plan.versions[k].path, cancel);
}

Compaction CompactVersion(Env& env, CompactionPlan& plan, size_t k,
                          const std::atomic<bool>* cancel) {
  const HistoryVersion& v = plan.versions[k];
  // A link stays as it is, and so does the file it names.
  if (!IsPlainFile(env, v.path)) return Done();
  const bool mine = !v.machine.empty() && v.machine == plan.machine;
  if (!v.compressed)
    return mine ? StoreAsDelta(env, plan, k, cancel) : StoreCompressed(env, v, cancel);
  if (v.delta && mine) return MoveOntoKeptBase(env, plan, k, cancel);
  return Done();
}

// Leftovers of a compaction that was cut short before its rename. One of
// another copy's compaction that is still being written cannot be removed
// while it is open on Windows; where it can, that compaction's rename fails
// and its version stays as it was.
void RemoveCompactionLeftovers(Env& env, const std::string& data_file) {
  const std::string base = BaseName(data_file);
  for (const std::string& path :
       FilesOfType(env, HistoryDir(data_file), base, FileType::kCopying)) {
    const ParsedName p = ParseFileName(base, BaseName(path));
    if (p.compressed || p.delta) DeletePlainFile(env, path);
  }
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
  // An empty journal holds nothing to go back to: no version.
  FileInfo info;
  if (env.Stat(source, &info).ok() && info.size == 0) return Status::OK();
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
  // A version stored in several forms (a compaction cut short, or gzip by
  // another site beside this one's delta) is listed once, as the plain file,
  // else the delta.
  const auto rank = [](const HistoryVersion& v) { return v.compressed ? (v.delta ? 1 : 2) : 0; };
  std::map<std::string, HistoryVersion> by_name;
  for (const std::string& name : names) {
    HistoryVersion v;
    if (!ParseVersion(name, base, &v)) continue;
    v.path = JoinPath(dir, name);
    auto [at, added] = by_name.emplace(PlainVersionPath(v.path), v);
    if (added) continue;
    HistoryVersion& first = at->second;
    if (rank(v) < rank(first)) std::swap(first, v);
    first.other_forms.push_back(v.path);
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
  std::vector<bool> keep = VersionsToKeep(versions, today);
  const auto is_needed = [&needed](const HistoryVersion& v) {
    const auto named = [&needed](const std::string& p) {
      return std::find(needed.begin(), needed.end(), p) != needed.end();
    };
    return named(v.path) || std::any_of(v.other_forms.begin(), v.other_forms.end(), named);
  };
  for (size_t k = 0; k < versions.size(); ++k) keep[k] = keep[k] || is_needed(versions[k]);
  // The deltas' headers only where something would go.
  if (std::find(keep.begin(), keep.end(), false) != keep.end()) KeepDeltaBases(env, versions, &keep);
  for (size_t k = 0; k < versions.size(); ++k) {
    if (keep[k]) continue;
    DeletePlainFile(env, versions[k].path);
    for (const std::string& form : versions[k].other_forms) DeletePlainFile(env, form);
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
    // A delta keeps no time of the file it was made from: never the stamp's.
    if (v.delta) continue;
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
  // A delta's header alone: opening it opens its chain of bases, a cost each
  // save's look at the history (what merges need) would pay for every one.
  DeltaHeader header;
  if (IsDeltaVersionPath(path)) {
    if (!ReadDeltaHeader(env, path, &header).ok()) return false;
    *version = header.version;
    return true;
  }
  JournalReader reader;
  if (!reader.Open(env, path).ok() || reader.form() == StoredForm::kPlain ||
      !reader.NamedVersion()) {
    return false;
  }
  *version = *reader.NamedVersion();
  reader.Close();
  return true;
}

Compaction CompactHistory(Env& env, const std::string& data_file, const std::atomic<bool>* cancel) {
  RemoveCompactionLeftovers(env, data_file);
  CompactionPlan plan;
  const Status s = ListHistory(env, data_file, &plan.versions);
  if (!s.ok()) return Failed(s);
  plan.keep = VersionsToKeep(plan.versions, DayOfTimeStamp(env.TimeStamp()));
  plan.bases = DeltaBases(env, plan.versions);
  plan.machine = MachineTag(env);
  plan.data_file = data_file;
  Compaction first_failure;
  // The newest stays plain.
  for (size_t k = 1; k < plan.versions.size(); ++k) {
    if (IsCancelled(cancel)) return Cancelled();
    const Compaction c = CompactVersion(env, plan, k, cancel);
    if (c.outcome == Compaction::Outcome::kCancelled) return c;
    if (c.outcome == Compaction::Outcome::kFailed &&
        first_failure.outcome == Compaction::Outcome::kDone) {
      first_failure = c;
    }
  }
  return first_failure;
}

void HistoryCompactor::Start(Env& env, const std::string& data_file) {
  Stop();
  cancel_ = false;
  const std::string data = InDirectory(env.CurrentDirectory(), ResolveDataFile(env, data_file));
  result_ = Compaction{};
  thread_ = std::thread([this, &env, data] {
    try {
      result_ = CompactHistory(env, data, &cancel_);
    } catch (const std::bad_alloc&) {
      // Best effort: the versions stay as they are.
      result_ = Failed(Status::OutOfMemory(data));
    }
  });
}

void HistoryCompactor::Wait() {
  if (thread_.joinable()) thread_.join();
}

Compaction HistoryCompactor::Stop() {
  cancel_ = true;
  Wait();
  return result_;
}

}  // namespace vardek
