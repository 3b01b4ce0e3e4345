/*
 * Plays several machines that work on one journal through folders kept alike by a file
 * synchroniser. Work loads a journal through a machine's Env, applies the changes and saves it;
 * Sync then carries files between a site's folder and the hub, comparing both with the state they
 * last had in common. After works out the names a journal should hold and Names reads those it
 * does hold, both sorted so that they can be compared directly. A site must be added before it is
 * synced.
 */
#include "core/testing/sites.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>

#include "core/env.h"
#include "core/exit_save.h"
#include "core/record.h"
#include "core/record_store.h"

namespace vardek::testing {
namespace {

// Record numbers start at 1, so 0 can mean not found. With duplicate names the first record is
// returned.
int32_t Find(const RecordStore& store, const std::string& name) {
  for (int32_t i = 1; i <= store.RecordCount(); ++i) {
    if (FieldText(store.Record(i), Field::kDevice) == name) return i;
  }
  return 0;
}

constexpr char kJournal[] = "BASE.DAT";
constexpr char kHistory[] = "BASE.DAT.history";

bool Ignored(const std::string& name) { return name.find(".~") != std::string::npos; }

// Absence is a value of its own here, so comparing two results also tells a removed file from a
// changed one, and absent equals absent.
std::optional<uint64_t> Get(const std::map<std::string, uint64_t>& files, const std::string& name) {
  const auto at = files.find(name);
  if (at == files.end()) return std::nullopt;
  return at->second;
}

}  // namespace

// Edits come first, then deletes, then adds, so a delete may name a record that an edit has just
// renamed. Stops at the first step that fails, with the earlier steps left in the store.
bool Apply(const Changes& changes, RecordStore& store) {
  for (const auto& [from, to] : changes.edits) {
    const int32_t i = Find(store, from);
    if (i == 0) return false;
    store.ReplaceRecord(i, NamedRecord(to));
  }
  for (const std::string& name : changes.deletes) {
    const int32_t i = Find(store, name);
    if (i == 0) return false;
    store.DeleteRecord(i);
  }
  for (const std::string& name : changes.adds) {
    if (!store.AppendRecord().ok()) return false;
    store.ReplaceRecord(store.RecordCount(), NamedRecord(name));
  }
  return true;
}

// Keeps the order of Apply: from a and b, editing a to c and adding a gives a, b, c. Each drop
// removes one occurrence, so duplicates survive; a name that is missing is passed over here, where
// Apply would fail.
std::vector<std::string> After(std::vector<std::string> names, const Changes& changes) {
  const auto drop = [&names](const std::string& name) {
    const auto at = std::find(names.begin(), names.end(), name);
    if (at != names.end()) names.erase(at);
  };
  for (const auto& [from, to] : changes.edits) {
    drop(from);
    names.push_back(to);
  }
  for (const std::string& name : changes.deletes) drop(name);
  for (const std::string& name : changes.adds) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Names(const std::string& path) {
  RecordStore store;
  // A failed load becomes a one-entry list, so it shows up in a comparison of names.
  if (!store.LoadFile(*Env::Default(), path).ok()) return {"unreadable"};
  std::vector<std::string> names;
  for (int32_t i = 1; i <= store.RecordCount(); ++i) {
    names.push_back(FieldText(store.Record(i), Field::kDevice));
  }
  std::sort(names.begin(), names.end());
  return names;
}

Status Work(Env& env, const std::string& path, const Changes& changes, SaveUi* ui) {
  RecordStore store;
  if (FileExists(path)) {
    Status s = store.LoadFile(env, path);
    if (!s.ok()) return s;
  } else {
    store.SetDataFileName(path);
  }
  // Nothing is saved when a change cannot be applied; the caller sees a read error with code 0.
  if (!Apply(changes, store)) return Status::Error(Status::Op::kRead, 0, path);
  UnattendedSaveUi quiet;
  return SaveRecords(env, store, ui != nullptr ? *ui : quiet);
}

FaultEnv& Machines::operator[](const std::string& name) {
  std::unique_ptr<FaultEnv>& env = envs_[name];
  if (env == nullptr) {
    env = std::make_unique<FaultEnv>(Env::Default());
    env->SetMachineName(name);
    env->SkipFlushes();
    char time[32];
    // The lookup above has already added the new entry, so the first machine gets k = 0 and the
    // time 10:00. Each later one starts a minute on: k = 61 gives 11:01.
    const int k = static_cast<int>(envs_.size()) - 1;
    std::snprintf(time, sizeof time, "20261222-%02d%02d00", 10 + k / 60, k % 60);
    env->SetTimeStamp(time);
  }
  return *env;
}

std::string SyncSim::AddSite(const std::string& device) {
  Site& site = sites_[device];
  site.dir = std::make_unique<TempDir>("vardek-site-" + device + "-");
  // The hub's state becomes the last common one and is copied whole, so a Sync right after this
  // finds nothing changed.
  site.last = Read(hub_);
  for (const auto& [name, hash] : site.last) Copy(hub_, site.dir->path(), name);
  return site.dir->path();
}

const std::string& SyncSim::Folder(const std::string& device) const {
  return sites_.at(device).dir->path();
}

uint64_t SyncSim::Hash(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  const Seen seen{static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_ino),
                  static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, 0};
  Seen& cached = seen_[path];
  // The bytes are read again only when size, inode or modification time differs. A path seen for
  // the first time has a fresh entry with hash 0, which forces the read.
  if (cached.size == seen.size && cached.inode == seen.inode && cached.mtime == seen.mtime &&
      cached.hash != 0) {
    return cached.hash;
  }
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (const char c : ReadWholeFile(path)) {
    // The cast keeps a negative char from setting the high bits of the hash by sign extension.
    hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
  }
  cached = seen;
  cached.hash = hash | 1;  // never 0: 0 is "not hashed"
  return cached.hash;
}

SyncSim::Files SyncSim::Read(const std::string& folder) {
  Files files;
  for (const std::string& dir : {std::string(), std::string(kHistory)}) {
    const std::string path = dir.empty() ? folder : folder + "/" + dir;
    if (!FileExists(path)) continue;
    for (const std::string& name : ListDir(path)) {
      const std::string rel = dir.empty() ? name : dir + "/" + name;
      // Only the folder and its history folder are listed, one level each; the history folder
      // itself is skipped here as a directory.
      if (Ignored(name) || std::filesystem::is_directory(NativePath(folder + "/" + rel))) continue;
      files[rel] = Hash(folder + "/" + rel);
    }
  }
  return files;
}

void SyncSim::Put(const std::string& folder, const std::string& name, const std::string& bytes) {
  const std::string path = folder + "/" + name;
  // rename makes no folders, so the history folder must exist before a file can be moved into it.
  std::filesystem::create_directories(NativePath(folder + "/" + kHistory));
  // Beside the folder, not in it: the program never sees a half file.
  const std::string temp = folder + ".sync-incoming";
  WriteWholeFile(temp, bytes);
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    throw std::runtime_error("cannot rename into " + path);
  }
}

void SyncSim::Copy(const std::string& from, const std::string& to, const std::string& name,
                   const std::string& as) {
  Put(to, as.empty() ? name : as, ReadWholeFile(from + "/" + name));
}

void SyncSim::Remove(const std::string& folder, const std::string& name) {
  std::filesystem::remove(NativePath(folder + "/" + name));
}

std::string SyncSim::ConflictName(const std::string& device) {
  // One counter serves all devices, so names do not repeat within the hour: n = 75 ends the time
  // in 0115, one minute and fifteen seconds.
  const int n = ++conflicts_;
  char time[32];
  std::snprintf(time, sizeof time, "20261222-10%02d%02d", n / 60, n % 60);
  return std::string("BASE.sync-conflict-") + time + "-" + device + ".DAT";
}

void SyncSim::Sync(const std::string& device, Journal both_changed) {
  Site& site = sites_.at(device);
  const std::string& there = site.dir->path();
  // Both listings are taken before anything is copied, so conflict copies made in the loop are not
  // themselves compared in this pass.
  const Files hub = Read(hub_), own = Read(there);
  std::set<std::string> names;
  // The cast is needed because site is not const, and a braced list needs one type for all its
  // pointers.
  for (const Files* f : {&hub, &own, static_cast<const Files*>(&site.last)}) {
    for (const auto& [name, hash] : *f) names.insert(name);
  }
  for (const std::string& name : names) {
    const auto h = Get(hub, name), s = Get(own, name), o = Get(site.last, name);
    if (h == s) continue;
    // Changed at one side only: that side's state (content or absence) wins.
    const auto take = [&](const std::string& from, const std::string& to, bool present) {
      if (present) {
        Copy(from, to, name);
      } else {
        Remove(to, name);
      }
    };
    // The site still has the last common state, so the hub's wins; if the hub no longer has the
    // file, it is removed at the site.
    if (s == o) {
      take(hub_, there, h.has_value());
      continue;
    }
    if (h == o) {
      take(there, hub_, s.has_value());
      continue;
    }
    // Changed at both. A removal loses against a change.
    if (!h || !s) {
      // Equal states were passed over above, so exactly one of the two is present and one of these
      // lines runs.
      if (h) take(hub_, there, true);
      if (s) take(there, hub_, true);
      continue;
    }
    if (name != kJournal) {
      clashes_.push_back(device + ": " + name);
      continue;
    }
    switch (both_changed) {
      case Journal::kHubWins: {
        // The site's version must be saved under the conflict name before the last copy overwrites
        // it. Both sides get that copy, so they end alike.
        const std::string copy = ConflictName(device);
        Copy(there, hub_, name, copy);
        Copy(there, there, name, copy);
        Copy(hub_, there, name);
        break;
      }
      case Journal::kSiteWins: {
        const std::string copy = ConflictName("HUB");
        Copy(hub_, hub_, name, copy);
        Copy(hub_, there, name, copy);
        Copy(there, hub_, name);
        break;
      }
      case Journal::kHubKeeps:
        // The site's version is replaced without a conflict copy.
        Copy(hub_, there, name);
        break;
    }
  }
  // Both sides alike but for clashes: the last common state is the hub's.
  site.last = Read(hub_);
}

}  // namespace vardek::testing
