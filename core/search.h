// Text search over the records: the search text as kept, its three forms and
// the per-record test.
//
// Matching is asymmetric on purpose. The record's head (its bytes up to the
// first zero byte, at most the first 1023) is folded only for Cyrillic а-я /
// А-Я, while the pattern is folded by the whole Windows-1251 case table
// (Latin letters and the further pairs ё, ђ, ... included). So a Latin word
// matches in any case only where the record writes it all in capitals or all
// in small letters; a mixed-case word (Sony) matches only the same mixture,
// through the exact test over all 1384 bytes.
#ifndef VARDEK_CORE_SEARCH_H_
#define VARDEK_CORE_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/record.h"

namespace vardek {

class RecordStore;

// Longest search text, and longest record head the folded tests look at.
inline constexpr size_t kMaxSearchText = 1023;
inline constexpr size_t kMaxHead = 1023;

// The three forms of a search text, all of the same length.
struct SearchPattern {
  std::string exact;  // as typed (trimmed)
  std::string upper;  // small letters of the case table raised
  std::string lower;  // capital letters of the case table lowered
};

// The Windows-1251 case table: the capital of a small letter (Latin a-z,
// Cyrillic а-я, ё and the further pairs) and the small letter of a capital.
// Every other byte comes back unchanged.
uint8_t CaseTableUpper(uint8_t b);
uint8_t CaseTableLower(uint8_t b);

// The search text as kept from what was typed: the first 1023 bytes of
// `typed`, then without blanks (byte 32 only) at the start and the end.
std::string CutSearchText(std::string_view typed);

// The find's pattern for `text`: exact unchanged, upper and lower through the
// case table byte by byte.
SearchPattern MakeSearchPattern(std::string_view text);

// True when the record contains the text: `upper` in the raised head (E0-FF
// lowered by 20h), or `lower` in the lowered head (C0-DF raised by 20h), or
// `exact` anywhere in the 1384 bytes. An empty pattern occurs everywhere.
// The three strings must be of equal length, as MakeSearchPattern makes them.
bool RecordMatches(const RepairRecord& record, const SearchPattern& pattern);

// The first match after CurrentIndex, in ascending order, then from record 1
// up to and including the current record; 0 when none matches or the store has
// no records. Reads the store only.
int32_t FindNextRecord(const RecordStore& store, const SearchPattern& pattern);

}  // namespace vardek

#endif  // VARDEK_CORE_SEARCH_H_
