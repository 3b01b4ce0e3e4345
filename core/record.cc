#include "core/record.h"

#include <algorithm>
#include <cstring>

namespace vardek {

void StoreFieldText(RepairRecord& record, Field f, std::string_view text) {
  const FieldLayout& l = LayoutOf(f);
  uint8_t* dst = record.data() + l.offset;
  const size_t n = std::min(text.size(), l.width);
  std::memcpy(dst, text.data(), n);
  std::memset(dst + n, kBlank, l.width - n);
}

std::string_view FieldBytes(const RepairRecord& record, Field f) {
  const FieldLayout& l = LayoutOf(f);
  return {reinterpret_cast<const char*>(record.data() + l.offset), l.width};
}

std::string FieldText(const RepairRecord& record, Field f) {
  std::string_view b = FieldBytes(record, f);
  size_t n = b.size();
  while (n > 0 && static_cast<uint8_t>(b[n - 1]) == kBlank) --n;
  return std::string(b.substr(0, n));
}

}  // namespace vardek
