#include "core/merge_guard.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "core/env.h"
#include "core/history.h"
#include "core/journal_reader.h"
#include "core/lineage.h"
#include "core/merge_base.h"
#include "core/record_store.h"

namespace vardek {
namespace {

// The journal's first records, which a version of it shares a record with
// (both sorted the same way): read before the whole file is hashed.
constexpr size_t kProbeRecords = 256;
constexpr size_t kReadRecords = 1024;

// Reads the journal file `path` front to back, each record's hash to `visit`,
// until `visit` returns false or `max` records were read; *any when there was
// a record.
Status EachHash(Env& env, const std::string& path, uint64_t max,
                const std::function<bool(uint64_t)>& visit, bool* any) {
  JournalReader reader;
  Status s = reader.Open(env, path);
  if (!s.ok()) return s;
  std::vector<RepairRecord> block;
  for (uint64_t read = 0; read < max;) {
    s = reader.Next(static_cast<size_t>(std::min<uint64_t>(kReadRecords, max - read)), &block);
    if (!s.ok() || block.empty()) break;
    *any = true;
    read += block.size();
    for (const RepairRecord& r : block) {
      if (!visit(RecordHash(r))) {
        reader.Close();
        return Status::OK();
      }
    }
  }
  const Status closed = reader.Close();
  return s.ok() ? closed : s;
}

// A record check finds unsound, by its hash; each hash once, with the first
// record that has it.
struct Unsound {
  uint64_t hash;
  uint64_t number;
  bool held = false;
  bool operator<(const Unsound& o) const {
    return hash != o.hash ? hash < o.hash : number < o.number;
  }
};

std::vector<Unsound> UnsoundRecords(const RecordStore& store) {
  std::vector<Unsound> found;
  for (int32_t i = 1; i <= store.RecordCount(); ++i) {
    const RepairRecord& r = store.Record(i);
    if (!IsSoundRecord(r)) found.push_back({RecordHash(r), static_cast<uint64_t>(i)});
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end(),
                          [](const Unsound& a, const Unsound& b) { return a.hash == b.hash; }),
              found.end());
  return found;
}

// Whether the first records of the journal share one with the file; false
// also when they do not tell (the file's records are then all hashed).
bool ProbeShares(Env& env, const std::string& journal, const RecordStore& store, bool* any) {
  RecordHashes first;
  const Status s = EachHash(
      env, journal, kProbeRecords,
      [&](uint64_t h) {
        first.push_back(h);
        return true;
      },
      any);
  if (!s.ok() || first.empty()) return false;
  std::sort(first.begin(), first.end());
  for (int32_t i = 1; i <= store.RecordCount(); ++i) {
    if (std::binary_search(first.begin(), first.end(), RecordHash(store.Record(i)))) return true;
  }
  return false;
}

// Whether the lineage knows a version both the journal and `file` (loaded:
// MadeFrom its own version) were made from: then it is a journal of this
// one, whatever records either holds now (two sites that began with no
// journal share only the empty one).
bool SharesALineage(Env& env, const std::string& journal, const RecordStore& file) {
  if (file.MadeFrom().empty()) return false;
  const std::string target = ResolveDataFile(env, journal);
  VersionId current;
  if (!JournalVersion(env, target, &current).ok()) return false;
  const Lineage::Base::Outcome found =
      Lineage::Read(env, target).MergeBase({current}, file.MadeFrom()).outcome;
  return found == Lineage::Base::Outcome::kFound || found == Lineage::Base::Outcome::kHeld;
}

}  // namespace

Status LoadMergeFile(Env& env, const std::string& journal, const std::string& file,
                     const std::string& given_base, bool as_changes, RecordStore* store,
                     FileCheck* check) {
  *check = FileCheck{};
  {
    JournalReader reader;
    Status s = reader.Open(env, file);
    if (!s.ok()) return s;
    check->records = reader.RecordCount();
    check->trailing = reader.TrailingBytes();
    reader.Close();
  }
  if (check->records == 0 && check->trailing == 0) {
    check->fault = FileFault::kEmpty;
    return Status::OK();
  }
  if (check->trailing > 0) {
    check->fault = FileFault::kPartialRecord;
    return Status::OK();
  }
  Status s = store->LoadFile(env, file);
  if (!s.ok()) return s;

  // An unsound record is excused only where the journal itself holds it: a
  // history version is not read for that, so that bytes which are no records
  // at all are told at once.
  std::vector<Unsound> unsound = UnsoundRecords(*store);
  size_t unheld = unsound.size();
  bool common = as_changes;
  bool any = false;  // a candidate holds a record
  if (!common && unsound.empty()) common = ProbeShares(env, journal, *store, &any);
  RecordHashes file_hashes;
  if (!common) file_hashes = HashRecords(*store);
  const auto answer = [&](uint64_t h) {
    if (!common) common = std::binary_search(file_hashes.begin(), file_hashes.end(), h);
    if (unheld > 0) {
      const auto at = std::lower_bound(unsound.begin(), unsound.end(), Unsound{h, 0});
      if (at != unsound.end() && at->hash == h && !at->held) {
        at->held = true;
        --unheld;
      }
    }
    return !common || unheld > 0;
  };
  if (!common || unheld > 0) {
    s = EachHash(env, journal, UINT64_MAX, answer, &any);
    if (!s.ok()) return s;
  }
  if (unheld > 0) {
    check->fault = FileFault::kUnsoundRecord;
    check->record = UINT64_MAX;
    for (const Unsound& u : unsound) {
      if (!u.held) check->record = std::min(check->record, u.number);
    }
    return Status::OK();
  }
  if (common || (!as_changes && SharesALineage(env, journal, *store))) return Status::OK();
  std::vector<std::string> versions;
  if (!given_base.empty()) versions.push_back(given_base);
  std::vector<HistoryVersion> history;
  if (ListHistory(env, journal, &history).ok()) {
    for (const HistoryVersion& v : history) versions.push_back(v.path);
  }
  for (const std::string& version : versions) {
    // One that cannot be read tells nothing.
    EachHash(env, version, UINT64_MAX, answer, &any);
    if (common) return Status::OK();
  }
  if (any) check->fault = FileFault::kNothingInCommon;
  return Status::OK();
}

bool IsMassRemoval(int64_t removed, int64_t records) {
  return removed >= kMassRemoval.at_least && removed * 100 > records * kMassRemoval.percent;
}

}  // namespace vardek
