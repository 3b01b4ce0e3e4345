#include "core/merge.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/history.h"
#include "core/journal_reader.h"
#include "core/record_store.h"

namespace vardek {
namespace {

// Records read per call into a buffer of its own: few calls, a small buffer.
constexpr size_t kReadRecords = 256;
constexpr uint32_t kUnpaired = UINT32_MAX;

struct Key {
  uint64_t hash;
  uint32_t index;
  bool operator<(const Key& o) const { return hash != o.hash ? hash < o.hash : index < o.index; }
};

// A file that ends before the size it had when opened changed meanwhile.
Status Changed(Status s, const std::string& path) {
  return s.code() == syserr::kHandleEof ? Status::Error(Status::Op::kChanged, 0, path) : s;
}

Status OutOfMemory(const std::string& path) {
  return Status::Error(Status::Op::kOutOfMemory, syserr::kNotEnoughMemory, path);
}

// Calls visit(index, record) for each whole record of `reader`, from 0.
template <typename Visit>
Status ForEachRecord(JournalReader& reader, Visit visit) {
  std::vector<RepairRecord> block;
  for (uint32_t index = 0;;) {
    Status s = reader.Next(kReadRecords, &block);
    if (!s.ok()) return Changed(s, reader.path());
    if (block.empty()) return reader.Close();
    for (const RepairRecord& r : block) visit(index++, r);
  }
}

Status OpenBase(Env& env, const std::string& base_path, JournalReader* reader) {
  Status s = OpenVersion(env, base_path, reader);
  if (s.ok() && reader->RecordCount() >= kUnpaired) return OutOfMemory(base_path);
  return s;
}

// Phase 1: which records of base mine still holds. Each base record is paired
// with an equal record of mine not yet paired; the base records left over are
// what mine removed.
struct Pairing {
  std::vector<uint32_t> mine_of_base;  // base index -> mine index or kUnpaired
  std::vector<uint8_t> mine_paired;    // per mine index
  std::vector<RepairRecord> removed;
  // Base's version, summed from hashes taken anyway: a paired record's is
  // that of its equal of mine, an unpaired one's is taken to look it up.
  VersionId base_version;
};

Status PairWithBase(Env& env, const std::string& base_path, const RecordStore& mine,
                    Pairing* p) {
  const auto n = static_cast<uint32_t>(std::max(mine.RecordCount(), 0));
  std::vector<Key> keys(n);
  for (uint32_t i = 0; i < n; ++i) keys[i] = {RecordHash(mine.Record(i + 1)), i};
  std::sort(keys.begin(), keys.end());
  // Per group of equal hashes, at its first position: how many of its first
  // members are paired, so that many equal records pair in one step each.
  std::vector<uint32_t> paired_prefix(n, 0);
  p->mine_paired.assign(n, 0);
  JournalReader base;
  Status s = OpenBase(env, base_path, &base);
  if (!s.ok()) return s;
  p->mine_of_base.assign(static_cast<size_t>(base.RecordCount()), kUnpaired);
  // Mine is mostly base in base's order (both as a save sorts them): each base
  // record is first compared with the record of mine after the last one
  // paired, and only looked up by its hash when that is not it.
  uint32_t next = 0;
  VersionHasher base_version;
  s = ForEachRecord(base, [&](uint32_t b, const RepairRecord& r) {
    if (next < n && !p->mine_paired[next] && mine.Record(next + 1) == r) {
      p->mine_paired[next] = 1;
      p->mine_of_base[b] = next++;
      return;
    }
    const uint64_t h = RecordHash(r);
    const auto g = std::lower_bound(keys.begin(), keys.end(), Key{h, 0});
    if (g != keys.end() && g->hash == h) {
      const size_t first = static_cast<size_t>(g - keys.begin());
      uint32_t& prefix = paired_prefix[first];
      while (first + prefix < n && keys[first + prefix].hash == h &&
             p->mine_paired[keys[first + prefix].index]) {
        ++prefix;
      }
      // Equal hashes are equal records but for a collision, which stays unpaired.
      for (size_t k = first + prefix; k < n && keys[k].hash == h; ++k) {
        const uint32_t i = keys[k].index;
        if (!p->mine_paired[i] && mine.Record(i + 1) == r) {
          p->mine_paired[i] = 1;
          p->mine_of_base[b] = i;
          next = i + 1;
          return;
        }
      }
    }
    p->removed.push_back(r);
    base_version.AddHash(h);
  });
  if (!s.ok()) return s;
  for (const Key& k : keys) {
    if (p->mine_paired[k.index]) base_version.AddHash(k.hash);
  }
  p->base_version = base_version.id();
  return s;
}

// Records mine removed, sorted by their bytes, for finding them in theirs;
// per group of equal records (at its first position) how many were found.
class RemovedSet {
 public:
  explicit RemovedSet(std::vector<RepairRecord> removed)
      : records_(std::move(removed)), found_(records_.size(), 0) {
    std::sort(records_.begin(), records_.end(), Less);
  }
  size_t size() const { return records_.size(); }
  // Whether `r` is one of them not yet taken; takes it.
  bool Take(const RepairRecord& r) {
    if (records_.empty()) return false;
    const auto g = std::lower_bound(records_.begin(), records_.end(), r, Less);
    if (g == records_.end() || !(*g == r)) return false;
    const size_t first = static_cast<size_t>(g - records_.begin());
    const size_t k = first + found_[first];
    if (k >= records_.size() || !(records_[k] == r)) return false;
    ++found_[first];
    return true;
  }

 private:
  static bool Less(const RepairRecord& a, const RepairRecord& b) {
    return std::memcmp(a.data(), b.data(), kRecordSize) < 0;
  }
  std::vector<RepairRecord> records_;
  std::vector<uint32_t> found_;
};

// Phase 2: what mine added (records not paired with base), set aside with
// their places, so that the store can take the merge.
struct Added {
  std::vector<RepairRecord> records;
  std::vector<uint32_t> at;  // mine index of each
};

Added SetAsideAdded(const RecordStore& mine, const Pairing& p) {
  Added a;
  const auto added = static_cast<size_t>(std::count(p.mine_paired.begin(), p.mine_paired.end(), 0));
  a.records.reserve(added);
  a.at.reserve(added);
  for (uint32_t i = 0; i < p.mine_paired.size(); ++i) {
    if (p.mine_paired[i] == 0) {
      a.records.push_back(mine.Record(i + 1));
      a.at.push_back(i);
    }
  }
  return a;
}

// Phase 3: theirs, read straight into the store over mine's records, less
// one occurrence of each removed record, then the added ones. The store must
// hold at least theirs' record count.
Status ReadTheirs(JournalReader& theirs, RemovedSet& removed, const Added& added,
                  RecordStore& store, MergeCounts* counts) {
  const auto total = static_cast<int32_t>(theirs.RecordCount());
  int32_t kept = 0;
  for (int32_t at = 0; at < total;) {
    const std::span<RepairRecord> run = store.MutableRun(at + 1);
    const auto n = static_cast<int32_t>(std::min<int64_t>(run.size(), total - at));
    Status s = theirs.ReadRecords(run.data(), static_cast<size_t>(n));
    if (!s.ok()) return Changed(s, theirs.path());
    for (int32_t k = 0; k < n; ++k) {
      const RepairRecord& r = run[static_cast<size_t>(k)];
      if (removed.Take(r)) {
        ++counts->removed;
      } else {
        if (kept != at + k) store.MutableRecord(kept + 1) = r;
        ++kept;
      }
    }
    at += n;
  }
  Status s = theirs.Close();
  if (!s.ok()) return s;
  for (const RepairRecord& r : added.records) store.MutableRecord(++kept) = r;
  store.Resize(kept);  // shrinks: cannot fail
  return Status::OK();
}

// After a failed phase 3: mine again, from base and the records set aside.
Status RestoreMine(Env& env, const std::string& base_path, const Pairing& p, const Added& added,
                   RecordStore& store) {
  const auto n = static_cast<int32_t>(p.mine_paired.size());
  Status s;
  JournalReader base;
  if (!store.Resize(n)) {
    s = OutOfMemory(base_path);
  } else {
    s = OpenBase(env, base_path, &base);
    if (s.ok() && base.RecordCount() != p.mine_of_base.size()) {
      s = Status::Error(Status::Op::kChanged, 0, base_path);
    }
    if (s.ok()) {
      s = ForEachRecord(base, [&](uint32_t b, const RepairRecord& r) {
        if (p.mine_of_base[b] != kUnpaired) store.MutableRecord(p.mine_of_base[b] + 1) = r;
      });
    }
  }
  if (s.ok()) {
    for (size_t k = 0; k < added.at.size(); ++k) {
      store.MutableRecord(added.at[k] + 1) = added.records[k];
    }
    return s;
  }
  // Base is gone too: what the store can still hold of mine is its additions.
  store.Resize(0);
  if (store.Resize(static_cast<int32_t>(added.records.size()))) {
    for (size_t k = 0; k < added.records.size(); ++k) {
      store.MutableRecord(static_cast<int32_t>(k) + 1) = added.records[k];
    }
  }
  return s;
}

Status Merge(Env& env, const std::string& base_path, RecordStore& mine,
             const std::string& theirs_path, MergeResult* result, const VersionId* base_version) {
  Pairing pairing;
  Status s = PairWithBase(env, base_path, mine, &pairing);
  if (s.ok() && base_version != nullptr && pairing.base_version != *base_version) {
    s = Status::Error(Status::Op::kRead, syserr::kReadFault, base_path);
  }
  result->base_failed = !s.ok() && base_version != nullptr && s.op() != Status::Op::kOutOfMemory;
  if (!s.ok()) return s;
  RemovedSet removed(std::move(pairing.removed));
  const Added added = SetAsideAdded(mine, pairing);

  JournalReader theirs;
  s = theirs.Open(env, theirs_path);
  if (!s.ok()) return s;
  result->theirs_stamp = StampOf(theirs_path, theirs.Original());

  // Room for all of theirs and the additions, taken before mine is touched.
  const uint64_t room = std::max<uint64_t>(theirs.RecordCount() + added.records.size(),
                                           static_cast<uint64_t>(std::max(mine.RecordCount(), 0)));
  if (room > static_cast<uint64_t>(INT32_MAX) || !mine.Resize(static_cast<int32_t>(room))) {
    return OutOfMemory(theirs_path);  // Resize failed: the store is as it was
  }
  result->counts = MergeCounts{};
  s = ReadTheirs(theirs, removed, added, mine, &result->counts);
  if (!s.ok()) {
    theirs.Close();
    RestoreMine(env, base_path, pairing, added, mine);
    return s;
  }
  result->counts.added = static_cast<int64_t>(added.records.size());
  result->counts.both = static_cast<int64_t>(removed.size()) - result->counts.removed;
  return Status::OK();
}

}  // namespace

Status MergeJournals(Env& env, const std::string& base_path, RecordStore& mine,
                     const std::string& theirs_path, MergeResult* result,
                     const VersionId* base_version) {
  // Memory is only taken before the store is touched; a failure then leaves
  // the store as it was.
  try {
    return Merge(env, base_path, mine, theirs_path, result, base_version);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return OutOfMemory(theirs_path);
}

}  // namespace vardek
