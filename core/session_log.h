// The session log: every change the window commits, on disk before the window
// goes on, until a save holds it.
//
// A session (one run of the program on one data file) keeps its log beside
// the file the data file resolves to:
//   BASE.DAT.~session-<machine>-<n>
// <machine> is Env::MachineName made safe for a file name, <n> the first free
// number, so two copies on one machine keep two logs. The log is held open,
// shared with nobody, for the whole session: the system lets go of it when the
// process ends, however it ends, so a log nobody holds is one whose session
// ended without removing it.
//
// Layout (little-endian, fixed sizes):
//   header: kLogMagic, the FileStamp of the journal the session loaded (what
//           FindVersion needs to find it in the history later), the session's
//           start (Env::TimeStamp), the machine's name, a CRC-32 of it all.
//   entries of kEntrySize bytes: kind, record number, the time of the change,
//           the record's kRecordSize bytes (for kSaved the stamp of the file a
//           save is about to make the data file), a CRC-32 of the entry.
// Each entry is one write and one flush. A kill or a power cut can tear only
// the entry being written, the last one; it is dropped at the next start.
//
// At start-up (ApplySessionLogs) a log of this machine that nobody holds is
// applied: its changes are replayed onto the journal the session loaded, that
// is BASE.DAT itself while it is still that file, else that version from the
// history, and saved through SaveRecords with the log's stamp as the loaded
// stamp, so that a data file saved since by another copy gets the three-way
// merge of the exit save. A log whose last kSaved entry names the data file or
// a history version was already saved and is only removed: nothing is applied
// twice. A log that cannot be applied becomes a rescue file of changes (the
// records it added and edited, WriteRescuedChanges: not a journal) and is
// removed only once that is written. A log of another machine (a sync engine's copy,
// or a machine of a shared folder that is still running) is never touched.
#ifndef VARDEK_CORE_SESSION_LOG_H_
#define VARDEK_CORE_SESSION_LOG_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/exit_save.h"
#include "core/file_stamp.h"
#include "core/record.h"
#include "core/record_store.h"
#include "core/status.h"

namespace vardek {

// Bytes of one entry: kind and three zero bytes, record number, time, the
// record's bytes, a CRC-32.
inline constexpr size_t kSessionEntrySize = 4 + 4 + 16 + kRecordSize + 4;

// What a committed change did to the journal in memory.
enum class Change : uint8_t {
  kAdded = 1,    // a record appended after the last one, with these bytes
  kChanged = 2,  // record n given these bytes
  kDeleted = 3,  // record n, which held these bytes, removed
};

class SessionLog {
 public:
  SessionLog() = default;
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

  // Creates the log of a session that loaded `store` (its DataFileName and
  // LoadedStamp), writes and flushes its header, and holds it open.
  Status Start(Env& env, const RecordStore& store);
  bool active() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

  // Appends one committed change and flushes it; `record` is the record's
  // bytes after the change (kDeleted: before it). Returns once the change is
  // on disk. A log that is not active accepts nothing and fails with why
  // Start failed.
  Status Append(Change kind, int32_t index, const RepairRecord& record);

  // For SaveRecords (BeforeReplace): notes, flushed, that the data file is
  // about to become the file `stamp` describes, holding every change so far.
  void NoteSave(const FileStamp& stamp);

  // The journal holds the changes: closes and deletes the log.
  void Remove();

 private:
  Env* env_ = nullptr;
  std::unique_ptr<File> file_;
  std::string path_;
  uint64_t end_ = 0;  // where the last whole entry ends
  Status start_failure_ = Status::Error(Status::Op::kOpen, syserr::kInvalidHandle);
};

// The exit save of a session: SaveRecords when `store` was modified, noting
// each replacement in `log`; once the data file (or a rescue file the user was
// told about) holds the changes, the log is removed and the store counts as
// unmodified. When the save gives up, the log stays for the next start.
Status SaveSession(Env& env, RecordStore& store, SessionLog& log, SaveUi& ui);

// What the start-up did with one log left by an earlier session.
struct SessionRecovery {
  std::string log_path;
  std::string started;      // "YYYY-MM-DD HH:MM:SS": the session's start
  std::string last_change;  // the same of its last change ("" without changes)
  int64_t changes = 0;      // changes brought back
  bool torn = false;        // a last entry written only in part was dropped
  // Not applied (the journal it started from is gone, or the log does not fit
  // it, or it cannot be read): where its records were kept instead, and why.
  // Applied (`failure` OK) but the data file refused the save: the rescue file
  // the save wrote instead; "" when the data file holds the changes.
  std::string rescue_path;
  Status failure;
};

// Applies the logs of this machine that no running copy holds, beside the
// file `data_file_name` resolves to (see the top of this file). `ui` gets the
// save's dialogue (merge, failures). Logs that held nothing, or whose changes
// a save had already put into the data file, are removed without a report.
std::vector<SessionRecovery> ApplySessionLogs(Env& env, const std::string& data_file_name,
                                              SaveUi& ui);

}  // namespace vardek

#endif  // VARDEK_CORE_SESSION_LOG_H_
