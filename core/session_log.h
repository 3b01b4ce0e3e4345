// The session log: every change the window commits, on disk before the window
// goes on, until a save holds it.
//
// A session (one run of the program on one data file) keeps its log beside
// the file the data file resolves to:
//   BASE.DAT.~session-<machine>-<n>
// <machine> is MachineTag (core/filename.h), <n> the first free
// number, so two copies on one machine keep two logs. The log is held open,
// shared with nobody, for the whole session: the system lets go of it when the
// process ends, however it ends, so a log nobody holds is one whose session
// ended without removing it.
//
// Layout (little-endian, fixed sizes):
//   header of kSessionHeaderSize bytes: kLogMagic, the FileStamp of the
//           journal the session loaded (what FindVersion needs to find it in
//           the history later), the session's start (Env::TimeStamp), the
//           machine's name, a CRC-32 of it all.
//   entries of kSessionEntrySize bytes: kind, record number, the time of the
//           change, the record's kRecordSize bytes, a CRC-32 of the entry. Two
//           kinds are notes, not changes: kLoaded, the first entry, holds the
//           version the session loaded (core/version_id.h) in place of the
//           record; kSaved the stamp of the file a save is about to make the
//           data file.
// Each entry is one write and one flush. A kill or a power cut can tear only
// the entry being written, the last one: a last entry cut short is dropped at
// the next start. Any other entry that does not read (its CRC or kind wrong:
// the disk or a copy damaged it) is skipped, as entries have a fixed size: the
// others are applied (see Replay in session_log.cc for what an unreadable
// entry before them changes), the log's bytes are first kept as
// BASE.DAT.rescued-<time>.session (never applied again), and the user is told
// which change could not be read.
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
// removed only once that is written. A log that cannot be opened for writing
// is not applied at all, as nothing could then mark it applied or remove it:
// a later start would apply it again; the user is told. A log of another
// machine (a sync engine's copy, or a machine of a shared folder that is still
// running) is never touched.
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

// Bytes of the header: magic, stamp (existed, size, modified, volume, file
// index), start, machine, CRC.
inline constexpr size_t kSessionHeaderSize = 8 + 4 + 8 * 4 + 16 + 64 + 4;
// Bytes of one entry: kind and three zero bytes, record number, time, the
// record's bytes, a CRC-32.
inline constexpr size_t kSessionEntrySize = 4 + 4 + 16 + kRecordSize + 4;

// What a committed change did to the journal in memory.
enum class Change : uint8_t {
  kAdded = 1,    // a record appended after the last one, with these bytes
  kChanged = 2,  // record n given these bytes
  kDeleted = 3,  // record n, which held these bytes, removed
};

// A session's log. One that was never started (or whose Start failed) is
// inactive: it holds nothing, Append fails, NoteSave and Remove do nothing.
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
  // A note that fails leaves the log as it was: a start that finds the log
  // then applies it again, onto the journal it loaded, merged with the save
  // (SaveSession removes it first).
  Status NoteSave(const FileStamp& stamp);

  // The journal holds the changes: closes and deletes the log. Where the
  // system refuses the delete, the log is cut back to its header, so that it
  // holds nothing to apply; fails only when both fail.
  Status Remove();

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
// Returns the save's failure, else that of the log's removal where no note
// of the save is in it either (the journal holds the changes, but a later
// start would apply the log again, merged with this save).
Status SaveSession(Env& env, RecordStore& store, SessionLog& log, SaveUi& ui);

// What the start-up did with one log left by an earlier session.
enum class SessionOutcome {
  // Its changes were replayed and are in the data file (`changes` of them;
  // none when only a torn first change was there).
  kApplied,
  // Replayed, but the data file refused the save: `rescue_path` holds the
  // whole journal with them, as an exit save's rescue does.
  kAppliedToRescue,
  // Not applied, its journal is gone from the data file and the history:
  // `rescue_path` holds the records it added and edited (a file of changes).
  kJournalGone,
  // Not applied, its changes do not fit the journal it names (`unfit`):
  // `rescue_path` holds the records it added and edited.
  kDoesNotFit,
  // Not applied now (`failure`: the log or its journal could not be read a
  // moment, or the save gave up): the log stays, a later start applies it.
  kLeftForLater,
  // Not applied: the log cannot be opened for writing (`failure`), so nothing
  // could mark it applied or remove it. It stays, holding `changes`; a start
  // that can write it applies it.
  kNotWritable,
  // Its header does not read: nothing applied; `kept_path` holds its bytes
  // ("" when they could not be moved there: the log stays as it is).
  kHeaderUnreadable,
};

// An entry of a log that does not read (its CRC or kind is wrong), skipped:
// its fields as they stand, which may be the damaged ones.
struct UnreadableEntry {
  int64_t number = 0;  // which change of the session, from 1
  int kind = 0;        // a Change as it reads, 0 when it is none
  int32_t record = 0;  // the record number as it reads (kChanged, kDeleted)
  std::string time;    // "YYYY-MM-DD HH:MM:SS" when it reads as a time, else ""
};

// The change that made a log not fit its journal (kDoesNotFit).
struct UnfitChange {
  int64_t number = 0;  // which change of the session, from 1
  Change kind = Change::kChanged;
  int32_t record = 0;   // the record it names
  int32_t records = 0;  // how many records the journal had then
  std::string time;
};

struct SessionRecovery {
  SessionOutcome outcome = SessionOutcome::kApplied;
  std::string log_path;
  std::string started;      // "YYYY-MM-DD HH:MM:SS": the session's start ("" unread)
  std::string last_change;  // the same of its last change ("" without changes)
  // kApplied, kAppliedToRescue: changes brought back; kNotWritable,
  // kLeftForLater: changes the log holds (0 when it could not be read).
  int64_t changes = 0;
  bool torn = false;        // a last entry written only in part was dropped
  // Entries that do not read, skipped; their bytes are in `kept_path`.
  std::vector<UnreadableEntry> unreadable;
  // After an unreadable entry record numbers cannot be trusted (it may have
  // deleted a record before them): such edits were added as new records, the
  // record they edited left as it was, and such deletions whose record is no
  // longer in the journal were not made.
  int64_t edits_added_as_new = 0;
  int64_t deletions_not_found = 0;
  // BASE.DAT.rescued-<time>.session: the log's bytes, kept because entries of
  // it do not read (or its header does not).
  std::string kept_path;
  std::string rescue_path;  // kAppliedToRescue, kJournalGone, kDoesNotFit
  Status failure;           // kLeftForLater, kNotWritable: why
  UnfitChange unfit;        // kDoesNotFit
  // Once applied (or rescued), the log could be neither deleted nor emptied:
  // why. A later start may then apply it again.
  Status not_removed;
};

// Applies the logs of this machine that no running copy holds, beside the
// file `data_file_name` resolves to (see the top of this file). `ui` gets the
// save's dialogue (merge, failures). Logs that held nothing, or whose changes
// a save had already put into the data file, are removed without a report.
std::vector<SessionRecovery> ApplySessionLogs(Env& env, const std::string& data_file_name,
                                              SaveUi& ui);

}  // namespace vardek

#endif  // VARDEK_CORE_SESSION_LOG_H_
