// The per-record test and the scan written step by step as the matching rule
// states them: copy and fold both heads, then three plain substring searches.
// The reference the fast search is checked against, and the benchmark baseline.
#ifndef VARDEK_CORE_TESTING_SEARCH_LITERAL_H_
#define VARDEK_CORE_TESTING_SEARCH_LITERAL_H_

#include <cstdint>

#include "core/record.h"
#include "core/search.h"

namespace vardek::testing {

bool LiteralRecordMatches(const RepairRecord& record, const SearchPattern& pattern);
int32_t LiteralFindNextRecord(const RecordStore& store, const SearchPattern& pattern);

}  // namespace vardek::testing

#endif  // VARDEK_CORE_TESTING_SEARCH_LITERAL_H_
