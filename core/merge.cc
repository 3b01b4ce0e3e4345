#include "core/merge.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/history.h"
#include "core/journal_reader.h"
#include "core/record_store.h"

namespace vardek {
namespace {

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

Status OpenBase(Env& env, const std::string& base_path, JournalReader* reader) {
  Status s = reader->Open(env, base_path);
  if (s.ok() && reader->RecordCount() >= kUnpaired) return Status::OutOfMemory(base_path);
  return s;
}

bool Less(const RepairRecord& a, const RepairRecord& b) {
  return std::memcmp(a.data(), b.data(), kRecordSize) < 0;
}

// Keys of one hash, for equal_range.
struct ByHash {
  bool operator()(const Key& k, uint64_t h) const { return k.hash < h; }
  bool operator()(uint64_t h, const Key& k) const { return h < k.hash; }
};

// Phase 1: which records of base mine still holds. Each base record is paired
// with an equal record of mine not yet paired; the base records left over are
// what mine removed.
struct Pairing {
  std::vector<uint32_t> mine_of_base;  // base index -> mine index or kUnpaired
  std::vector<uint8_t> mine_paired;    // per mine index
  std::vector<RepairRecord> removed;
  std::vector<Key> keys;  // mine's records by hash, sorted
  // Base's version, summed from hashes taken anyway: a paired record's is
  // that of its equal of mine, an unpaired one's is taken to look it up.
  VersionId base_version;
};

Status PairWithBase(Env& env, const std::string& base_path, const RecordStore& mine,
                    Pairing* p) {
  const auto n = static_cast<uint32_t>(std::max(mine.RecordCount(), 0));
  std::vector<Key>& keys = p->keys;
  keys.resize(n);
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
  s = Changed(s, base.path());  // a file that ends early changed meanwhile
  if (!s.ok()) return s;
  for (const Key& k : keys) {
    if (p->mine_paired[k.index]) base_version.AddHash(k.hash);
  }
  p->base_version = base_version.id();
  return s;
}

// How many records of mine equal `r`: mine as it was loaded, before the merge
// reads theirs over it.
int64_t CountInMine(const std::vector<Key>& keys, const RecordStore& mine, const RepairRecord& r) {
  const auto [first, last] = std::equal_range(keys.begin(), keys.end(), RecordHash(r), ByHash{});
  return std::count_if(first, last, [&](const Key& k) { return mine.Record(k.index + 1) == r; });
}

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

// A record value mine removed or added: how often base, mine and theirs hold it.
struct Change {
  const RepairRecord* record = nullptr;
  int64_t base = 0, mine = 0, theirs = 0;
  int64_t to_add = 0;        // of mine's copies, those the merge adds after theirs
  int32_t kept_at = -1;      // store index (0-based) of a copy of it kept from theirs
  int32_t theirs_edit = -1;  // what theirs edited it into: an index of MergeEdits' theirs_added
  bool RemovedByMine() const { return mine < base; }  // else mine added it
};

// The records mine changed, each value once, sorted by their bytes for
// finding theirs' copies of them.
class ChangeTable {
 public:
  // `keys` and `mine` as PairWithBase left them; `added` must outlive the table.
  ChangeTable(std::vector<RepairRecord> removed, const Added& added, const std::vector<Key>& keys,
              const RecordStore& mine)
      : removed_(std::move(removed)) {
    std::sort(removed_.begin(), removed_.end(), Less);
    for (size_t k = 0; k < removed_.size();) {
      const size_t first = k;
      while (k < removed_.size() && removed_[k] == removed_[first]) ++k;
      Change c;
      c.record = &removed_[first];
      c.mine = CountInMine(keys, mine, removed_[first]);
      c.base = c.mine + static_cast<int64_t>(k - first);
      changes_.push_back(c);
    }
    std::vector<size_t> order(added.records.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return Less(added.records[a], added.records[b]); });
    for (size_t k = 0; k < order.size();) {
      const RepairRecord& r = added.records[order[k]];
      const size_t first = k;
      while (k < order.size() && added.records[order[k]] == r) ++k;
      Change c;
      c.record = &r;
      c.mine = CountInMine(keys, mine, r);
      c.base = c.mine - static_cast<int64_t>(k - first);
      changes_.push_back(c);
    }
    std::sort(changes_.begin(), changes_.end(),
              [](const Change& a, const Change& b) { return Less(*a.record, *b.record); });
  }

  // Records mine removed, one occurrence each.
  size_t removed() const { return removed_.size(); }
  std::vector<Change>& changes() { return changes_; }

  Change* Find(const RepairRecord& r) {
    const auto g =
        std::lower_bound(changes_.begin(), changes_.end(), r,
                         [](const Change& c, const RepairRecord& v) { return Less(*c.record, v); });
    return g != changes_.end() && *g->record == r ? &*g : nullptr;
  }

 private:
  std::vector<RepairRecord> removed_;
  std::vector<Change> changes_;
};

uint64_t FieldHash(const RepairRecord& r, Field f) {
  return std::hash<std::string_view>{}(FieldBytes(r, f));
}

// Records (few: those a copy changed) found by any two of their fields, so
// that a record is compared only with those it has a field's text in common
// with, not with each.
class KinIndex {
 public:
  void Add(const RepairRecord& r) {
    const auto id = static_cast<uint32_t>(records_.size());
    records_.push_back(&r);
    const Texts t(r);
    for (int f = 0; f < kShort; ++f) {
      if (t.has[f]) short_[f].push_back(t.hash[f]);
    }
    t.ForEachPair([&](uint64_t key) { pairs_.push_back({key, id}); });
  }
  // After the last Add.
  void Seal() {
    for (std::vector<uint64_t>& s : short_) std::sort(s.begin(), s.end());
    std::sort(pairs_.begin(), pairs_.end());
  }
  bool empty() const { return records_.empty(); }

  // Calls found(id, same fields) once for each record added (id: in the order
  // added) of which `r` is an edit, or that is an edit of `r` (IsEditByFields).
  template <typename Found>
  void ForEachKin(const RepairRecord& r, Found found) const {
    std::vector<uint32_t> ids;
    Candidates(r, [&](uint32_t id) {
      ids.push_back(id);
      return false;
    });
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (const uint32_t id : ids) {
      const int same = SameFields(r, *records_[id]);
      if (IsEditByFields(same)) found(id, same);
    }
  }
  bool AnyKin(const RepairRecord& r) const {
    return Candidates(r, [&](uint32_t id) { return IsEditByFields(SameFields(r, *records_[id])); });
  }

 private:
  // Every field but the diagnosis, the long one: two fields in common are
  // always one of these too, which is checked first without reading the
  // diagnosis.
  static constexpr int kShort = kFieldCount - 1;
  static_assert(kFields[kShort] == Field::kDiagnosis);

  // Hashes of a record's fields that hold text (the diagnosis's only when asked).
  struct Texts {
    explicit Texts(const RepairRecord& r, bool diagnosis = true) : record(r) {
      for (int f = 0; f < kShort; ++f) Take(f);
      if (diagnosis) Take(kShort);
    }
    void Take(int f) {
      has[f] = !FieldTextView(record, kFields[f]).empty();
      if (has[f]) hash[f] = FieldHash(record, kFields[f]);
    }
    // Calls use(key) with a key of each two fields that hold text.
    template <typename Use>
    void ForEachPair(Use use) const {
      for (int i = 0; i < kFieldCount; ++i) {
        for (int j = i + 1; j < kFieldCount; ++j) {
          const uint64_t which = static_cast<uint64_t>(i * kFieldCount + j);
          if (has[i] && has[j]) use(hash[i] * 0x9E3779B97F4A7C15ull ^ (hash[j] + which));
        }
      }
    }
    const RepairRecord& record;
    bool has[kFieldCount] = {};
    uint64_t hash[kFieldCount] = {};
  };

  // Calls visit(id) for each record added that has the texts of two of r's
  // fields by hash (some more than once), until it returns true; whether it did.
  template <typename Visit>
  bool Candidates(const RepairRecord& r, Visit visit) const {
    Texts t(r, false);
    bool shared = false;
    for (int f = 0; f < kShort && !shared; ++f) {
      shared = t.has[f] && std::binary_search(short_[f].begin(), short_[f].end(), t.hash[f]);
    }
    if (!shared) return false;
    t.Take(kShort);
    bool stop = false;
    t.ForEachPair([&](uint64_t key) {
      for (auto p =
               std::lower_bound(pairs_.begin(), pairs_.end(), std::make_pair(key, uint32_t{0}));
           !stop && p != pairs_.end() && p->first == key; ++p) {
        stop = visit(p->second);
      }
    });
    return stop;
  }

  std::vector<const RepairRecord*> records_;
  std::vector<uint64_t> short_[kShort];
  std::vector<std::pair<uint64_t, uint32_t>> pairs_;
};

}  // namespace

std::vector<std::pair<size_t, size_t>> PairEdits(const std::vector<const RepairRecord*>& removed,
                                                 const std::vector<const RepairRecord*>& added) {
  std::vector<std::pair<size_t, size_t>> pairs;
  if (removed.empty() || added.empty()) return pairs;
  KinIndex index;
  for (const RepairRecord* r : removed) index.Add(*r);
  index.Seal();
  struct Closest {
    int same = 0;
    size_t of = 0;
    bool tie = false;
    void Offer(int s, size_t k) {
      if (s > same) {
        *this = {s, k, false};
      } else if (s == same) {
        tie = true;
      }
    }
  };
  std::vector<Closest> of_removed(removed.size()), of_added(added.size());
  for (size_t a = 0; a < added.size(); ++a) {
    index.ForEachKin(*added[a], [&](uint32_t r, int same) {
      of_added[a].Offer(same, r);
      of_removed[r].Offer(same, a);
    });
  }
  for (size_t a = 0; a < added.size(); ++a) {
    const Closest& c = of_added[a];
    if (c.same == 0 || c.tie) continue;
    const Closest& back = of_removed[c.of];
    if (!back.tie && back.of == a) pairs.push_back({c.of, a});
  }
  return pairs;
}

namespace {

// How many fields of `b` hold other bytes than those of `a`.
int ChangedFields(const RepairRecord& a, const RepairRecord& b) {
  int n = 0;
  for (const Field f : kFields) n += FieldBytes(a, f) != FieldBytes(b, f);
  return n;
}

// The record of both copies' edits of `base` together: each field as the
// copy that changed it has it (changed alike in both, that text). False when
// a field was changed two different ways.
bool JoinEdits(const RepairRecord& base, const RepairRecord& mine, const RepairRecord& theirs,
               RepairRecord* joined) {
  for (const Field f : kFields) {
    const std::string_view b = FieldBytes(base, f), m = FieldBytes(mine, f),
                           t = FieldBytes(theirs, f);
    if (m != b && t != b && m != t) return false;
    const std::string_view take = m == b ? t : m;
    std::memcpy(joined->data() + LayoutOf(f).offset, take.data(), take.size());
  }
  return true;
}

// Phase 3: theirs, read straight into the store over mine's records, less
// the copies of records mine removed that the merge drops. The store must
// hold at least theirs' record count. *kept gets the records kept.
Status ReadTheirs(JournalReader& theirs, ChangeTable& changes, RecordStore& store,
                  int32_t* kept_out, MergeCounts* counts) {
  const auto total = static_cast<int32_t>(theirs.RecordCount());
  int32_t kept = 0;
  for (int32_t at = 0; at < total;) {
    const std::span<RepairRecord> run = store.MutableRun(at + 1);
    const auto n = static_cast<int32_t>(std::min<int64_t>(run.size(), total - at));
    Status s = theirs.ReadRecords(run.data(), static_cast<size_t>(n));
    if (!s.ok()) return Changed(s, theirs.path());
    for (int32_t k = 0; k < n; ++k) {
      const RepairRecord& r = run[static_cast<size_t>(k)];
      if (Change* c = changes.Find(r)) {
        ++c->theirs;
        // Of base's copies, mine kept the first `mine`: theirs' next ones, up
        // to base's count, are what mine removed; those theirs removed too
        // are removed once.
        if (c->RemovedByMine() && c->theirs > c->mine && c->theirs <= c->base) {
          ++counts->removed;
          continue;
        }
        c->kept_at = kept;
      }
      if (kept != at + k) store.MutableRecord(kept + 1) = r;
      ++kept;
    }
    at += n;
  }
  *kept_out = kept;
  return theirs.Close();
}

// A record of theirs that neither base nor mine holds, kin to a record both
// copies removed and mine edited: an addition of theirs, perhaps its edit of
// that record.
struct TheirsAddition {
  int64_t count = 0;
  int32_t kept_at = 0;  // store index (0-based) of its first copy
};

// The additions of theirs kin to a record of `edited`, from theirs' `kept`
// records in the store. `mine_keys` are mine's records by hash
// (Pairing::keys): a record whose hash mine holds is one of base, or, for a
// collision, taken as one (and joined with nothing). Only when both copies
// edited a record is theirs looked at once more, in memory.
std::vector<TheirsAddition> TheirsAdditions(const RecordStore& store, int32_t kept,
                                            ChangeTable& changes, const KinIndex& edited,
                                            const std::vector<Key>& mine_keys) {
  std::vector<TheirsAddition> additions;
  std::unordered_map<uint64_t, size_t> by_hash;
  for (int32_t at = 0; at < kept; ++at) {
    const RepairRecord& r = store.Record(at + 1);
    if (changes.Find(r) != nullptr || !edited.AnyKin(r)) continue;
    const uint64_t h = RecordHash(r);
    if (std::binary_search(mine_keys.begin(), mine_keys.end(), h, ByHash{})) continue;
    const auto [it, fresh] = by_hash.try_emplace(h, additions.size());
    if (fresh) {
      additions.push_back({1, at});
    } else if (store.Record(additions[it->second].kept_at + 1) == r) {
      ++additions[it->second].count;
    }  // else a collision: passed over
  }
  return additions;
}

// An edit of theirs: a record theirs holds more often than base, kept in the store.
struct TheirsEdit {
  const RepairRecord* record;
  const Change* change;  // null for a TheirsAddition
  int32_t kept_at;
};

// Phase 4: the base records both copies edited, merged field by field, and
// mine's additions after theirs' records (each as often as theirs lacks it).
// `mine_edits` are (removed, added) changes of mine.
void MergeEdits(const std::vector<std::pair<Change*, Change*>>& mine_edits, ChangeTable& changes,
                const std::vector<TheirsAddition>& additions, const Added& added,
                RecordStore& store, int32_t kept, MergeCounts* counts) {
  std::vector<Change*> theirs_removed;
  std::vector<const RepairRecord*> removed_records, added_records;
  std::vector<TheirsEdit> theirs_added;
  for (Change& c : changes.changes()) {
    c.to_add = std::max<int64_t>(0, c.mine - std::max(c.theirs, c.base));
    if (c.theirs < c.base) {
      theirs_removed.push_back(&c);
      removed_records.push_back(c.record);
    } else if (c.theirs > c.base) {
      theirs_added.push_back({c.record, &c, c.kept_at});
    }
  }
  for (const TheirsAddition& a : additions) {
    theirs_added.push_back({&store.Record(a.kept_at + 1), nullptr, a.kept_at});
  }
  if (!mine_edits.empty()) {
    for (const TheirsEdit& e : theirs_added) added_records.push_back(e.record);
    for (const auto& [r, a] : PairEdits(removed_records, added_records)) {
      theirs_removed[r]->theirs_edit = static_cast<int32_t>(a);
    }
  }
  // All memory is taken before the store is written.
  counts->conflicts.reserve(mine_edits.size());
  for (const auto& [old_text, mine_text] : mine_edits) {
    // Removed by both, edited by both, into different texts, of which theirs
    // lacks mine's.
    if (old_text->theirs_edit < 0) continue;
    const TheirsEdit& theirs_text = theirs_added[static_cast<size_t>(old_text->theirs_edit)];
    if (theirs_text.change == mine_text || mine_text->to_add == 0) continue;
    const RepairRecord t = *theirs_text.record;
    RepairRecord joined;
    if (!JoinEdits(*old_text->record, *mine_text->record, t, &joined)) {
      counts->conflicts.push_back({*old_text->record, *mine_text->record, t});
      continue;
    }
    // A record new to both copies is made only where one of them changed one
    // field (the other may hold earlier joins): devices and surnames repeat,
    // and two new records that each share two fields with one both copies
    // deleted are no edits of it to be joined. Kept both, then.
    if (!(joined == t) && !(joined == *mine_text->record) &&
        std::min(ChangedFields(*old_text->record, *mine_text->record),
                 ChangedFields(*old_text->record, t)) > 1) {
      continue;
    }
    --mine_text->to_add;  // in the joined record
    if (!(joined == t)) {
      store.MutableRecord(theirs_text.kept_at + 1) = joined;
      ++counts->joined;
    }
  }
  for (const RepairRecord& r : added.records) {
    Change* c = changes.Find(r);
    if (c->to_add == 0) continue;
    --c->to_add;
    store.MutableRecord(++kept) = r;
    ++counts->added;
  }
  store.Resize(kept);  // shrinks: cannot fail
}

// After a failed phase 3: mine again, from base and the records set aside.
Status RestoreMine(Env& env, const std::string& base_path, const Pairing& p, const Added& added,
                   RecordStore& store) {
  const auto n = static_cast<int32_t>(p.mine_paired.size());
  Status s;
  JournalReader base;
  if (!store.Resize(n)) {
    s = Status::OutOfMemory(base_path);
  } else {
    s = OpenBase(env, base_path, &base);
    if (s.ok() && base.RecordCount() != p.mine_of_base.size()) {
      s = Status::Error(Status::Op::kChanged, 0, base_path);
    }
    if (s.ok()) {
      s = ForEachRecord(base, [&](uint32_t b, const RepairRecord& r) {
        if (p.mine_of_base[b] != kUnpaired) store.MutableRecord(p.mine_of_base[b] + 1) = r;
      });
      s = Changed(s, base.path());  // a file that ends early changed meanwhile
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
    s = Status::Error(Status::Op::kDamaged, 0, base_path);
  }
  result->base_failed = !s.ok() && base_version != nullptr && s.op() != Status::Op::kOutOfMemory;
  if (!s.ok()) return s;
  const Added added = SetAsideAdded(mine, pairing);
  ChangeTable changes(std::move(pairing.removed), added, pairing.keys, mine);

  // Mine's edits: the base records that theirs may have edited too.
  std::vector<Change*> removed_by_mine, added_by_mine;
  std::vector<const RepairRecord*> removed_records, added_records;
  for (Change& c : changes.changes()) {
    if (c.RemovedByMine()) {
      removed_by_mine.push_back(&c);
      removed_records.push_back(c.record);
    } else {
      added_by_mine.push_back(&c);
      added_records.push_back(c.record);
    }
  }
  std::vector<std::pair<Change*, Change*>> mine_edits;
  for (const auto& [r, a] : PairEdits(removed_records, added_records)) {
    mine_edits.push_back({removed_by_mine[r], added_by_mine[a]});
  }
  // Mine's records by hash are wanted after theirs is read only to tell
  // theirs' edits of a record mine edited.
  if (mine_edits.empty()) std::vector<Key>().swap(pairing.keys);

  JournalReader theirs;
  s = theirs.Open(env, theirs_path);
  if (!s.ok()) return s;
  result->theirs_stamp = StampOf(theirs_path, theirs.Original());

  // Room for all of theirs and the additions, taken before mine is touched.
  const uint64_t room = std::max<uint64_t>(theirs.RecordCount() + added.records.size(),
                                           static_cast<uint64_t>(std::max(mine.RecordCount(), 0)));
  if (room > static_cast<uint64_t>(INT32_MAX) || !mine.Resize(static_cast<int32_t>(room))) {
    return Status::OutOfMemory(theirs_path);  // Resize failed: the store is as it was
  }
  result->counts = MergeCounts{};
  int32_t kept = 0;
  s = ReadTheirs(theirs, changes, mine, &kept, &result->counts);
  if (!s.ok()) {
    theirs.Close();
    RestoreMine(env, base_path, pairing, added, mine);
    return s;
  }
  s = CatchOutOfMemory(theirs_path, [&] {
    KinIndex edited_by_both;  // removed by both, edited by mine
    for (const auto& [old_text, mine_text] : mine_edits) {
      if (old_text->theirs < old_text->base) edited_by_both.Add(*old_text->record);
    }
    edited_by_both.Seal();
    std::vector<TheirsAddition> additions;
    if (!edited_by_both.empty()) {
      additions = TheirsAdditions(mine, kept, changes, edited_by_both, pairing.keys);
    }
    std::vector<Key>().swap(pairing.keys);
    MergeEdits(mine_edits, changes, additions, added, mine, kept, &result->counts);
    return Status::OK();
  });
  if (!s.ok()) {
    // Taken for the few records edited in both, after theirs is read: mine
    // is read back as after a failed read of theirs.
    RestoreMine(env, base_path, pairing, added, mine);
    return s;
  }
  result->counts.both = static_cast<int64_t>(changes.removed()) - result->counts.removed;
  return Status::OK();
}

}  // namespace

Status MergeJournals(Env& env, const std::string& base_path, RecordStore& mine,
                     const std::string& theirs_path, MergeResult* result,
                     const VersionId* base_version) {
  // Memory is taken before the store is touched, or, for the records edited
  // in both, before it is written again and with mine read back on failure.
  return CatchOutOfMemory(theirs_path,
                          [&] { return Merge(env, base_path, mine, theirs_path, result, base_version); });
}

}  // namespace vardek
