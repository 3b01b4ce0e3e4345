// The exit save's order of the records: ascending by their first 96 bytes
// (device, then symptom), compared as unsigned bytes.
//
// The order, also among records with equal keys, is exactly that of the
// classic middle-pivot exchange procedure; files written by earlier versions
// keep their order. Recursion only descends into the smaller part, so the
// depth stays below log2(n).
#ifndef VARDEK_CORE_SORT_H_
#define VARDEK_CORE_SORT_H_

#include <cstdint>

#include "core/record.h"

namespace vardek {

// Sorts records[0..count). The procedure runs on an index array holding the
// first 8 key bytes of each record, and the records are moved once at the end;
// without memory for the index it exchanges the records themselves.
void SortRecordArray(RepairRecord* records, int32_t count);

// The same order by exchanging whole records, without the index array.
// Exposed so tests can hold both ways to the same order.
void SortByExchange(RepairRecord* records, int32_t count);

}  // namespace vardek

#endif  // VARDEK_CORE_SORT_H_
