// The journal's lineage: which versions each save was made from, so that a
// merge knows the last version both sides really share, as a commit graph
// tells a merge base, never by likeness.
//
// Every save (the exit save, a merge, a session log's replay, the tool's
// import, merge and restore) appends one entry to the lineage file of the
// machine that saves, in the history folder beside the versions (here for
// BASE.DAT):
//   BASE.DAT.history/BASE.DAT.lineage-<machine>
// <machine> is Env::MachineName made safe for a file name (MachineTag). One
// machine writes one file, always under the save lock, so a sync engine that
// carries the history folder to other sites never finds one file changed at
// two sites. An entry is one line of text:
//   <version> <kind> <time> <file> <parents> <crc>
// version and parents in VersionText's form (parents comma-separated, "-"
// for none), kind a word (KindText), time an Env::TimeStamp, file the name of
// the history version holding the version's content or "-", crc the CRC-32 of
// what precedes it in hex. A kill while one is written leaves a torn last line,
// which readers pass over; the next entry starts on a line of its own.
//
// Besides the versions each save replaced (core/history.h), the history holds
// each machine's newest save under a name that tells its version:
//   BASE.DAT.history/BASE.DAT.save-<machine>.<version>
// a hard link to the data file it became (a copy where links are refused).
// Should a sync engine drop that data file (a conflict it resolved by keeping
// another site's), the save still reaches every site this way, and the merge
// of unmerged saves (core/conflict_copies.h) brings it into the journal.
#ifndef VARDEK_CORE_LINEAGE_H_
#define VARDEK_CORE_LINEAGE_H_

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/filename.h"
#include "core/status.h"
#include "core/version_id.h"

namespace vardek {

class Env;


enum class SaveKind {
  kSave,     // the store's changes saved over the version it loaded
  kMerge,    // a merge of the store with the data file another copy saved
  kReplay,   // a session log's changes replayed and saved
  kImport,   // a table imported by the tool
  kRestore,  // a history version restored over the journal
  kRescue,   // records a save wrote to a rescue file instead of the journal
  kKept,     // no save: names the history file that holds `version`
};
const char* KindText(SaveKind kind);

struct LineageEntry {
  VersionId version;
  SaveKind kind = SaveKind::kSave;
  std::vector<VersionId> parents;
  std::string time;     // Env::TimeStamp
  std::string file;     // kKept: the history version's name (plain, without .gz)
  std::string machine;  // MachineTag of the file it was read from
};

// The lineage file of this machine for the resolved data file `data_file`.
std::string LineageFile(Env& env, const std::string& data_file);
// The save file of `version` by this machine.
std::string SaveFile(Env& env, const std::string& data_file, const VersionId& version);

// A save file of the history of `data_file`, by any machine.
struct SavedVersion {
  std::string path;
  std::string machine;
  VersionId version;
};
// Those in the history folder of the resolved `data_file`; none when it
// cannot be listed.
std::vector<SavedVersion> ListSaves(Env& env, const std::string& data_file);

// The version of the data file `data_file` (resolved) as it is now: the one
// in the name of a save file that is still the data file under another name
// (a hard link with its identity and size), else read from the file.
Status JournalVersion(Env& env, const std::string& data_file, VersionId* version);

// Appends `entry` to this machine's lineage file, flushed. Call under the save
// lock. Creates the history folder, unless `create` is false (then there is
// none where it is missing).
Status AppendLineage(Env& env, const std::string& data_file, const LineageEntry& entry,
                     bool create = true);

// The lineage of one journal as every machine's file tells it.
class Lineage {
 public:
  // Reads every lineage file of the resolved `data_file` (a missing history
  // is an empty lineage; a file that cannot be read is passed over, and torn
  // or damaged lines too).
  static Lineage Read(Env& env, const std::string& data_file);

  void Add(const LineageEntry& entry);

  // Whether any entry names `id` as a saved version (not merely as a parent).
  bool Knows(const VersionId& id) const { return made_.count(id) > 0; }
  // `ids` and every version they were made from, directly or not.
  std::set<VersionId> Ancestors(const std::vector<VersionId>& ids) const;

  struct Base {
    enum class Outcome {
      kFound,    // `version` is the last version both share
      kHeld,     // the other side is the journal or a version it was made from
      kUnknown,  // nothing recorded says what they share
      kSeveral,  // several different versions share that place (`version` one)
    };
    Outcome outcome = Outcome::kUnknown;
    VersionId version;
    // kSeveral: each of them (none where they were made from each other both
    // ways); kFound: `version` alone.
    std::vector<VersionId> lowest;
  };
  // The base of merging a side made from the versions `other` into one made
  // from `journal` (each side one version, or what a store was made from,
  // RecordStore::MadeFrom): of the versions both were made from, the one no
  // other of them was made from. kHeld when every one of `other` is one of
  // `journal`'s.
  Base MergeBase(const std::vector<VersionId>& journal, const std::vector<VersionId>& other) const;

  // History files (plain names, without .gz) that entries say hold `id`.
  std::vector<std::string> KeptFiles(const VersionId& id) const;
  // For each machine, the version its newest save entry made.
  std::map<std::string, VersionId> NewestSaves() const;

 private:
  std::map<VersionId, std::set<VersionId>> parents_;
  std::set<VersionId> made_;
  std::map<VersionId, std::vector<std::string>> kept_;
  // machine -> (time, version) of its newest save
  std::map<std::string, std::pair<std::string, VersionId>> newest_;
};

// The history versions (paths, plain or .gz) of the resolved `data_file`
// that hold one of `ids` as the lineage's kept entries or their compressed
// headers tell (nothing is read but headers).
std::vector<std::string> VersionFilesOf(Env& env, const std::string& data_file,
                                        const Lineage& lineage, const std::set<VersionId>& ids);

// What merges still need of the history of `data_file` whose journal is now
// `journal`: every save file's version not yet in the journal and the base it
// will be merged from, and for each machine the base its newest save shares
// with the journal (the base that machine's next save will be merged from,
// however long it stays away). PruneHistory keeps their versions.
std::set<VersionId> VersionsMergesNeed(Env& env, const std::string& data_file,
                                       const Lineage& lineage, const VersionId& journal);

// The files said to hold the content of `id` among the history of the
// resolved `data_file`, best first, unchecked: the plain versions
// VersionFilesOf gives, save files of it, then the compressed versions.
std::vector<std::string> VersionContentCandidates(Env& env, const std::string& data_file,
                                                  const Lineage& lineage, const VersionId& id);

// The file that holds the content of `id` among the history of the resolved
// `data_file`: a version the lineage names, a compressed version whose header
// names it, or a save file of it (VersionContentCandidates, in turn). The
// content is checked: a file that does not read as exactly that version is
// passed over. Op::kStat, kFileNotFound when none is there; else the
// failure of the last one tried: Op::kDamaged when it holds other records
// or is a damaged compressed version, or the failure of reading it; *damaged,
// when given, names the first one passed over.
Status FindVersionContent(Env& env, const std::string& data_file, const Lineage& lineage,
                          const VersionId& id, std::string* path, std::string* damaged = nullptr);

}  // namespace vardek

#endif  // VARDEK_CORE_LINEAGE_H_
