#include "core/merge.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "core/env.h"
#include "core/record_store.h"

namespace vardek {
namespace {

// Records read per call: few calls, a small buffer.
constexpr size_t kReadRecords = 256;
constexpr uint32_t kUnpaired = UINT32_MAX;

struct Key {
  uint64_t hash;
  uint32_t index;
  bool operator<(const Key& o) const { return hash != o.hash ? hash < o.hash : index < o.index; }
};

// Opens `path` for reading, sets *count to its number of whole records (and
// *stamp, when asked, while it is open), then calls visit(index, record) for
// each, from index 0.
template <typename Visit>
Status ForEachRecord(Env& env, const std::string& path, FileStamp* stamp, uint64_t* count,
                     Visit visit) {
  std::unique_ptr<File> file;
  Status s = env.Open(path, OpenMode::kRead, &file);
  if (!s.ok()) return s;
  uint64_t length = 0;
  s = file->Size(&length);
  if (!s.ok()) return s;
  *count = RecordsInLength(length);
  if (*count >= kUnpaired) {
    return Status::Error(Status::Op::kOutOfMemory, syserr::kNotEnoughMemory, path);
  }
  if (stamp != nullptr) {
    s = StampFile(env, path, stamp);
    if (!s.ok()) return s;
    if (stamp->size != length) return Status::Error(Status::Op::kChanged, 0, path);
  }
  std::vector<RepairRecord> buf(kReadRecords);
  uint32_t index = 0;
  while (index < *count) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadRecords, *count - index));
    size_t got = 0;
    s = file->Read(buf.data(), want * kRecordSize, &got);
    if (!s.ok()) return s;
    if (got < want * kRecordSize) return Status::Error(Status::Op::kChanged, 0, path);
    for (size_t k = 0; k < want; ++k) visit(index++, buf[k]);
  }
  return file->Close();
}

Status Merge(Env& env, const std::string& base_path, const RecordStore& mine,
             const std::string& theirs_path, std::vector<RepairRecord>* result,
             MergeCounts* counts, FileStamp* theirs_stamp) {
  const auto n = static_cast<uint32_t>(std::max(mine.RecordCount(), 0));
  // Pair each base record with an equal one of mine, by hash first.
  std::vector<uint32_t> pair_of;  // base index -> mine index or kUnpaired
  std::vector<uint8_t> mine_paired(n, 0);
  {
    std::vector<Key> mine_keys(n);
    for (uint32_t i = 0; i < n; ++i) mine_keys[i] = {RecordHash(mine.Record(i + 1)), i};
    std::sort(mine_keys.begin(), mine_keys.end());
    std::vector<Key> base_keys;
    uint64_t base_count = 0;
    Status s = ForEachRecord(env, base_path, nullptr, &base_count,
                             [&](uint32_t b, const RepairRecord& r) {
                               if (b == 0) base_keys.reserve(static_cast<size_t>(base_count));
                               base_keys.push_back({RecordHash(r), b});
                             });
    if (!s.ok()) return s;
    std::sort(base_keys.begin(), base_keys.end());
    pair_of.assign(base_keys.size(), kUnpaired);
    for (size_t i = 0, j = 0; i < mine_keys.size() && j < base_keys.size();) {
      if (mine_keys[i].hash < base_keys[j].hash) {
        ++i;
      } else if (base_keys[j].hash < mine_keys[i].hash) {
        ++j;
      } else {
        pair_of[base_keys[j++].index] = mine_keys[i].index;
        mine_paired[mine_keys[i++].index] = 1;
      }
    }
  }

  // Second read of base: the pairs hold equal records (a hash collision or a
  // base changed in between fails the merge), the rest is what mine removed.
  std::vector<RepairRecord> removed;
  bool mismatch = false;
  uint64_t base_count = 0;
  Status s = ForEachRecord(env, base_path, nullptr, &base_count,
                           [&](uint32_t b, const RepairRecord& r) {
                             if (b >= pair_of.size()) {
                               mismatch = true;
                             } else if (pair_of[b] == kUnpaired) {
                               removed.push_back(r);
                             } else if (!(mine.Record(pair_of[b] + 1) == r)) {
                               mismatch = true;
                             }
                           });
  if (!s.ok()) return s;
  if (mismatch || base_count != pair_of.size()) {
    return Status::Error(Status::Op::kChanged, 0, base_path);
  }
  pair_of = {};

  // Theirs, less one occurrence of each removed record, plus what mine added.
  std::vector<Key> removed_keys(removed.size());
  for (uint32_t k = 0; k < removed.size(); ++k) removed_keys[k] = {RecordHash(removed[k]), k};
  std::sort(removed_keys.begin(), removed_keys.end());
  // Per group of equal hashes (at its first position): how many were used.
  std::vector<uint32_t> taken(removed_keys.size(), 0);
  const auto added = static_cast<size_t>(std::count(mine_paired.begin(), mine_paired.end(), 0));
  *counts = MergeCounts{};
  result->clear();
  uint64_t theirs_count = 0;
  s = ForEachRecord(env, theirs_path, theirs_stamp, &theirs_count,
                    [&](uint32_t t, const RepairRecord& r) {
                      if (t == 0) result->reserve(static_cast<size_t>(theirs_count) + added);
                      if (!removed_keys.empty()) {
                        const uint64_t h = RecordHash(r);
                        const auto g = std::lower_bound(removed_keys.begin(), removed_keys.end(),
                                                        Key{h, 0});
                        if (g != removed_keys.end() && g->hash == h) {
                          const size_t first = static_cast<size_t>(g - removed_keys.begin());
                          const size_t k = first + taken[first];
                          // Equal hashes are equal records but for a collision,
                          // which keeps the record: it is never lost.
                          if (k < removed_keys.size() && removed_keys[k].hash == h &&
                              removed[removed_keys[k].index] == r) {
                            ++taken[first];
                            ++counts->removed;
                            return;
                          }
                        }
                      }
                      result->push_back(r);
                    });
  if (!s.ok()) return s;
  if (theirs_count == 0) result->reserve(added);
  for (uint32_t i = 0; i < n; ++i) {
    if (mine_paired[i] == 0) result->push_back(mine.Record(i + 1));
  }
  counts->added = static_cast<int64_t>(added);
  counts->both = static_cast<int64_t>(removed.size()) - counts->removed;
  return Status::OK();
}

}  // namespace

Status MergeJournals(Env& env, const std::string& base_path, const RecordStore& mine,
                     const std::string& theirs_path, std::vector<RepairRecord>* result,
                     MergeCounts* counts, FileStamp* theirs_stamp) {
  try {
    return Merge(env, base_path, mine, theirs_path, result, counts, theirs_stamp);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  result->clear();
  result->shrink_to_fit();
  return Status::Error(Status::Op::kOutOfMemory, syserr::kNotEnoughMemory, theirs_path);
}

}  // namespace vardek
