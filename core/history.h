// The journal's history: each exit save keeps the data file it replaces, byte
// for byte, as a version in one folder beside the file the data file resolves
// to. Here for BASE.DAT:
//   BASE.DAT.history/BASE.DAT.<YYYY-MM-DD_HH-MM-SS>[-<n>][.<machine>]
// named by the local date and time the version was replaced: it is the
// journal as it stood up to that moment; <machine> (MachineTag,
// core/lineage.h) is the machine that kept it, so that sites sharing one
// history through a sync engine never name two versions alike (versions kept
// before have none). A version is a hard link to the old
// file where the file system allows (no copy: it keeps the file's identity,
// so FindVersion finds it by a load stamp), otherwise a copy with the old
// file's last-write time.
//
// Compaction: every version but the newest is stored compacted. A version
// this machine kept becomes a delta (core/version_delta.h: what changed from
// the nearest newer version the bounds keep, DeltaVersionPath: its name with
// ".delta" added), a few records for a save's few changes; one another machine
// kept, or one kept before versions were named by machines, a gzip file of
// the same name with ".gz" added (CompressedVersionPath;
// core/compressed_journal.h), whose header keeps the size and version of the
// journal it holds and nothing of the site, so that every site compresses it
// to the same bytes. Every version, in any form, is read through
// JournalReader (core/journal_reader.h). The newest stays a plain file a user
// can copy by hand; a gzip one is unpacked by any gzip tool (the journal, byte
// for byte); any is restored with RestoreVersion. Compaction runs away from
// the exit save's wait (CompactHistory, HistoryCompactor; the program finishes
// it once its window is closed) and never leaves a version less than whole:
// the compacted file is written under its name + ".~copying[-n]", flushed,
// read back (a gzip one compared with the plain file, a delta through its own
// checks), renamed, and only then is the plain one removed.
//
// Bounds: the newest kKeepNewest versions and the newest version of each of
// the last kKeepDays days are kept, whichever keeps more; PruneHistory removes
// the rest and runs only after a successful save, but never the base of a
// delta it keeps (the compaction moves such a delta onto a kept base, and the
// next pruning removes the old one). Files of the folder that are not
// versions are never touched, nor is a version that is no plain file of the
// folder (a symbolic link, IsPlainFile): neither removed nor compressed. An
// empty journal is never kept as a version.
//
// To restore a version by hand while the program is closed, copy it over the
// data file; RestoreVersion does the same through the crash-safe save.
#ifndef VARDEK_CORE_HISTORY_H_
#define VARDEK_CORE_HISTORY_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/file_stamp.h"
#include "core/filename.h"
#include "core/status.h"
#include "core/version_id.h"

namespace vardek {

class Env;

inline constexpr int kKeepNewest = 20;
inline constexpr int kKeepDays = 30;

struct HistoryVersion {
  std::string path;  // folder and name: the plain file, or its .delta or .gz one
  std::string time;  // "YYYY-MM-DD HH:MM:SS", local time it was replaced
  int serial = 1;    // the -<n> of versions replaced within one second
  int64_t day = 0;   // its date as days since 1970-01-01
  std::string machine;      // MachineTag of the machine that kept it; "" for none
  bool compressed = false;  // stored compacted: gzip or delta
  bool delta = false;       // of those, a delta (core/version_delta.h)
  // The version's other stored forms: a compaction cut short, or one other
  // sites' compaction made (gzip) beside this machine's (delta). Removed with it.
  std::vector<std::string> other_forms;
};

// The file `data_file` finally names (symbolic links followed), or
// `data_file` itself when nothing is there: the history, the exit save's new
// file and its rescue files all stand beside this one.
std::string ResolveDataFile(Env& env, const std::string& data_file);

// Keeps the current content of the data file `data_file` (resolved), or of
// the file `source` when given (a save file of the history, core/lineage.h),
// as a new version named by env.TimeStamp(): a hard link, or where links are
// refused a copy (written under a temporary name and renamed, so a version is
// never a partial file). Creates the folder. *version gets the new version's
// path.
Status KeepVersion(Env& env, const std::string& data_file, std::string* version,
                   const std::string& source = {});

// Gives the file `from` the second name `to` (a new name): a hard link, or
// where links are refused a copy, written under a temporary name and renamed
// once whole.
Status LinkOrCopy(Env& env, const std::string& from, const std::string& to);

// The versions of `data_file` (links followed), newest first. A missing
// history folder is an empty history.
Status ListHistory(Env& env, const std::string& data_file, std::vector<HistoryVersion>* versions);

// Which of `newest_first` (as ListHistory gives them) the bounds keep, with
// `today` (days since 1970-01-01) as the last day.
std::vector<bool> VersionsToKeep(const std::vector<HistoryVersion>& newest_first, int64_t today);

// Removes the versions of `data_file` the bounds do not keep, today being
// env.TimeStamp()'s date, but for those `needed` names (paths of plain
// versions or their .gz forms: what merges still need, core/lineage.h), and
// the partial copies (*.~copying) that copies of the program killed while
// keeping a version left behind. Called only under the save lock
// (core/exit_save.h): every version is kept under it, so no running save is
// writing a partial copy then. Best effort: a file that cannot be removed
// stays until a later save.
void PruneHistory(Env& env, const std::string& data_file,
                  const std::vector<std::string>& needed = {});

// The version a compacted history version's header names (gzip or delta);
// false for a plain file, one that cannot be read, or one compressed before
// headers named it.
bool CompressedVersionId(Env& env, const std::string& path, VersionId* version);

// The version of `data_file` that is the file `stamp` describes: a hard link
// with the stamp's identity, size and time, or else a copy of its size and
// last-write time. Fails with syserr::kFileNotFound when there is none (the
// history was pruned, never kept, or the stamp knows no time).
Status FindVersion(Env& env, const std::string& data_file, const FileStamp& stamp,
                   std::string* version);


// What a compaction came to.
struct Compaction {
  enum class Outcome {
    kDone,       // every version but the newest is stored compacted
    kCancelled,  // stopped on request: what it began was undone, the rest stays
    kFailed,     // some versions stay as they were: `failure` tells the first why
  };
  Outcome outcome = Outcome::kDone;
  Status failure;
};

// Stores the versions of `data_file` (resolved) but the newest compacted, as
// the header says, and moves this machine's deltas whose base the bounds drop
// onto a base they keep; stops between two pieces of work once *cancel is set
// (nullptr: never). Leftovers of a compaction that was cut short are removed
// or finished. Best effort: a version that cannot be compacted stays as it was.
Compaction CompactHistory(Env& env, const std::string& data_file, const std::atomic<bool>* cancel);

// CompactHistory on a thread of its own. Env calls of the compaction then run
// beside the caller's: the Env must allow that (the platforms' do).
class HistoryCompactor {
 public:
  HistoryCompactor() = default;
  ~HistoryCompactor() { Stop(); }
  HistoryCompactor(const HistoryCompactor&) = delete;
  HistoryCompactor& operator=(const HistoryCompactor&) = delete;
  // Starts compacting the history of `data_file` (resolved here, so that a
  // later change of the current directory does not matter).
  void Start(Env& env, const std::string& data_file);
  // Waits until the compaction is done.
  void Wait();
  // Asks the compaction to stop at its next step and waits for that; what it
  // finished stays, what it began is undone. What the compaction came to
  // (kDone also when none was started).
  Compaction Stop();

 private:
  std::atomic<bool> cancel_{false};
  std::thread thread_;
  Compaction result_;
};

// Days since 1970-01-01 of the date in an Env::TimeStamp ("YYYYMMDD-HHMMSS");
// -1 when it is not one.
int64_t DayOfTimeStamp(const std::string& stamp);
// The same stamp as "YYYY-MM-DD HH:MM:SS" (HistoryVersion::time); "" when it
// is not one.
std::string TimeOfTimeStamp(const std::string& stamp);

}  // namespace vardek

#endif  // VARDEK_CORE_HISTORY_H_
