/*
 * Writes and reads the history's text record of which version was made from which, and answers
 * merge questions from it. AppendLineage turns one entry into a line ending in its own checksum.
 * Lineage::Read parses such lines from each machine's file and feeds them through Add into one
 * graph in memory, which MergeBase walks by way of Ancestors. The free functions at the end join
 * that graph with a listing of the history folder to find files by version. A Lineage is a
 * snapshot: lines appended later show only after another Read.
 */
#include "core/lineage.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <cstdio>
#include <deque>
#include <memory>

#include "core/coding.h"
#include "core/env.h"
#include "core/history.h"

namespace vardek {
namespace {

// Stands for an empty field, so that a line still splits into exactly five parts before its
// checksum.
constexpr char kNone[] = "-";

struct KindName {
  SaveKind kind;
  const char* text;
};
// Used in both directions, by KindText and ParseKind. A kind without a row here would be written
// as "save" and so read back as another kind.
constexpr KindName kKinds[] = {
    {SaveKind::kSave, "save"},       {SaveKind::kMerge, "merge"},
    {SaveKind::kReplay, "replay"},   {SaveKind::kImport, "import"},
    {SaveKind::kRestore, "restore"}, {SaveKind::kRescue, "rescue"},
    {SaveKind::kKept, "kept"},
};

// The match is exact. An unknown word leaves *kind alone and makes ParseEntry drop the whole line.
bool ParseKind(const std::string& text, SaveKind* kind) {
  for (const KindName& k : kKinds) {
    if (text == k.text) {
      *kind = k.kind;
      return true;
    }
  }
  return false;
}

std::string Crc(const std::string& text) {
  // Eight hex digits and the closing NUL. The zero padding matters because ParseEntry compares the
  // checksum as text: 0x1f is "0000001f".
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(Crc32(text)));
  return hex;
}

// Empty parts are kept: "a,,b" gives three parts, and "x\n" split at the line feed gives "x" and
// "". Text without the separator comes back as one part.
std::vector<std::string> Split(const std::string& s, char by) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(by, from);
    parts.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

// The checksum covers the text up to, but not including, the space before it; ParseEntry cuts at
// the same place.
std::string EntryLine(const LineageEntry& e) {
  std::string parents;
  for (const VersionId& p : e.parents) {
    if (!parents.empty()) parents += ',';
    parents += VersionText(p);
  }
  std::string text = VersionText(e.version) + " " + KindText(e.kind) + " " +
                     (e.time.empty() ? kNone : e.time) + " " + (e.file.empty() ? kNone : e.file) +
                     " " + (parents.empty() ? kNone : parents);
  return text + " " + Crc(text) + "\n";
}

// On false, *e may already be partly filled, so Read takes a fresh entry for each line.
bool ParseEntry(const std::string& line, LineageEntry* e) {
  // The checksum holds no space, so the last space is where it begins. An empty line has none and
  // is refused here, as is the empty part Split gives after a file's last line feed.
  const size_t last = line.rfind(' ');
  if (last == std::string::npos || line.substr(last + 1) != Crc(line.substr(0, last))) {
    return false;
  }
  const std::vector<std::string> f = Split(line.substr(0, last), ' ');
  if (f.size() != 5 || !ParseVersionId(f[0], &e->version) || !ParseKind(f[1], &e->kind)) {
    return false;
  }
  e->time = f[2] == kNone ? "" : f[2];
  e->file = f[3] == kNone ? "" : f[3];
  e->parents.clear();
  if (f[4] != kNone) {
    for (const std::string& p : Split(f[4], ',')) {
      VersionId id;
      if (!ParseVersionId(p, &id)) return false;
      e->parents.push_back(id);
    }
  }
  return true;
}

}  // namespace

const char* KindText(SaveKind kind) {
  for (const KindName& k : kKinds) {
    if (k.kind == kind) return k.text;
  }
  return "save";
}

std::string LineageFile(Env& env, const std::string& data_file) {
  return LineagePath(data_file, MachineTag(env));
}

std::string SaveFile(Env& env, const std::string& data_file, const VersionId& version) {
  return SaveFilePath(data_file, MachineTag(env), version);
}

std::vector<SavedVersion> ListSaves(Env& env, const std::string& data_file) {
  std::vector<SavedVersion> saves;
  const std::string base = BaseName(data_file);
  for (const std::string& path :
       FilesOfType(env, HistoryDir(data_file), base, FileType::kSaveFile)) {
    ParsedName p = ParseFileName(base, BaseName(path));
    saves.push_back({path, std::move(p.machine), p.version});
  }
  return saves;
}

Status JournalVersion(Env& env, const std::string& data_file, VersionId* version) {
  FileInfo data;
  // Volume and index both zero count as no identity; without this test, two files lacking one
  // could pass for the same file.
  if (env.Identify(data_file, &data).ok() && (data.volume != 0 || data.file_index != 0)) {
    for (const SavedVersion& save : ListSaves(env, data_file)) {
      FileInfo info;
      if (env.Identify(save.path, &info).ok() && info.volume == data.volume &&
          info.file_index == data.file_index && info.size == data.size) {
        *version = save.version;
        return Status::OK();
      }
    }
  }
  return VersionOfFile(env, data_file, version);
}

Status AppendLineage(Env& env, const std::string& data_file, const LineageEntry& entry,
                     bool create) {
  Status s = create ? env.CreateDir(HistoryDir(data_file)) : Status::OK();
  if (!s.ok()) return s;
  const std::string path = LineageFile(env, data_file);
  std::string line = EntryLine(entry);
  {
    // After a torn last line (a kill while it was written) a new line first.
    std::unique_ptr<File> before;
    uint64_t size = 0;
    // Starts as a line feed, so a missing, empty or unreadable file leaves the new line as it is.
    char last = '\n';
    size_t got = 0;
    if (env.Open(path, OpenMode::kRead, &before).ok() && before->Size(&size).ok() && size > 0 &&
        before->Seek(size - 1).ok() && before->Read(&last, 1, &got).ok() && got == 1 &&
        last != '\n') {
      // Joined to the torn text, the new entry would fail its checksum along with it and be lost.
      line = "\n" + line;
    }
  }
  std::unique_ptr<File> file;
  s = env.Open(path, OpenMode::kAppendCreate, &file);
  if (!s.ok()) return s;
  s = WriteAll(*file, line);
  if (s.ok()) s = file->Sync();
  // Closed even after a failed write or sync, whose failure is then the one reported.
  const Status closed = file->Close();
  return s.ok() ? closed : s.NamingFile(path);
}

Lineage Lineage::Read(Env& env, const std::string& data_file) {
  Lineage lineage;
  const std::string base = BaseName(data_file);
  for (const std::string& path :
       FilesOfType(env, HistoryDir(data_file), base, FileType::kLineage)) {
    const std::string machine = ParseFileName(base, BaseName(path)).machine;
    std::string content;
    if (!ReadWholeFile(env, path, &content).ok()) continue;
    for (const std::string& line : Split(content, '\n')) {
      LineageEntry e;
      if (!ParseEntry(line, &e)) continue;
      // The machine is not in the line itself; it comes from the file's name, and Add keys the
      // newest save by it.
      e.machine = machine;
      lineage.Add(e);
    }
  }
  return lineage;
}

void Lineage::Add(const LineageEntry& e) {
  // A kept entry only tells where content lies. It must not make the version count as saved, nor
  // move its machine's newest save.
  if (e.kind == SaveKind::kKept) {
    if (!e.file.empty()) kept_[e.version].push_back(e.file);
    return;
  }
  made_.insert(e.version);
  std::set<VersionId>& parents = parents_[e.version];
  for (const VersionId& p : e.parents) {
    // A save that changed nothing can name its own version as parent. Such a loop would put the
    // version below itself in MergeBase and rule it out as a base.
    if (p != e.version) parents.insert(p);
  }
  auto& newest = newest_[e.machine];
  // Times compare as text. On equal times the entry added later wins, which within one file is the
  // later line.
  if (e.time >= newest.first) newest = {e.time, e.version};
}

// A breadth-first walk up the parents. Versions can be made from each other, so only a version not
// seen before is queued; otherwise the walk would not end. An id without an entry is still part of
// the result.
std::set<VersionId> Lineage::Ancestors(const std::vector<VersionId>& ids) const {
  std::set<VersionId> seen(ids.begin(), ids.end());
  std::deque<VersionId> todo(ids.begin(), ids.end());
  while (!todo.empty()) {
    const auto at = parents_.find(todo.front());
    todo.pop_front();
    if (at == parents_.end()) continue;
    for (const VersionId& p : at->second) {
      if (seen.insert(p).second) todo.push_back(p);
    }
  }
  return seen;
}

Lineage::Base Lineage::MergeBase(const std::vector<VersionId>& journal,
                                 const std::vector<VersionId>& other) const {
  Base base;
  const std::set<VersionId> mine = Ancestors(journal);
  // all_of is true for an empty list, so without the first test a side of unknown origin would
  // pass as held.
  if (!other.empty() && std::all_of(other.begin(), other.end(), [&](const VersionId& v) {
        return mine.count(v) > 0;
      })) {
    base.outcome = Base::Outcome::kHeld;
    base.version = other.front();
    return base;
  }
  const std::set<VersionId> theirs = Ancestors(other);
  std::set<VersionId> common;
  std::set_intersection(mine.begin(), mine.end(), theirs.begin(), theirs.end(),
                        std::inserter(common, common.end()));
  // The common versions are closed under "made from", so the lowest are those
  // no other common version was made from. Versions made from each other both
  // ways (a restore, an edit undone) all have such a child and drop out.
  std::set<VersionId> below;
  // With B made from A, and both sides made from B, the common versions are A and B. A is a parent
  // of B and goes into `below`, which leaves B as the base.
  for (const VersionId& c : common) {
    const auto at = parents_.find(c);
    if (at == parents_.end()) continue;
    for (const VersionId& p : at->second) {
      if (common.count(p) > 0) below.insert(p);
    }
  }
  std::vector<VersionId> lowest;
  for (const VersionId& c : common) {
    if (below.count(c) == 0) lowest.push_back(c);
  }
  if (lowest.empty()) {
    // Common versions exist, but each is a parent of another. The version given is merely the
    // first in set order, and `lowest` stays empty to show it.
    if (!common.empty()) {
      base.outcome = Base::Outcome::kSeveral;
      base.version = *common.begin();
    }
    return base;
  }
  // Taken before `lowest` is moved from below.
  base.version = lowest.front();
  base.outcome = lowest.size() == 1 ? Base::Outcome::kFound : Base::Outcome::kSeveral;
  base.lowest = std::move(lowest);
  return base;
}

std::vector<std::string> Lineage::KeptFiles(const VersionId& id) const {
  const auto at = kept_.find(id);
  return at == kept_.end() ? std::vector<std::string>{} : at->second;
}

std::map<std::string, VersionId> Lineage::NewestSaves() const {
  std::map<std::string, VersionId> newest;
  for (const auto& [machine, save] : newest_) newest[machine] = save.second;
  return newest;
}

std::vector<std::string> VersionFilesOf(Env& env, const std::string& data_file,
                                        const Lineage& lineage, const std::set<VersionId>& ids) {
  std::set<std::string> kept;
  for (const VersionId& id : ids) {
    for (const std::string& f : lineage.KeptFiles(id)) kept.insert(f);
  }
  std::vector<std::string> paths;
  std::vector<HistoryVersion> versions;
  ListHistory(env, data_file, &versions);
  for (const HistoryVersion& v : versions) {
    // Kept entries name the plain file, so ".gz" is stripped before comparing: an entry stays good
    // after its file is compressed.
    const std::string plain = BaseName(PlainVersionPath(v.path));
    VersionId in_header;
    // A header is opened only for a compressed file that no kept entry already matched.
    if (kept.count(plain) > 0 ||
        (v.compressed && CompressedVersionId(env, v.path, &in_header) && ids.count(in_header) > 0)) {
      paths.push_back(v.path);
    }
  }
  return paths;
}

std::set<VersionId> VersionsMergesNeed(Env& env, const std::string& data_file,
                                       const Lineage& lineage, const VersionId& journal) {
  std::set<VersionId> needed;
  const auto need = [&](const VersionId& side) {
    const Lineage::Base base = lineage.MergeBase({journal}, {side});
    // The side is needed in each outcome: when it is held, base.version is the side itself and the
    // next line adds it. When nothing shared is known, base.version is unset and must stay out.
    if (base.outcome != Lineage::Base::Outcome::kHeld) needed.insert(side);
    if (base.outcome != Lineage::Base::Outcome::kUnknown) needed.insert(base.version);
  };
  for (const SavedVersion& s : ListSaves(env, data_file)) need(s.version);
  for (const auto& [machine, version] : lineage.NewestSaves()) need(version);
  return needed;
}

std::vector<std::string> VersionContentCandidates(Env& env, const std::string& data_file,
                                                  const Lineage& lineage, const VersionId& id) {
  // Plain history versions first, then save files (plain too, but their
  // machine removes them once a later save holds them: a name told to the
  // user had better stay), compressed versions last (inflated as read).
  std::vector<std::string> candidates, compressed;
  for (std::string& v : VersionFilesOf(env, data_file, lineage, {id})) {
    (IsCompressedVersionPath(v) ? compressed : candidates).push_back(std::move(v));
  }
  for (const SavedVersion& s : ListSaves(env, data_file)) {
    if (s.version == id) candidates.push_back(s.path);
  }
  candidates.insert(candidates.end(), compressed.begin(), compressed.end());
  return candidates;
}

Status FindVersionContent(Env& env, const std::string& data_file, const Lineage& lineage,
                          const VersionId& id, std::string* path, std::string* damaged) {
  path->clear();
  // The result when there is no candidate at all; each candidate passed over replaces it with its
  // own failure.
  Status s = Status::Error(Status::Op::kStat, syserr::kFileNotFound, HistoryDir(data_file));
  for (const std::string& c : VersionContentCandidates(env, data_file, lineage, id)) {
    VersionId read;
    const Status r = VersionOfFile(env, c, &read);
    if (r.ok() && read == id) {
      *path = c;
      return Status::OK();
    }
    // Keeps the first file passed over, while `s` keeps the last failure. A string that is not
    // empty on entry is left alone.
    if (damaged != nullptr && damaged->empty()) *damaged = c;
    s = r.ok() ? Status::Error(Status::Op::kDamaged, 0, c) : r;
  }
  return s;
}

}  // namespace vardek
