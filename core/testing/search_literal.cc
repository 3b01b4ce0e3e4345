#include "core/testing/search_literal.h"

#include <cstddef>

#include "core/record_store.h"

namespace vardek::testing {
namespace {

// True when `needle` is found at any position of `hay` as a run of
// consecutive equal bytes.
bool Occurs(const uint8_t* hay, size_t hay_len, const uint8_t* needle, size_t len) {
  if (len > hay_len) return false;
  for (size_t i = 0; i + len <= hay_len; ++i) {
    size_t k = 0;
    while (k < len && hay[i + k] == needle[k]) ++k;
    if (k == len) return true;
  }
  return false;
}

}  // namespace

bool LiteralRecordMatches(const RepairRecord& record, const SearchPattern& pattern) {
  uint8_t raised[kMaxHead];
  uint8_t lowered[kMaxHead];
  size_t head = 0;
  while (head < kMaxHead && record.bytes[head] != 0) {
    const uint8_t b = record.bytes[head];
    raised[head] = b >= 0xE0 ? b - 0x20 : b;
    lowered[head] = (b >= 0xC0 && b <= 0xDF) ? b + 0x20 : b;
    ++head;
  }
  auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  return Occurs(raised, head, bytes(pattern.upper), pattern.upper.size()) ||
         Occurs(lowered, head, bytes(pattern.lower), pattern.lower.size()) ||
         Occurs(record.data(), kRecordSize, bytes(pattern.exact), pattern.exact.size());
}

int32_t LiteralFindNextRecord(const RecordStore& store, const SearchPattern& pattern) {
  const int32_t k = store.CurrentIndex();
  const int32_t n = store.RecordCount();
  for (int32_t i = k + 1; i <= n; ++i) {
    if (LiteralRecordMatches(store.Record(i), pattern)) return i;
  }
  for (int32_t i = 1; i <= k; ++i) {
    if (LiteralRecordMatches(store.Record(i), pattern)) return i;
  }
  return 0;
}

}  // namespace vardek::testing
