#include "core/sort.h"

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

// The first 8 key bytes as one number that orders like the bytes do.
inline uint64_t KeyPrefix(const RepairRecord& r) {
  uint64_t v = 0;
  for (int k = 0; k < 8; ++k) v = (v << 8) | r.bytes[k];
  return v;
}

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

// Moves the records so that position k holds the record that was at
// order[k].index; follows each cycle once with one spare record. Destroys
// `order`.
void ApplyOrder(RecordBlocks& r, std::vector<IndexedKey>& order) {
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
