// Sites of one journal, for tests: the changes one run of the program makes
// and the journal they should give, machines each with its own name and
// clock, and a folder sync engine between the copies of the journal's folder
// that sites keep.
#ifndef VARDEK_CORE_TESTING_SITES_H_
#define VARDEK_CORE_TESTING_SITES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/status.h"
#include "core/testing/fault_env.h"
#include "core/testing/temp_dir.h"

namespace vardek {
class Env;
class RecordStore;
class SaveUi;
}  // namespace vardek

namespace vardek::testing {

// What one run does to a journal of NamedRecords (records named by their
// device text): edits (old name -> new name), deletions and additions.
struct Changes {
  std::vector<std::pair<std::string, std::string>> edits = {};
  std::vector<std::string> deletes = {};
  std::vector<std::string> adds = {};
};

// Applies `changes` to the store; false when a record to edit or delete is
// not there.
bool Apply(const Changes& changes, RecordStore& store);
// The model: the names of `names` (a multiset) after `changes`, sorted.
std::vector<std::string> After(std::vector<std::string> names, const Changes& changes);

// The device texts of the whole records of the journal file `path`, sorted
// (a multiset); {"unreadable"} when it cannot be read.
std::vector<std::string> Names(const std::string& path);

// One run of the program on the journal `path` (missing: created): load,
// `changes`, exit save through `ui` (a quiet one when null). The save's status.
Status Work(Env& env, const std::string& path, const Changes& changes, SaveUi* ui = nullptr);

// Machines that save one journal, each an Env (a FaultEnv on the real one)
// of its own name and clock: the k-th machine made (from 0) saves at
// 10:00:00 + k minutes on 2026-12-22 until its clock is set otherwise, so
// that versions two machines keep never share a name. Their flushes do not
// reach the disk (FaultEnv::SkipFlushes).
class Machines {
 public:
  FaultEnv& operator[](const std::string& name);

 private:
  std::map<std::string, std::unique_ptr<FaultEnv>> envs_;
};

// The sync engine: sites that each keep their own copy of one journal
// folder, brought alike with a hub folder file by file, as a sync engine does
// between two devices: a file changed (or removed) at one side since the two
// were last alike goes to the other; the journal changed at both goes, at
// both, to the winner's content, the loser's kept as a conflict copy
// (BASE.sync-conflict-<time>-<device>.DAT, times rising) or dropped. The
// folder's files and those of its history folder take part; names with ".~"
// (the guide's ignore line) stay at their site. A file written at the other
// side is a new file renamed into place (never a write into a file that may
// be another name of a history version), and it is a copy: hard links do not
// travel.
class SyncSim {
 public:
  // `hub`: an existing folder whose journal is BASE.DAT.
  explicit SyncSim(std::string hub) : hub_(std::move(hub)) {}

  // A site `device` (letters and digits) whose folder starts as a copy of the
  // hub as it is now; returns that folder.
  std::string AddSite(const std::string& device);
  const std::string& Folder(const std::string& device) const;

  // What becomes of a journal changed at both the hub and the site.
  enum class Journal {
    kHubWins,   // the site's journal becomes a conflict copy
    kSiteWins,  // the hub's journal becomes a conflict copy
    kHubKeeps,  // the site's journal is dropped, no conflict copy
  };
  // Brings the hub and the site alike.
  void Sync(const std::string& device, Journal both_changed = Journal::kHubWins);

  // Files other than the journal that changed at both sides to different
  // contents, as "<device>: <name>" (each side kept its own): a sync engine
  // would have made a conflict copy of a history file.
  const std::vector<std::string>& clashes() const { return clashes_; }

 private:
  using Files = std::map<std::string, uint64_t>;  // relative name -> hash of the bytes
  struct Site {
    std::unique_ptr<TempDir> dir;
    Files last;  // both sides as they were last alike
  };
  // A file's content hash, read again only when its size, identity or time changed.
  struct Seen {
    uint64_t size, inode;
    int64_t mtime;
    uint64_t hash;
  };
  uint64_t Hash(const std::string& path);
  Files Read(const std::string& folder);
  static void Put(const std::string& folder, const std::string& name, const std::string& bytes);
  // The file `name` of `from` written to `to` as `as` (default `name`).
  static void Copy(const std::string& from, const std::string& to, const std::string& name,
                   const std::string& as = {});
  static void Remove(const std::string& folder, const std::string& name);
  std::string ConflictName(const std::string& device);

  std::string hub_;
  std::map<std::string, Site> sites_;
  std::vector<std::string> clashes_;
  std::map<std::string, Seen> seen_;
  int conflicts_ = 0;
};

}  // namespace vardek::testing

#endif  // VARDEK_CORE_TESTING_SITES_H_
