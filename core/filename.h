// Every name the program gives a file of a journal, made and parsed here and
// nowhere else. For the resolved data file BASE.DAT (core/exit_save.h):
//
// Beside it:
//   BASE.DAT.~saving-<n>                 the new file of a save
//   BASE.DAT.rescued-<YYYYMMDD-HHMMSS>[-<n>]   records a save could not put
//        into the data file (also in Env::RescueDirectories())
//   BASE.DAT.rescued-<YYYYMMDD-HHMMSS>[-<n>].changes   a session's changes
//        that could not be put into any journal (core/session_log.h)
//   BASE.DAT.rescued-<YYYYMMDD-HHMMSS>[-<n>].session   the bytes of a session
//        log with a header or entries that do not read, kept aside (never
//        applied)
//   BASE.DAT.recovered-<YYYYMMDD-HHMMSS>[-<n>] an interrupted save's new file
//   BASE.DAT.~lock                       the save lock
//   BASE.DAT.~merging                    the claim on merging conflict copies
//   BASE.DAT.~session-<machine>-<n>      a running session's log
//   BASE.sync-conflict-<YYYYMMDD>-<HHMMSS>[-<device>].DAT, BASE (conflicted
//        copy ...).DAT, BASE (SFConflict ...).DAT, BASE.DAT (SFConflict ...)
//                                        a sync engine's conflict copy
// In the history folder BASE.DAT.history/ (core/history.h, core/lineage.h):
//   BASE.DAT.<YYYY-MM-DD_HH-MM-SS>[-<n>][.<machine>][.gz|.delta]   a kept
//        version: plain, compressed (gzip) or a delta (core/version_delta.h)
//   <name>.~copying[-<n>]                a version or a copy being written
//   BASE.DAT.lineage-<machine>           a machine's lineage
//   BASE.DAT.save-<machine>.<version>    a machine's newest save
// Elsewhere:
//   <report>.~new-<n>                    a report being written (Temp.txt)
//   <file>.~gone-<process>-<n>           a held file being removed (Windows)
//   <table>.changes.txt                  the changes an import of a table makes
//
// <n> counts from 1 and is left out at 1 where it is in brackets.
// <machine> is MachineTag (core/lineage.h). Names match without regard to
// the case of ASCII letters, as on Windows. A name with ".~" in it is a
// temporary: no sync engine carries it, and no parser but its own kind's
// takes it.
#ifndef VARDEK_CORE_FILENAME_H_
#define VARDEK_CORE_FILENAME_H_

#include <string>
#include <vector>

#include "core/version_id.h"

namespace vardek {

class Env;

enum class FileType {
  kUnknown,
  kSaving,
  kRescued,
  kRescuedChanges,
  kRescuedSessionLog,
  kRecovered,
  kSaveLock,
  kMergeClaim,
  kSessionLog,
  kConflictCopy,
  kHistoryVersion,
  kCopying,
  kLineage,
  kSaveFile,
  kNewReport,
  kGone,
};

// What a name says, as far as its kind says anything.
struct ParsedName {
  FileType type = FileType::kUnknown;
  // kHistoryVersion: ".gz" at its end; kCopying: of a compressed version.
  bool compressed = false;
  // kHistoryVersion: ".delta" at its end; kCopying: of a delta.
  bool delta = false;
  // kSaving, kSessionLog, kNewReport: <n>; kHistoryVersion, kRescued,
  // kRescuedChanges, kRescuedSessionLog, kRecovered: <n>, 1 when left out.
  int number = 0;
  // kSessionLog, kLineage, kSaveFile, kHistoryVersion (may be empty).
  std::string machine;
  // kConflictCopy: YYYYMMDDHHMMSS; kHistoryVersion: YYYY-MM-DD_HH-MM-SS;
  // kRescued, kRescuedChanges, kRescuedSessionLog, kRecovered:
  // YYYYMMDD-HHMMSS.
  std::string time;
  // kSaveFile.
  VersionId version;
};

// `name` (no folder) as a file of the data file named `base` (no folder).
// kUnknown when it is none of the kinds above.
ParsedName ParseFileName(const std::string& base, const std::string& name);

// Env::MachineName as it stands in file names (<machine>): one tag for one
// name, letters and digits of ASCII kept, any other byte as _XX.
std::string MachineTag(Env& env);

// Whether `name` is a rescue file of changes of any journal: one is merged
// as changes whatever the journal it is merged into is called.
bool IsRescuedChangesName(const std::string& name);

// The makers. `data` is the resolved data file's path; `base` its name.
std::string HistoryDir(const std::string& data);
std::string SavingPath(const std::string& data, int n);
std::string SaveLockPath(const std::string& data);
std::string MergeClaimPath(const std::string& data);
std::string SessionLogPath(const std::string& data, const std::string& machine, int n);
// `stamp` is Env::TimeStamp's "YYYYMMDD-HHMMSS".
std::string RescuedName(const std::string& base, const std::string& stamp, int n);
std::string RescuedChangesName(const std::string& base, const std::string& stamp, int n);
std::string RescuedSessionLogName(const std::string& base, const std::string& stamp, int n);
std::string RecoveredName(const std::string& base, const std::string& stamp, int n);
// The time part of a version's name ("YYYY-MM-DD_HH-MM-SS") of an
// Env::TimeStamp ("YYYYMMDD-HHMMSS"); "" when `stamp` is none.
std::string VersionTimeOf(const std::string& stamp);
// In HistoryDir(data); `time` is "YYYY-MM-DD_HH-MM-SS".
std::string HistoryVersionPath(const std::string& data, const std::string& time, int n,
                               const std::string& machine);
std::string LineagePath(const std::string& data, const std::string& machine);
std::string SaveFilePath(const std::string& data, const std::string& machine,
                         const VersionId& version);
// A version's file compressed, or as a delta, and back; PlainVersionPath is
// `path` itself when it is neither.
std::string CompressedVersionPath(const std::string& path);
std::string DeltaVersionPath(const std::string& path);
std::string PlainVersionPath(const std::string& path);
bool IsCompressedVersionPath(const std::string& path);
bool IsDeltaVersionPath(const std::string& path);
std::string CopyingPath(const std::string& path, int n);
// A merge's base that no version file holds (a merge of several, or the
// empty journal), written for the merge in HistoryDir(data); a kCopying name.
std::string TemporaryBasePath(const std::string& data, int n);
std::string NewReportPath(const std::string& report, int n);
// The list of what importing the table `table_path` changes (the tool's).
std::string ChangeListPath(const std::string& table_path);
// The name a held file takes as it is removed: none of its own kind
// (core/lock_file.h) opens it, and it is gone once closed.
std::string GonePath(const std::string& path, uint64_t process, uint64_t n);

// The paths of `dir`'s files whose names parse as `type` for `base`, sorted
// by name; none when the folder cannot be listed.
std::vector<std::string> FilesOfType(Env& env, const std::string& dir, const std::string& base,
                                     FileType type);

}  // namespace vardek

#endif  // VARDEK_CORE_FILENAME_H_
