// Inputs that drive the middle-pivot exchange sort to its worst case: at every
// level the middle record holds the smallest key of the range, so each pass
// splits off one record and the plain recursion goes one level per record.
#ifndef VARDEK_CORE_TESTING_ADVERSARIAL_H_
#define VARDEK_CORE_TESTING_ADVERSARIAL_H_

#include <cstdio>
#include <numeric>
#include <utility>
#include <vector>

#include "core/record.h"

namespace vardek::testing {

// Record k gets Device "%010d" of its key value; keys are distinct.
inline std::vector<RepairRecord> MiddlePivotWorstCase(int n) {
  // Replays the sort: the record at the middle of [lo, n-1] gets the next
  // smallest value, and the pass then exchanges it with position lo.
  std::vector<int> slot(n);  // slot[p]: which input record is at position p
  std::iota(slot.begin(), slot.end(), 0);
  std::vector<int> value(n);
  for (int lo = 0; lo < n; ++lo) {
    const int m = lo + (n - 1 - lo) / 2;
    value[slot[m]] = lo;
    std::swap(slot[lo], slot[m]);
  }
  std::vector<RepairRecord> records(n);
  for (int k = 0; k < n; ++k) {
    char text[16];
    std::snprintf(text, sizeof text, "%010d", value[k]);
    StoreFieldText(records[k], Field::kDevice, text);
    StoreFieldText(records[k], Field::kSymptom, "");
    std::snprintf(text, sizeof text, "%d", k);
    StoreFieldText(records[k], Field::kTechnician, text);
  }
  return records;
}

}  // namespace vardek::testing

#endif  // VARDEK_CORE_TESTING_ADVERSARIAL_H_
