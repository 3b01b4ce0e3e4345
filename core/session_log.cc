#include "core/session_log.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string_view>

#include "core/history.h"
#include "core/lineage.h"

namespace vardek {
namespace {

constexpr char kLogMagic[8] = {'V', 'R', 'D', 'K', 'S', 'L', 'G', '1'};
constexpr size_t kTimeBytes = 16;     // an Env::TimeStamp, zero-filled
constexpr size_t kMachineBytes = 64;  // the machine's name, zero-filled
// magic, stamp (existed, size, modified, volume, file index), start, machine, CRC
constexpr size_t kHeaderSize = 8 + 4 + 8 * 4 + kTimeBytes + kMachineBytes + 4;
constexpr size_t kEntrySize = kSessionEntrySize;
static_assert(kEntrySize == 4 + 4 + kTimeBytes + kRecordSize + 4);
// Entry kind of a NoteSave: the record bytes hold the stamp to be.
constexpr uint8_t kSaved = 4;
// Entry kind right after the header: the record bytes hold the version the
// session loaded (core/version_id.h: records, sum), by which it is found in
// the history wherever the sync engine or the compaction moved it.
constexpr uint8_t kLoaded = 5;

// CRC-32 (IEEE 802.3, the one of zip files).
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

uint32_t Crc32(std::string_view bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (const char ch : bytes) c = kCrcTable[(c ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Little-endian fields into a byte string, and back.
struct Writer {
  std::string out;
  void U32(uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
  }
  void U64(uint64_t v) {
    for (int k = 0; k < 8; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
  }
  // `text` cut to `width` bytes and filled up with zero bytes.
  void Text(std::string_view text, size_t width) {
    text = text.substr(0, width);
    out.append(text);
    out.append(width - text.size(), '\0');
  }
  void Stamp(const FileStamp& s) {
    U32(s.existed ? 1 : 0);
    U64(s.size);
    U64(static_cast<uint64_t>(s.modified));
    U64(s.volume);
    U64(s.file_index);
  }
  void Crc() { U32(Crc32(out)); }
};

struct Reader {
  std::string_view in;
  size_t at = 0;
  uint32_t U32() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= uint32_t{static_cast<uint8_t>(in[at++])} << (8 * k);
    return v;
  }
  uint64_t U64() {
    uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v |= uint64_t{static_cast<uint8_t>(in[at++])} << (8 * k);
    return v;
  }
  std::string Text(size_t width) {
    std::string_view t = in.substr(at, width);
    at += width;
    return std::string(t.substr(0, t.find('\0')));
  }
  FileStamp Stamp() {
    FileStamp s;
    s.existed = U32() != 0;
    s.size = U64();
    s.modified = static_cast<int64_t>(U64());
    s.volume = U64();
    s.file_index = U64();
    return s;
  }
  // Whether the last 4 bytes of in[0, at + 4) are the CRC of what precedes them.
  bool CrcMatches() {
    const uint32_t want = Crc32(in.substr(0, at));
    return U32() == want;
  }
};

// Whether a log's <machine> is this machine's: its MachineTag, or the name
// earlier releases gave it (every byte but ASCII letters and digits as '_'),
// so that a log left by a crash before an update still comes back.
bool OwnLog(Env& env, const std::string& machine) {
  std::string earlier = env.MachineName();
  for (char& c : earlier) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!plain) c = '_';
  }
  return machine == MachineTag(env) || machine == (earlier.empty() ? std::string("_") : earlier);
}

std::string EntryBytes(uint8_t kind, int32_t index, const std::string& time,
                       const RepairRecord& record) {
  Writer w;
  w.U32(kind);
  w.U32(static_cast<uint32_t>(index));
  w.Text(time, kTimeBytes);
  w.out.append(reinterpret_cast<const char*>(record.data()), kRecordSize);
  w.Crc();
  return w.out;
}

RepairRecord VersionRecord(const VersionId& version) {
  Writer w;
  w.U64(version.records);
  w.U64(version.sum);
  RepairRecord r;
  std::memcpy(r.data(), w.out.data(), w.out.size());
  return r;
}

RepairRecord StampRecord(const FileStamp& stamp) {
  Writer w;
  w.Stamp(stamp);
  RepairRecord r;
  std::memcpy(r.data(), w.out.data(), w.out.size());
  return r;
}

// Appends one entry and flushes it. A failed append is cut off again, so
// that later entries follow the last whole one.
Status AppendEntry(File& file, uint64_t* end, const std::string& entry) {
  Status s = WriteAll(file, entry);
  if (s.ok()) s = file.Sync();
  if (s.ok()) {
    *end += entry.size();
    return s;
  }
  if (file.Seek(*end).ok()) file.Truncate();
  return s;
}

struct Entry {
  Change kind;
  int32_t index;
  std::string time;
  RepairRecord record;
};

struct ParsedLog {
  enum class Header { kNone, kDamaged, kOk } header = Header::kNone;
  FileStamp stamp;
  std::string started;
  std::string machine;
  std::vector<Entry> changes;
  // The version the session loaded (a kLoaded entry; older logs have none).
  bool has_loaded = false;
  VersionId loaded;
  // kSaved stamps after the last change: saves that held every change.
  std::vector<FileStamp> saved;
  bool torn = false;     // the last entry was written only in part
  bool damaged = false;  // an entry before the last one is unreadable
  uint64_t end = 0;      // where the last whole entry ends
};

ParsedLog ParseLog(std::string_view bytes) {
  ParsedLog log;
  // The header is flushed before any entry: a log that ends within it or
  // just after a torn one holds nothing committed.
  if (bytes.size() < kHeaderSize) return log;
  Reader h{bytes.substr(0, kHeaderSize)};
  const bool magic = bytes.compare(0, sizeof kLogMagic, kLogMagic, sizeof kLogMagic) == 0;
  h.at = sizeof kLogMagic;
  log.stamp = h.Stamp();
  log.started = h.Text(kTimeBytes);
  log.machine = h.Text(kMachineBytes);
  if (!magic || !h.CrcMatches()) {
    if (bytes.size() > kHeaderSize) log.header = ParsedLog::Header::kDamaged;
    return log;
  }
  log.header = ParsedLog::Header::kOk;
  log.end = kHeaderSize;
  size_t at = kHeaderSize;
  for (; at + kEntrySize <= bytes.size(); at += kEntrySize, log.end = at) {
    Reader e{bytes.substr(at, kEntrySize)};
    const uint32_t kind = e.U32();
    const int32_t index = static_cast<int32_t>(e.U32());
    std::string time = e.Text(kTimeBytes);
    const size_t record_at = e.at;
    e.at += kRecordSize;
    const bool known = kind >= static_cast<uint8_t>(Change::kAdded) && kind <= kLoaded;
    if (!e.CrcMatches() || !known) {
      // Only the entry being written when the program stopped can be torn.
      if (at + kEntrySize == bytes.size()) {
        log.torn = true;
      } else {
        log.damaged = true;
      }
      return log;
    }
    if (kind == kLoaded) {
      Reader v{bytes.substr(at + record_at, kRecordSize)};
      log.loaded.records = v.U64();
      log.loaded.sum = v.U64();
      log.has_loaded = true;
      continue;
    }
    if (kind == kSaved) {
      Reader s{bytes.substr(at + record_at, kRecordSize)};
      log.saved.push_back(s.Stamp());
      continue;
    }
    Entry entry{static_cast<Change>(kind), index, std::move(time), {}};
    std::memcpy(entry.record.data(), bytes.data() + at + record_at, kRecordSize);
    log.changes.push_back(std::move(entry));
    log.saved.clear();
  }
  if (at < bytes.size()) log.torn = true;
  return log;
}

bool SameStamp(const FileStamp& a, const FileStamp& b) {
  FileInfo info;
  info.size = b.size;
  info.modified = b.modified;
  info.volume = b.volume;
  info.file_index = b.file_index;
  return a.existed == b.existed &&
         (b.modified != FileStamp::kUnknownTime || a.modified == b.modified) && SameFile(a, info);
}

// Whether a save noted in the log has made `target` hold every change: the
// data file, or a version of it in the history, is the file it noted.
bool AlreadySaved(Env& env, const std::string& target, const ParsedLog& log) {
  for (const FileStamp& saved : log.saved) {
    FileInfo info;
    if (env.Identify(target, &info).ok() && SameFile(saved, info)) return true;
    std::string version;
    if (FindVersion(env, target, saved, &version).ok()) return true;
  }
  return false;
}

// Replays the changes onto `store`; false when they do not fit it (a record
// number outside the journal, a deleted record that is not the one logged).
bool Replay(const std::vector<Entry>& changes, RecordStore& store) {
  for (const Entry& e : changes) {
    switch (e.kind) {
      case Change::kAdded:
        if (!store.AppendRecord().ok()) return false;
        store.ReplaceRecord(store.RecordCount(), e.record);
        break;
      case Change::kChanged:
        if (!store.WithinArray(e.index)) return false;
        store.ReplaceRecord(e.index, e.record);
        break;
      case Change::kDeleted:
        if (e.index < 1 || e.index > store.RecordCount() || !(store.Record(e.index) == e.record)) {
          return false;
        }
        store.DeleteRecord(e.index);
        break;
    }
  }
  return true;
}

// The journal the session started from, loaded with the changes replayed:
// BASE.DAT while it is still that file, else its version in the history.
Status RebuildSession(Env& env, const std::string& data, const std::string& target,
                      const ParsedLog& log, std::unique_ptr<RecordStore>* store) {
  std::vector<std::string> bases;
  FileInfo info;
  if (env.Identify(target, &info).ok() && SameFile(log.stamp, info)) bases.push_back(target);
  std::string version;
  if (log.has_loaded) {
    if (FindVersionContent(env, target, Lineage::Read(env, target), log.loaded, &version).ok()) {
      bases.push_back(version);
    }
  } else if (FindVersion(env, target, log.stamp, &version).ok()) {
    bases.push_back(version);
  }
  Status s = Status::Error(Status::Op::kStat, syserr::kFileNotFound, HistoryDir(target));
  for (const std::string& base : bases) {
    auto held = std::make_unique<RecordStore>();
    RecordStore& loaded = *held;
    s = loaded.LoadFile(env, base);
    if (!s.ok()) continue;
    // Replaced by another copy between the look and the load: not this one.
    if (log.has_loaded ? loaded.MadeFrom() != std::vector<VersionId>{log.loaded}
                       : !SameStamp(log.stamp, loaded.LoadedStamp())) {
      s = Status::Error(Status::Op::kChanged, 0, base);
      continue;
    }
    s = CatchOutOfMemory(base, [&] {
      return Replay(log.changes, loaded)
                 ? Status::OK()
                 : Status::Error(Status::Op::kRead, syserr::kInvalidParameter, base);
    });
    if (!s.ok()) return s;
    loaded.SetDataFileName(data);
    FileStamp stamp = log.stamp;
    stamp.path = data;
    loaded.SetLoadedStamp(std::move(stamp));
    *store = std::move(held);
    return Status::OK();
  }
  return s;
}

// Every text the session committed (added and changed records), for a rescue
// file when the changes cannot be put into a journal.
std::vector<RepairRecord> CommittedRecords(const ParsedLog& log) {
  std::vector<RepairRecord> records;
  for (const Entry& e : log.changes) {
    if (e.kind != Change::kDeleted) records.push_back(e.record);
  }
  return records;
}

// An unreadable log is kept, renamed to BASE.DAT.rescued-<time>[-n].session.
Status KeepUnreadable(Env& env, const std::string& target, const std::string& path,
                      std::string* kept) {
  const std::string base = BaseName(target), stamp = env.TimeStamp();
  return RenameUnderFreeName(
      env, path, [&](int k) { return JoinPath(DirName(target), RescuedSessionLogName(base, stamp, k)); },
      kMaxNameTries, kept);
}

// Applies one log, held open in `file`; *out tells what was done. Returns
// whether the user is told: not for a log left alone (another machine's), nor
// for one removed because it held nothing or a save already holds it.
bool ApplyLog(Env& env, const std::string& data, const std::string& target, const std::string& path,
              std::unique_ptr<File> file, SaveUi& ui, SessionRecovery* out) {
  out->log_path = path;
  std::string bytes;
  Status s = ReadWholeFile(*file, path, &bytes);
  if (!s.ok()) {
    // Not read: stays for a later start.
    out->failure = s;
    return true;
  }
  const ParsedLog log = ParseLog(bytes);
  if (log.header == ParsedLog::Header::kOk && log.machine != env.MachineName()) return false;
  out->started = TimeOfTimeStamp(log.started);
  out->torn = log.torn;
  if (!log.changes.empty()) out->last_change = TimeOfTimeStamp(log.changes.back().time);
  const auto remove = [&] {
    file.reset();
    DeletePlainFile(env, path);
  };
  if (log.header == ParsedLog::Header::kNone) {
    remove();
    return false;
  }
  if (log.header == ParsedLog::Header::kDamaged) {
    file.reset();
    out->failure = Status::Error(Status::Op::kRead, syserr::kInvalidParameter, path);
    if (!KeepUnreadable(env, target, path, &out->rescue_path).ok()) out->rescue_path.clear();
    return true;
  }
  if (log.changes.empty() || AlreadySaved(env, target, log)) {
    remove();
    return log.changes.empty() && log.torn;  // a torn first change is told
  }
  std::unique_ptr<RecordStore> store;
  s = log.damaged ? Status::Error(Status::Op::kRead, syserr::kInvalidParameter, path)
                  : RebuildSession(env, data, target, log, &store);
  if (s.ok()) {
    // The notes of this save follow the last whole entry: a torn one goes.
    uint64_t end = log.end;
    if (end < bytes.size() && file->Seek(end).ok()) file->Truncate();
    File& held = *file;
    const std::string time = env.TimeStamp();
    NotingSaveUi noting(ui);
    s = SaveRecords(
        env, *store, noting,
        [&](const FileStamp& next) {
          AppendEntry(held, &end, EntryBytes(kSaved, 0, time, StampRecord(next)));
        },
        SaveKind::kReplay);
    if (!s.ok()) {
      out->failure = s;  // the log stays for a later start
      return true;
    }
    out->changes = static_cast<int64_t>(log.changes.size());
    // The data file refused them: the rescue file holds the changes with the
    // whole journal, as an exit save's rescue does.
    out->rescue_path = noting.rescue_path();
    remove();
    return true;
  }
  out->failure = s;
  // Only a log that can never be applied becomes a rescue file: its journal is
  // gone, or its changes do not fit it. Any other failure (the journal held by
  // another program a moment) leaves the log for a later start.
  if (!s.NotFound() && s.code() != syserr::kInvalidParameter) return true;
  s = WriteRescuedChanges(env, target, CommittedRecords(log), &out->rescue_path);
  if (s.ok()) {
    remove();
  } else {
    out->rescue_path.clear();
  }
  return true;
}

}  // namespace

Status SessionLog::Start(Env& env, const RecordStore& store) {
  env_ = &env;
  const std::string target = ResolveDataFile(env, store.DataFileName());
  const std::string dir = DirName(target);
  const std::string machine = MachineTag(env);
  std::unique_ptr<File> file;
  Status s = CreateUnderFreeName(
      env, [&](int k) { return SessionLogPath(target, machine, k); }, kMaxNameTries, &file,
      &path_);
  if (!s.ok()) {
    start_failure_ = s.NamingFile(path_);
    return start_failure_;
  }
  Writer w;
  w.out.append(kLogMagic, sizeof kLogMagic);
  w.Stamp(store.LoadedStamp());
  w.Text(env.TimeStamp(), kTimeBytes);
  w.Text(env.MachineName(), kMachineBytes);
  w.Crc();
  s = WriteAll(*file, w.out);
  if (s.ok()) s = file->Sync();
  if (!s.ok()) {
    file.reset();
    env.Delete(path_);
    start_failure_ = s.NamingFile(path_);
    return start_failure_;
  }
  env.SyncDir(dir);  // the log's name survives a power cut too
  file_ = std::move(file);
  end_ = w.out.size();
  if (!store.MadeFrom().empty()) {
    // Best effort: without it the version is looked for by the stamp.
    AppendEntry(*file_, &end_,
                EntryBytes(kLoaded, 0, env.TimeStamp(), VersionRecord(store.MadeFrom().front())));
  }
  return Status::OK();
}

Status SessionLog::Append(Change kind, int32_t index, const RepairRecord& record) {
  if (!file_) return start_failure_;
  return AppendEntry(*file_, &end_,
                     EntryBytes(static_cast<uint8_t>(kind), index, env_->TimeStamp(), record))
      .NamingFile(path_);
}

void SessionLog::NoteSave(const FileStamp& stamp) {
  if (file_)
    AppendEntry(*file_, &end_, EntryBytes(kSaved, 0, env_->TimeStamp(), StampRecord(stamp)));
}

void SessionLog::Remove() {
  if (!file_) return;
  file_.reset();
  env_->Delete(path_);
}

Status SaveSession(Env& env, RecordStore& store, SessionLog& log, SaveUi& ui) {
  Status s;
  if (store.Modified()) {
    s = SaveRecords(env, store, ui, [&log](const FileStamp& next) { log.NoteSave(next); });
  }
  if (!s.ok()) return s;
  log.Remove();
  store.ClearModified();
  return s;
}

std::vector<SessionRecovery> ApplySessionLogs(Env& env, const std::string& data_file_name,
                                              SaveUi& ui) {
  std::vector<SessionRecovery> done;
  const std::string data = InDirectory(env.CurrentDirectory(), data_file_name);
  const std::string target = ResolveDataFile(env, data);
  const std::string dir = DirName(target);
  const std::string base = BaseName(target);
  for (const std::string& path : FilesOfType(env, dir, base, FileType::kSessionLog)) {
    if (!OwnLog(env, ParseFileName(base, BaseName(path)).machine)) continue;
    // A link named as a log was made by none of the program's sessions: left,
    // and not opened (an open to write would create what a dangling one names).
    if (!IsPlainFile(env, path)) continue;
    // Held by the session of a copy that is still running: not ended, leave it.
    std::unique_ptr<File> file;
    if (!env.Open(path, OpenMode::kReadWriteCreate, &file).ok()) continue;
    SessionRecovery r;
    if (ApplyLog(env, data, target, path, std::move(file), ui, &r)) done.push_back(std::move(r));
  }
  return done;
}

}  // namespace vardek
