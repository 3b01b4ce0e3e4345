#include "core/merge_base.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>

#include "core/env.h"
#include "core/history.h"
#include "core/journal_reader.h"
#include "core/record_store.h"

namespace vardek {
namespace {

struct Candidate {
  uint64_t bound;  // the difference is at least that of the record counts
  std::string path;
};

}  // namespace

Status HashJournalFile(Env& env, const std::string& path, RecordHashes* hashes) {
  hashes->clear();
  JournalReader reader;
  Status s = reader.Open(env, path);
  if (!s.ok()) return s;
  hashes->reserve(static_cast<size_t>(reader.RecordCount()));
  s = ForEachRecord(reader, [&](uint32_t, const RepairRecord& r) { hashes->push_back(RecordHash(r)); });
  std::sort(hashes->begin(), hashes->end());
  return s;
}

RecordHashes HashRecords(const RepairRecord* records, size_t count) {
  RecordHashes hashes(count);
  for (size_t k = 0; k < count; ++k) hashes[k] = RecordHash(records[k]);
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

RecordHashes HashRecords(const RecordStore& store) {
  RecordHashes hashes(static_cast<size_t>(store.RecordCount()));
  for (int32_t i = 1; i <= store.RecordCount(); ++i) hashes[i - 1] = RecordHash(store.Record(i));
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

RecordHashes CommonHashes(const RecordHashes& a, const RecordHashes& b) {
  RecordHashes common;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
  return common;
}

HashComparison CompareHashes(const RecordHashes& a, const RecordHashes& b) {
  HashComparison c;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) {
      ++c.shared;
      ++i;
      ++j;
    } else if (a[i] < b[j]) {
      ++i;
      ++c.differing;
    } else {
      ++j;
      ++c.differing;
    }
  }
  c.differing += (a.size() - i) + (b.size() - j);
  return c;
}

Status FindMergeBase(Env& env, const std::string& data_file, const RecordHashes& other,
                     const MergeBaseQuery& query, MergeBase* result,
                     RecordHashes* base_hashes) {
  *result = MergeBase{};
  std::vector<HistoryVersion> versions;
  Status s = ListHistory(env, data_file, &versions);
  if (!s.ok()) return s;
  std::vector<std::string> paths;
  if (query.include_journal) paths.push_back(data_file);
  for (const HistoryVersion& v : versions) {
    if (query.replaced_by.empty() || v.time <= query.replaced_by) paths.push_back(v.path);
  }
  // Ranked by the distance from `target`, which is at least that of the
  // record counts: candidates are read in the order of that bound, and those
  // whose bound exceeds the best found are not read at all.
  const RecordHashes common =
      query.journal_hashes != nullptr ? CommonHashes(other, *query.journal_hashes) : RecordHashes{};
  const RecordHashes& target = query.journal_hashes != nullptr ? common : other;
  std::vector<Candidate> ordered;
  // The data file as the caller read it.
  const auto given = [&](const std::string& path) {
    return query.data_file_hashes != nullptr && path == data_file;
  };
  for (const std::string& path : paths) {
    uint64_t n = 0;
    if (given(path)) {
      n = query.data_file_hashes->size();
    } else {
      JournalReader reader;
      if (!reader.Open(env, path).ok()) continue;
      n = reader.RecordCount();
    }
    ordered.push_back({n > target.size() ? n - target.size() : target.size() - n, path});
  }
  // Stable: among equal bounds the journal first, then the newest version.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Candidate& x, const Candidate& y) { return x.bound < y.bound; });
  RecordHashes best, theirs;
  bool have_best = false;
  for (const Candidate& c : ordered) {
    if (have_best && c.bound > result->distance) break;
    if (given(c.path)) {
      theirs = *query.data_file_hashes;
    } else if (!HashJournalFile(env, c.path, &theirs).ok()) {
      continue;
    }
    if (query.journal_hashes != nullptr && theirs == other) continue;
    const uint64_t distance = CompareHashes(target, theirs).differing;
    if (!have_best || distance < result->distance) {
      have_best = true;
      const HashComparison cmp = CompareHashes(other, theirs);
      result->outcome = MergeBase::Outcome::kFound;
      result->path = c.path;
      result->shared = cmp.shared;
      result->differing = cmp.differing;
      result->distance = distance;
      best.swap(theirs);
    } else if (distance == result->distance && theirs != best) {
      // Equal contents are one version; different ones this close are a tie.
      result->outcome = MergeBase::Outcome::kTie;
    }
  }
  if (base_hashes != nullptr) base_hashes->swap(best);
  return Status::OK();
}

namespace {

struct Key {
  uint64_t hash;
  uint32_t index;
  bool operator<(const Key& o) const { return hash != o.hash ? hash < o.hash : index < o.index; }
};

Status KeepBoth(Env& env, const RecordStore& mine, const std::string& theirs_path,
                std::vector<RepairRecord>* result, MergeCounts* counts,
                FileStamp* theirs_stamp) {
  result->clear();
  JournalReader reader;
  Status s = reader.Open(env, theirs_path);
  if (!s.ok()) return s;
  *theirs_stamp = StampOf(theirs_path, reader.Original());
  result->reserve(static_cast<size_t>(reader.RecordCount()) + mine.RecordCount());
  s = ForEachRecord(reader, [&](uint32_t, const RepairRecord& r) { result->push_back(r); });
  if (!s.ok()) return s;
  const size_t n = result->size();
  std::vector<Key> keys(n);
  for (size_t k = 0; k < n; ++k) keys[k] = {RecordHash((*result)[k]), static_cast<uint32_t>(k)};
  std::sort(keys.begin(), keys.end());
  std::vector<uint8_t> used(n, 0);
  *counts = MergeCounts{};
  for (int32_t i = 1; i <= mine.RecordCount(); ++i) {
    const RepairRecord& r = mine.Record(i);
    const uint64_t h = RecordHash(r);
    bool held = false;
    for (auto g = std::lower_bound(keys.begin(), keys.end(), Key{h, 0});
         g != keys.end() && g->hash == h; ++g) {
      if (!used[g->index] && (*result)[g->index] == r) {
        used[g->index] = 1;
        held = true;
        break;
      }
    }
    if (!held) {
      result->push_back(r);
      ++counts->added;
    }
  }
  return Status::OK();
}

}  // namespace

Status MergeKeepingBoth(Env& env, const RecordStore& mine, const std::string& theirs_path,
                        std::vector<RepairRecord>* result, MergeCounts* counts,
                        FileStamp* theirs_stamp) {
  const Status s = CatchOutOfMemory(
      theirs_path, [&] { return KeepBoth(env, mine, theirs_path, result, counts, theirs_stamp); });
  if (s.op() == Status::Op::kOutOfMemory) {
    result->clear();
    result->shrink_to_fit();
  }
  return s;
}

}  // namespace vardek
