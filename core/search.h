// Text search over the records: the shared search text, its three forms and
// the per-record test.
#ifndef VARDEK_CORE_SEARCH_H_
#define VARDEK_CORE_SEARCH_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/record.h"

namespace vardek {

class RecordStore;

// The three forms of a search text, all of the same length.
struct SearchPattern {
  std::string exact;  // as typed (trimmed)
  std::string upper;  // small letters of the case table raised
  std::string lower;  // capital letters of the case table lowered
};

// The program-wide search text: at most 1023 bytes, no blank at either end.
const std::string& LastSearchText();
// Keeps the first 1023 bytes of `typed`, then removes blanks at both ends.
void SetLastSearchText(std::string_view typed);

// The find's pattern for `text`.
SearchPattern MakeSearchPattern(std::string_view text);

// True when the record contains the text: `upper` in the raised head, or
// `lower` in the lowered head, or `exact` anywhere in the 1384 bytes.
bool RecordMatches(const RepairRecord& record, const SearchPattern& pattern);

// The first match after CurrentIndex, wrapping to record 1 and ending with
// the current record; 0 when none matches.
int32_t FindNextRecord(const RecordStore& store, const SearchPattern& pattern);

}  // namespace vardek

#endif  // VARDEK_CORE_SEARCH_H_
