#include "core/session_log.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string_view>

#include "core/coding.h"
#include "core/filename.h"
#include "core/history.h"
#include "core/lineage.h"

namespace vardek {
namespace {

constexpr char kLogMagic[8] = {'V', 'R', 'D', 'K', 'S', 'L', 'G', '1'};
constexpr size_t kTimeBytes = 16;     // an Env::TimeStamp, zero-filled
constexpr size_t kMachineBytes = 64;  // the machine's name, zero-filled
constexpr size_t kHeaderSize = kSessionHeaderSize;
static_assert(kHeaderSize == 8 + 4 + 8 * 4 + kTimeBytes + kMachineBytes + 4);
constexpr size_t kEntrySize = kSessionEntrySize;
static_assert(kEntrySize == 4 + 4 + kTimeBytes + kRecordSize + 4);
// Entry kind of a NoteSave: the record bytes hold the stamp to be.
constexpr uint8_t kSaved = 4;
// Entry kind right after the header: the record bytes hold the version the
// session loaded (core/version_id.h: records, sum), by which it is found in
// the history wherever the sync engine or the compaction moved it.
constexpr uint8_t kLoaded = 5;

// Fields into a byte string, and back (core/coding.h).
struct Writer {
  std::string out;
  void U32(uint32_t v) { PutFixed32(&out, v); }
  void U64(uint64_t v) { PutFixed64(&out, v); }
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
    const uint32_t v = DecodeFixed32(reinterpret_cast<const uint8_t*>(in.data() + at));
    at += 4;
    return v;
  }
  uint64_t U64() {
    const uint64_t v = DecodeFixed64(reinterpret_cast<const uint8_t*>(in.data() + at));
    at += 8;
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

// One change of a log as it reads.
struct Entry {
  int64_t number;  // which change of the session, from 1
  Change kind;
  int32_t index;
  std::string time;
  RepairRecord record;
  bool after_unreadable;  // an unreadable entry comes before it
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
  std::vector<UnreadableEntry> unreadable;  // skipped
  bool torn = false;                        // the log ends within an entry: the one being written
  uint64_t end = 0;                         // where the last whole entry ends
};

// What an unreadable entry's fields say, where they say anything.
UnreadableEntry Unreadable(int64_t number, uint32_t kind, int32_t index, const std::string& time) {
  UnreadableEntry u;
  u.number = number;
  const bool change = kind >= static_cast<uint8_t>(Change::kAdded) &&
                      kind <= static_cast<uint8_t>(Change::kDeleted);
  u.kind = change ? static_cast<int>(kind) : 0;
  if (change && kind != static_cast<uint8_t>(Change::kAdded) && index >= 1) u.record = index;
  u.time = TimeOfTimeStamp(time);
  return u;
}

// One entry's fields as they stand, and whether they read (CRC and kind).
struct RawEntry {
  uint32_t kind;
  int32_t index;
  std::string time;
  std::string_view record;  // kRecordSize bytes
  bool reads;
};

RawEntry ReadEntry(std::string_view entry) {
  Reader e{entry};
  RawEntry raw;
  raw.kind = e.U32();
  raw.index = static_cast<int32_t>(e.U32());
  raw.time = e.Text(kTimeBytes);
  raw.record = entry.substr(e.at, kRecordSize);
  e.at += kRecordSize;
  const bool known = raw.kind >= static_cast<uint8_t>(Change::kAdded) && raw.kind <= kLoaded;
  raw.reads = e.CrcMatches() && known;
  return raw;
}

// Adds the entry `raw`, the first after the header when `first`, to `log`.
void AddEntry(RawEntry raw, bool first, ParsedLog& log) {
  const int64_t number = static_cast<int64_t>(log.changes.size() + log.unreadable.size()) + 1;
  if (!raw.reads) {
    // The note the session opens with holds no change: without it the
    // journal is looked for by the header's stamp, as for older logs.
    if (first && raw.kind == kLoaded) return;
    // Whole, so not the one being written when the program stopped: the
    // disk damaged it. It may have been any change, and it may have been
    // after the last save: the saves noted before it do not hold it.
    log.unreadable.push_back(Unreadable(number, raw.kind, raw.index, raw.time));
    log.saved.clear();
    return;
  }
  Reader r{raw.record};
  if (raw.kind == kLoaded) {
    log.loaded.records = r.U64();
    log.loaded.sum = r.U64();
    log.has_loaded = true;
    return;
  }
  if (raw.kind == kSaved) {
    log.saved.push_back(r.Stamp());
    return;
  }
  Entry entry{number, static_cast<Change>(raw.kind), raw.index, std::move(raw.time),
              {},     !log.unreadable.empty()};
  std::memcpy(entry.record.data(), raw.record.data(), kRecordSize);
  log.changes.push_back(std::move(entry));
  log.saved.clear();
}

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
  for (; log.end + kEntrySize <= bytes.size(); log.end += kEntrySize) {
    AddEntry(ReadEntry(bytes.substr(log.end, kEntrySize)), log.end == kHeaderSize, log);
  }
  log.torn = log.end < bytes.size();
  return log;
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

// What replaying a log's changes did.
struct Replayed {
  bool fits = true;
  UnfitChange unfit;  // !fits: the first change that did not fit
  int64_t edits_added_as_new = 0;
  int64_t deletions_not_found = 0;
};

UnfitChange Unfit(const Entry& e, const RecordStore& store) {
  return {e.number, e.kind, e.index, store.RecordCount(), TimeOfTimeStamp(e.time)};
}

// The first record holding `bytes`, 0 when none does.
int32_t FindRecord(const RecordStore& store, const RepairRecord& bytes) {
  for (int32_t i = 1; i <= store.RecordCount(); ++i) {
    if (store.Record(i) == bytes) return i;
  }
  return 0;
}

Status Append(RecordStore& store, const RepairRecord& record) {
  Status s = store.AppendRecord();
  if (s.ok()) store.ReplaceRecord(store.RecordCount(), record);
  return s;
}

// Replays the changes onto `store`. Up to the first unreadable entry each is
// made as logged; one that does not fit (a record number outside the journal,
// a deleted record that is not the one logged) stops the replay: the log is
// not of this journal. After an unreadable entry record numbers may have
// moved (it may have deleted a record before them), so nothing is done by
// number: an addition is appended, a deletion removes a record with the
// logged bytes wherever it stands (the journal is a multiset of records), and
// an edit is added as a new record, the one it edited left as it was. So no
// record the session did not change is overwritten or removed.
Status Replay(const std::vector<Entry>& changes, RecordStore& store, Replayed* out) {
  for (const Entry& e : changes) {
    Status s;
    switch (e.kind) {
      case Change::kAdded:
        s = Append(store, e.record);
        break;
      case Change::kChanged:
        if (e.after_unreadable) {
          s = Append(store, e.record);
          ++out->edits_added_as_new;
        } else if (e.index >= 1 && e.index <= store.RecordCount()) {
          store.ReplaceRecord(e.index, e.record);
        } else {
          out->fits = false;
        }
        break;
      case Change::kDeleted:
        if (e.after_unreadable) {
          const int32_t at = FindRecord(store, e.record);
          if (at == 0) {
            ++out->deletions_not_found;
          } else {
            store.DeleteRecord(at);
          }
        } else if (e.index >= 1 && e.index <= store.RecordCount() &&
                   store.Record(e.index) == e.record) {
          store.DeleteRecord(e.index);
        } else {
          out->fits = false;
        }
        break;
    }
    if (!s.ok()) return s;
    if (!out->fits) {
      out->unfit = Unfit(e, store);
      return s;
    }
  }
  return Status::OK();
}

// The journal the session started from, loaded with the changes replayed:
// BASE.DAT while it is still that file, else its version in the history.
// *store is set only when every change fit (replayed->fits).
Status RebuildSession(Env& env, const std::string& data, const std::string& target,
                      const ParsedLog& log, std::unique_ptr<RecordStore>* store,
                      Replayed* replayed) {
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
    s = CatchOutOfMemory(base, [&] { return Replay(log.changes, loaded, replayed); });
    if (!s.ok() || !replayed->fits) return s.NamingFile(base);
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

// BASE.DAT.rescued-<time>[-n].session in `dir`, for the resolved data file
// `target`: where a log's bytes are kept that hold something unreadable. Not
// a log's name, so never applied.
std::function<std::string(int)> KeptLogName(Env& env, const std::string& target,
                                            const std::string& dir) {
  const std::string base = BaseName(target), stamp = env.TimeStamp();
  return [=](int k) { return JoinPath(dir, RescuedSessionLogName(base, stamp, k)); };
}

// Writes `bytes`, a log's, flushed, under a free kept log name in `dir`: *kept.
Status KeepLogBytesIn(Env& env, const std::string& target, const std::string& dir,
                      const std::string& bytes, std::string* kept) {
  std::unique_ptr<File> file;
  Status s = CreateUnderFreeName(env, KeptLogName(env, target, dir), kMaxNameTries, &file, kept);
  const bool created = s.ok();
  if (s.ok()) s = WriteAll(*file, bytes);
  if (s.ok()) s = file->Sync();
  file.reset();
  if (s.ok()) s = env.SyncDir(dir);
  if (s.ok()) return s;
  const std::string name = *kept;
  kept->clear();
  if (created) env.Delete(name);  // a part of it: the log still holds it all
  return s.NamingFile(name);
}

// KeepLogBytesIn beside the data file, else in the first rescue folder that
// takes it (Env::RescueDirectories), as a save's rescue file; the failure of
// the first try when none does.
Status KeepLogBytes(Env& env, const std::string& target, const std::string& bytes,
                    std::string* kept) {
  const Status beside = KeepLogBytesIn(env, target, DirName(target), bytes, kept);
  if (beside.ok()) return beside;
  for (const std::string& dir : env.RescueDirectories()) {
    if (KeepLogBytesIn(env, target, dir, bytes, kept).ok()) return Status::OK();
  }
  return beside;
}

// Cuts `file` at `end`.
Status CutAt(File& file, uint64_t end) {
  Status s = file.Seek(end);
  if (s.ok()) s = file.Truncate();
  return s;
}

// The log's changes are in the journal (or a rescue file): closes and deletes
// it. Where the delete could be refused, it is first cut back to its header,
// so that what stays holds nothing to apply again (a file does not go while
// it is open on Windows, so the cut comes first).
Status Dispose(Env& env, const std::string& path, std::unique_ptr<File>& file) {
  uint64_t size = 0;
  Status cut = file->Size(&size);
  if (cut.ok() && size > kHeaderSize) cut = CutAt(*file, kHeaderSize);
  if (cut.ok()) cut = file->Sync();
  file.reset();
  const Status deleted = DeletePlainFile(env, path);
  return deleted.ok() || cut.ok() ? Status::OK() : deleted;
}

// One log found at start-up.
struct FoundLog {
  std::string path;
  std::unique_ptr<File> file;  // held for writing; null for one that cannot be
  std::string bytes;
  ParsedLog parsed;
};

// The report's fields every outcome has.
SessionRecovery Report(const FoundLog& log, SessionOutcome outcome) {
  SessionRecovery r;
  r.outcome = outcome;
  r.log_path = log.path;
  r.started = TimeOfTimeStamp(log.parsed.started);
  r.torn = log.parsed.torn;
  r.unreadable = log.parsed.unreadable;
  if (!log.parsed.changes.empty()) r.last_change = TimeOfTimeStamp(log.parsed.changes.back().time);
  r.changes = static_cast<int64_t>(log.parsed.changes.size());
  return r;
}

// Where the start-up applies logs.
struct Applying {
  Env& env;
  std::string data;    // the data file's name as the program opens it
  std::string target;  // the file it resolves to
  SaveUi& ui;
};

// The changes replayed onto the journal they were made from, saved. Where a
// save could not note itself in the log, the log is removed all the same: a
// log that stays is applied again, merged with the save, and told.
SessionRecovery SaveReplayed(Applying& a, FoundLog& log, RecordStore& store,
                             const Replayed& replayed) {
  SessionRecovery r = Report(log, SessionOutcome::kApplied);
  r.edits_added_as_new = replayed.edits_added_as_new;
  r.deletions_not_found = replayed.deletions_not_found;
  // The notes of this save follow the last whole entry: a torn one goes. A
  // log that cannot be cut there takes no notes (they would not line up).
  uint64_t end = log.parsed.end;
  const bool can_note = end == log.bytes.size() || CutAt(*log.file, end).ok();
  File& held = *log.file;
  const std::string time = a.env.TimeStamp();
  bool noted = false;
  NotingSaveUi noting(a.ui);
  const Status s = SaveRecords(
      a.env, store, noting,
      [&](const FileStamp& next) {
        if (can_note)
          noted |= AppendEntry(held, &end, EntryBytes(kSaved, 0, time, StampRecord(next))).ok();
      },
      SaveKind::kReplay);
  if (!s.ok()) {
    r.outcome = SessionOutcome::kLeftForLater;  // the log stays for a later start
    r.failure = s;
    return r;
  }
  // The data file refused them: the rescue file holds the changes with the
  // whole journal, as an exit save's rescue does.
  r.rescue_path = noting.rescue_path();
  if (!r.rescue_path.empty()) {
    r.outcome = SessionOutcome::kAppliedToRescue;
    noted = false;  // no note names a rescue file
  }
  const Status removed = Dispose(a.env, log.path, log.file);
  // A log noted by the save it stayed after is only removed at a later start.
  if (!removed.ok() && !noted) r.not_removed = removed;
  return r;
}

// A log that cannot be applied, as its journal is gone or does not fit it:
// the records it added and edited go to a rescue file of changes, and the log
// is removed once that is written.
SessionRecovery RescueChanges(Applying& a, FoundLog& log, SessionOutcome why) {
  SessionRecovery r = Report(log, why);
  r.changes = 0;
  const Status s =
      WriteRescuedChanges(a.env, a.target, CommittedRecords(log.parsed), &r.rescue_path);
  if (!s.ok()) {
    r.outcome = SessionOutcome::kLeftForLater;
    r.failure = s;
    r.changes = static_cast<int64_t>(log.parsed.changes.size());
    r.rescue_path.clear();
    return r;
  }
  r.not_removed = Dispose(a.env, log.path, log.file);
  return r;
}

// A log of this machine, read, held for writing and holding changes: applied.
SessionRecovery Apply(Applying& a, FoundLog& log) {
  std::unique_ptr<RecordStore> store;
  Replayed replayed;
  const Status s = RebuildSession(a.env, a.data, a.target, log.parsed, &store, &replayed);
  if (s.ok() && !replayed.fits) {
    SessionRecovery r = RescueChanges(a, log, SessionOutcome::kDoesNotFit);
    r.unfit = replayed.unfit;
    return r;
  }
  if (s.ok()) return SaveReplayed(a, log, *store, replayed);
  // Only a journal that is gone makes the log a rescue file. Any other
  // failure (the journal held by another program a moment) leaves the log for
  // a later start.
  if (s.NotFound()) return RescueChanges(a, log, SessionOutcome::kJournalGone);
  SessionRecovery r = Report(log, SessionOutcome::kLeftForLater);
  r.failure = s;
  return r;
}

// What to do with a log read and held for writing; nothing to tell for a
// log left alone (another machine's), nor for one removed because it held
// nothing or a save already holds it.
std::optional<SessionRecovery> Deal(Applying& a, FoundLog& log) {
  const ParsedLog& p = log.parsed;
  if (p.header == ParsedLog::Header::kNone) {
    // Holds nothing: a log that stays holds nothing still.
    Dispose(a.env, log.path, log.file);
    return std::nullopt;
  }
  if (p.header == ParsedLog::Header::kDamaged) {
    SessionRecovery r = Report(log, SessionOutcome::kHeaderUnreadable);
    log.file.reset();
    const Status kept =
        RenameUnderFreeName(a.env, log.path, KeptLogName(a.env, a.target, DirName(a.target)),
                            kMaxNameTries, &r.kept_path);
    if (!kept.ok()) r.kept_path.clear();
    return r;
  }
  if (AlreadySaved(a.env, a.target, p)) {
    // The journal holds every change, the unreadable ones too. A log that
    // stays is found saved again.
    Dispose(a.env, log.path, log.file);
    return std::nullopt;
  }
  SessionRecovery told = Report(log, SessionOutcome::kApplied);
  if (!p.unreadable.empty()) {
    // Its bytes are kept before anything is applied, so that what does not
    // read is never lost, however the start-up ends.
    const Status s = KeepLogBytes(a.env, a.target, log.bytes, &told.kept_path);
    if (!s.ok()) {
      told.outcome = SessionOutcome::kLeftForLater;
      told.failure = s;
      return told;
    }
  }
  if (p.changes.empty()) {
    told.not_removed = Dispose(a.env, log.path, log.file);
    // A torn first change, or only unreadable ones, is told.
    if (p.torn || !p.unreadable.empty()) return told;
    return std::nullopt;
  }
  SessionRecovery r = Apply(a, log);
  r.kept_path = told.kept_path;
  return r;
}

// The read failure of a log that is not held (its session ended).
std::optional<SessionRecovery> NotRead(const std::string& path, const Status& failure,
                                       SessionOutcome outcome) {
  SessionRecovery r;
  r.outcome = outcome;
  r.log_path = path;
  r.failure = failure;
  return r;
}

// Another copy's session holds it: still running.
bool HeldByAnotherCopy(const Status& s) {
  return s.code() == syserr::kSharingViolation || s.code() == syserr::kLockViolation;
}

// A log that cannot be opened for writing (`refused`) is read only to be
// told: applied, it could be neither noted nor removed, and a later start
// would apply it again.
std::optional<SessionRecovery> DealUnwritable(Applying& a, const std::string& path,
                                              const Status& refused) {
  FoundLog log;
  log.path = path;
  std::unique_ptr<File> file;
  Status s = a.env.Open(path, OpenMode::kRead, &file);
  if (s.ok()) s = ReadWholeFile(*file, path, &log.bytes);
  if (HeldByAnotherCopy(s)) return std::nullopt;
  if (!s.ok()) return NotRead(path, refused, SessionOutcome::kNotWritable);
  log.parsed = ParseLog(log.bytes);
  const ParsedLog& p = log.parsed;
  if (p.header == ParsedLog::Header::kOk && p.machine != a.env.MachineName()) return std::nullopt;
  if (p.header == ParsedLog::Header::kNone || AlreadySaved(a.env, a.target, p)) return std::nullopt;
  if (p.changes.empty() && p.unreadable.empty() && !p.torn && p.header == ParsedLog::Header::kOk) {
    return std::nullopt;
  }
  SessionRecovery r = Report(log, SessionOutcome::kNotWritable);
  r.failure = refused;
  return r;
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

Status SessionLog::NoteSave(const FileStamp& stamp) {
  if (!file_) return start_failure_;
  return AppendEntry(*file_, &end_, EntryBytes(kSaved, 0, env_->TimeStamp(), StampRecord(stamp)))
      .NamingFile(path_);
}

Status SessionLog::Remove() {
  if (!file_) return Status::OK();
  return Dispose(*env_, path_, file_);
}

Status SaveSession(Env& env, RecordStore& store, SessionLog& log, SaveUi& ui) {
  Status s;
  bool noted = false;
  if (store.Modified()) {
    s = SaveRecords(env, store, ui,
                    [&](const FileStamp& next) { noted |= log.NoteSave(next).ok(); });
  }
  if (!s.ok()) return s;
  const Status removed = log.Remove();
  store.ClearModified();
  // A log the save noted in is found saved by a later start; one it did not
  // would be applied again (merged with this save).
  return noted ? Status::OK() : removed;
}

std::vector<SessionRecovery> ApplySessionLogs(Env& env, const std::string& data_file_name,
                                              SaveUi& ui) {
  std::vector<SessionRecovery> done;
  Applying a{env, InDirectory(env.CurrentDirectory(), data_file_name), {}, ui};
  a.target = ResolveDataFile(env, a.data);
  const std::string dir = DirName(a.target);
  const std::string base = BaseName(a.target);
  for (const std::string& path : FilesOfType(env, dir, base, FileType::kSessionLog)) {
    if (!OwnLog(env, ParseFileName(base, BaseName(path)).machine)) continue;
    // A link named as a log was made by none of the program's sessions: left,
    // and not opened (an open to write would create what a dangling one names).
    if (!IsPlainFile(env, path)) continue;
    FoundLog log;
    log.path = path;
    const Status opened = env.Open(path, OpenMode::kReadWriteCreate, &log.file);
    std::optional<SessionRecovery> r;
    if (HeldByAnotherCopy(opened)) {
      // Held by the session of a copy that is still running: not ended, leave it.
      continue;
    } else if (!opened.ok()) {
      r = DealUnwritable(a, path, opened);
    } else if (const Status read = ReadWholeFile(*log.file, path, &log.bytes); !read.ok()) {
      r = NotRead(path, read, SessionOutcome::kLeftForLater);  // stays for a later start
    } else {
      log.parsed = ParseLog(log.bytes);
      const bool others =
          log.parsed.header == ParsedLog::Header::kOk && log.parsed.machine != env.MachineName();
      if (!others) r = Deal(a, log);
    }
    if (r) done.push_back(std::move(*r));
  }
  return done;
}

}  // namespace vardek
