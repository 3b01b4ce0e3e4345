// The key-order sort exactly as the journal's procedure states it: recursive,
// on whole records, the middle record's copy as pivot. Slow and deep on
// purpose; the production sort must give the identical byte sequence.
#ifndef VARDEK_CORE_TESTING_LITERAL_SORT_H_
#define VARDEK_CORE_TESTING_LITERAL_SORT_H_

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/record.h"

namespace vardek::testing {

inline bool LiteralKeyLess(const RepairRecord& a, const RepairRecord& b) {
  return std::memcmp(a.data(), b.data(), kKeySize) < 0;
}

// records[lo..hi], 1-based as in the procedure; `depth` gets the deepest level.
inline void LiteralSortRange(std::vector<RepairRecord>& rec, int lo, int hi, int level,
                             int* depth) {
  *depth = std::max(*depth, level);
  auto at = [&](int k) -> RepairRecord& { return rec[k - 1]; };
  const RepairRecord p = at(lo + (hi - lo) / 2);  // 1.
  int i = lo, j = hi;                             // 2.
  while (i <= j) {                                // 3.
    while (LiteralKeyLess(at(i), p) && i < hi) i = i + 1;
    while (LiteralKeyLess(p, at(j)) && j > lo) j = j - 1;
    if (i > j) break;
    if (i < j) std::swap(at(i), at(j));
    i = i + 1;
    j = j - 1;
  }
  if (lo < j) LiteralSortRange(rec, lo, j, level + 1, depth);  // 4.
  if (i < hi) LiteralSortRange(rec, i, hi, level + 1, depth);  // 5.
}

// Sorts all of `rec`; returns the recursion depth it needed.
inline int LiteralSortRecords(std::vector<RepairRecord>& rec) {
  int depth = 0;
  if (!rec.empty()) LiteralSortRange(rec, 1, static_cast<int>(rec.size()), 1, &depth);
  return depth;
}

}  // namespace vardek::testing

#endif  // VARDEK_CORE_TESTING_LITERAL_SORT_H_
