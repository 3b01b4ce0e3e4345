// The exit save's order of the records: ascending by their first 96 bytes
// (device, then symptom), compared as unsigned bytes.
//
// The order, also among records with equal keys, is exactly that of the
// classic middle-pivot exchange procedure; files written by earlier versions
// keep their order. Recursion only descends into the smaller part, so the
// depth stays below log2(n).
#ifndef VARDEK_CORE_SORT_H_
#define VARDEK_CORE_SORT_H_

#include "core/record_blocks.h"

namespace vardek {

// Sorts all the records. The procedure runs on an index array holding each
// record's key rank where at most half the keys are distinct (equal keys, a
// journal's usual case, then cost nothing to compare), else its first 8 key
// bytes; the records are then moved into their places within the blocks,
// each once. Without memory for an index it exchanges the records themselves.
void SortRecordBlocks(RecordBlocks& records);

// The same order by exchanging whole records, without the index array.
// Exposed so tests can hold both ways to the same order.
void SortByExchange(RecordBlocks& records);

}  // namespace vardek

#endif  // VARDEK_CORE_SORT_H_
