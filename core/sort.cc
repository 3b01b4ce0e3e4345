#include "core/sort.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace vardek {
namespace {

// The records being sorted, seen either directly or through an index array.
// Both views give the same sequence of comparisons and exchanges, so the same
// final order; the index view moves 16 bytes per exchange instead of 1384 and
// settles most comparisons on the first 8 key bytes held beside the index.
struct DirectView {
  using Elem = RepairRecord;
  static bool Less(const Elem& a, const Elem& b) {
    return std::memcmp(a.data(), b.data(), kKeySize) < 0;
  }
};

// Key bytes at..at+7 as one number that orders like the bytes do.
inline uint64_t KeyWord(const RepairRecord& r, size_t at) {
  uint64_t v = 0;
  for (size_t k = at; k < at + 8; ++k) v = (v << 8) | r.bytes[k];
  return v;
}

// The first 8 key bytes as one number.
inline uint64_t KeyPrefix(const RepairRecord& r) { return KeyWord(r, 0); }

struct IndexedKey {
  uint64_t prefix;
  int32_t index;
};

struct IndexView {
  using Elem = IndexedKey;
  const RecordBlocks& records;
  bool Less(const Elem& a, const Elem& b) const {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return std::memcmp(records[a.index].data() + 8, records[b.index].data() + 8, kKeySize - 8) < 0;
  }
};

// One pass of the middle-pivot exchange procedure over [lo, hi] (0-based,
// inclusive) of `r`, a sequence of View::Elem. Leaves i and j where the
// procedure leaves them: the two parts still to sort are [lo, j] and [i, hi],
// with j < i.
template <typename View, typename Seq>
void Partition(const View& v, Seq& r, int32_t lo, int32_t hi, int32_t* out_i, int32_t* out_j) {
  // A copy: the record at the middle may be exchanged during the pass.
  const typename View::Elem p = r[lo + (hi - lo) / 2];
  int32_t i = lo;
  int32_t j = hi;
  while (i <= j) {
    while (v.Less(r[i], p) && i < hi) ++i;
    while (v.Less(p, r[j]) && j > lo) --j;
    if (i > j) break;
    if (i < j) std::swap(r[i], r[j]);
    ++i;
    --j;
  }
  *out_i = i;
  *out_j = j;
}

// The two parts are disjoint, so the order in which they are sorted does not
// change the result: recursing into the smaller one and looping over the
// larger gives the same order as the plain two-call recursion, with a
// recursion depth of at most log2(n).
template <typename View, typename Seq>
void SortRange(const View& v, Seq& r, int32_t lo, int32_t hi) {
  while (lo < hi) {
    int32_t i, j;
    Partition(v, r, lo, hi, &i, &j);
    if (j - lo < hi - i) {
      if (lo < j) SortRange(v, r, lo, j);
      lo = i;
    } else {
      if (i < hi) SortRange(v, r, i, hi);
      hi = j;
    }
  }
}

// Each record's key as its rank among the distinct keys: equal keys one
// rank, ranks ordered as the keys are. Comparing ranks gives every
// comparison of the procedure the answer of the keys, so the same order, and
// keeps it within an array of 8 bytes a record however many keys are equal.
struct RankedKey {
  uint32_t rank;
  int32_t index;
};

struct RankView {
  using Elem = RankedKey;
  bool Less(const Elem& a, const Elem& b) const { return a.rank < b.rank; }
};

// A hash of the whole key, for finding equal keys.
inline uint64_t KeyHash(const RepairRecord& r) {
  uint64_t h = 0x243F6A8885A308D3ull;
  for (size_t at = 0; at < kKeySize; at += sizeof(uint64_t)) {
    uint64_t w;
    std::memcpy(&w, r.data() + at, sizeof w);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  return h;
}

bool SameKey(const RepairRecord& a, const RepairRecord& b) {
  return std::memcmp(a.data(), b.data(), kKeySize) == 0;
}

// Records from which the keys seen so far tell whether to rank them all.
constexpr int32_t kRankSample = 1024;

// The records' key ranks into (*order)[k] for record k; false, *order left
// unspecified, where more than half the keys are distinct (ranking them
// costs a sort of its own). Throws std::bad_alloc without the memory.
bool RankKeys(const RecordBlocks& records, std::vector<RankedKey>* order) {
  const int32_t n = records.size();
  // The distinct keys, found through an open-addressing table of their ids;
  // rep[id] is the first record of each.
  size_t slots_size = 16;
  while (slots_size < 2 * static_cast<size_t>(n)) slots_size *= 2;
  const size_t mask = slots_size - 1;
  std::vector<int32_t> slots(slots_size, -1);
  std::vector<int32_t> rep;
  for (int32_t k = 0; k < n; ++k) {
    // Keys nearly all distinct in the first eighth of a large journal will
    // hardly repeat enough in the rest: not worth the rest of the pass.
    if (k == n / 8 && k >= kRankSample && rep.size() > static_cast<size_t>(k) / 4 * 3) {
      return false;
    }
    const RepairRecord& r = records[k];
    for (size_t i = static_cast<size_t>(KeyHash(r)) & mask;; i = (i + 1) & mask) {
      const int32_t id = slots[i];
      if (id >= 0 && !SameKey(records[rep[id]], r)) continue;
      if (id < 0) {
        if (rep.size() >= static_cast<size_t>(n) / 2) return false;
        slots[i] = static_cast<int32_t>(rep.size());
        rep.push_back(k);
      }
      (*order)[k] = {static_cast<uint32_t>(slots[i]), k};
      break;
    }
  }
  std::vector<int32_t>().swap(slots);
  // The distinct keys sorted, the first 16 bytes held beside each.
  struct Distinct {
    uint64_t first, second;
    uint32_t id;
  };
  std::vector<Distinct> sorted(rep.size());
  for (size_t d = 0; d < rep.size(); ++d) {
    const RepairRecord& r = records[rep[d]];
    sorted[d] = {KeyPrefix(r), KeyWord(r, 8), static_cast<uint32_t>(d)};
  }
  std::sort(sorted.begin(), sorted.end(), [&](const Distinct& a, const Distinct& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second != b.second) return a.second < b.second;
    return std::memcmp(records[rep[a.id]].data() + 16, records[rep[b.id]].data() + 16,
                       kKeySize - 16) < 0;
  });
  std::vector<uint32_t> rank(rep.size());
  for (size_t d = 0; d < sorted.size(); ++d) rank[sorted[d].id] = static_cast<uint32_t>(d);
  for (RankedKey& key : *order) key.rank = rank[key.rank];
  return true;
}

// Moves the records so that position k holds the record that was at
// order[k].index; follows each cycle once with one spare record. Destroys
// `order`.
template <typename Key>
void ApplyOrder(RecordBlocks& r, std::vector<Key>& order) {
  const int32_t n = static_cast<int32_t>(order.size());
  for (int32_t start = 0; start < n; ++start) {
    if (order[start].index == start) continue;
    const RepairRecord spare = r[start];
    int32_t k = start;
    while (order[k].index != start) {
      const int32_t from = order[k].index;
      r[k] = r[from];
      order[k].index = k;
      k = from;
    }
    r[k] = spare;
    order[k].index = k;
  }
}

}  // namespace

void SortByExchange(RecordBlocks& records) {
  if (records.size() > 0) SortRange(DirectView{}, records, 0, records.size() - 1);
}

void SortRecordBlocks(RecordBlocks& records) {
  const int32_t count = records.size();
  if (count <= 0) return;
  try {
    std::vector<RankedKey> ranked(static_cast<size_t>(count));
    if (RankKeys(records, &ranked)) {
      RankedKey* keys = ranked.data();
      SortRange(RankView{}, keys, 0, count - 1);
      ApplyOrder(records, ranked);
      return;
    }
  } catch (const std::bad_alloc&) {
    // The index of key bytes takes less memory.
  }
  std::vector<IndexedKey> order;
  try {
    order.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    // No room for the index: exchange the records themselves.
    SortByExchange(records);
    return;
  }
  for (int32_t k = 0; k < count; ++k) order[k] = {KeyPrefix(records[k]), k};
  IndexedKey* keys = order.data();
  SortRange(IndexView{records}, keys, 0, count - 1);
  ApplyOrder(records, order);
}

}  // namespace vardek
