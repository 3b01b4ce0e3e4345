#include "core/search.h"

#include <algorithm>
#include <cstring>

#include "core/record_store.h"

namespace vardek {
namespace {

struct CaseTables {
  uint8_t upper[256];
  uint8_t lower[256];
};

// Small letter, capital: the further pairs of the code page.
constexpr uint8_t kFurtherPairs[][2] = {
    {0xB8, 0xA8}, {0x90, 0x80}, {0x83, 0x81}, {0x9A, 0x8A}, {0x9C, 0x8C},
    {0x9D, 0x8D}, {0x9E, 0x8E}, {0x9F, 0x8F}, {0xA2, 0xA1}, {0xBC, 0xA3},
    {0xB4, 0xA5}, {0xBA, 0xAA}, {0xB3, 0xB2}, {0xBF, 0xAF}, {0xBE, 0xBD},
};

constexpr CaseTables MakeCaseTables() {
  CaseTables t{};
  for (int b = 0; b < 256; ++b) t.upper[b] = t.lower[b] = static_cast<uint8_t>(b);
  auto pair = [&t](int small, int capital) {
    t.upper[small] = static_cast<uint8_t>(capital);
    t.lower[capital] = static_cast<uint8_t>(small);
  };
  for (int b = 0x61; b <= 0x7A; ++b) pair(b, b - 0x20);
  for (int b = 0xE0; b <= 0xFF; ++b) pair(b, b - 0x20);
  for (const auto& p : kFurtherPairs) pair(p[0], p[1]);
  return t;
}

constexpr CaseTables kCase = MakeCaseTables();

// The record heads fold Cyrillic а-я / А-Я only.
constexpr uint8_t Raised(uint8_t b) { return b >= 0xE0 ? static_cast<uint8_t>(b - 0x20) : b; }
constexpr uint8_t Lowered(uint8_t b) {
  return (b >= 0xC0 && b <= 0xDF) ? static_cast<uint8_t>(b + 0x20) : b;
}

// One pattern prepared for many records. Instead of copying and folding the
// two heads, it finds the record bytes that can start any of the three matches
// (with memchr, one pass per distinct byte) and folds only while verifying.
class Matcher {
 public:
  explicit Matcher(const SearchPattern& p)
      : exact_(Bytes(p.exact)), upper_(Bytes(p.upper)), lower_(Bytes(p.lower)), m_(p.exact.size()) {
    if (m_ == 0 || m_ > kRecordSize) return;
    // Bytes whose raised form is upper[0], whose lowered form is lower[0],
    // and exact[0]. For a pattern from MakeSearchPattern these are at most two.
    const uint8_t u = upper_[0], l = lower_[0];
    if (u < 0xE0) {
      Add(u);
      if (u >= 0xC0) Add(static_cast<uint8_t>(u + 0x20));
    }
    if (l < 0xC0 || l > 0xDF) {
      Add(l);
      if (l >= 0xE0) Add(static_cast<uint8_t>(l - 0x20));
    }
    Add(exact_[0]);
  }

  bool Matches(const uint8_t* rec) const {
    if (m_ == 0) return true;
    if (m_ > kRecordSize) return false;
    const void* zero = std::memchr(rec, 0, kMaxHead);
    const size_t head = zero ? static_cast<const uint8_t*>(zero) - rec : kMaxHead;
    const size_t starts = kRecordSize - m_ + 1;  // positions where the pattern fits
    for (int s = 0; s < first_count_; ++s) {
      const uint8_t c = first_[s];
      const uint8_t* p = rec;
      const uint8_t* end = rec + starts;
      while (p < end) {
        p = static_cast<const uint8_t*>(std::memchr(p, c, end - p));
        if (!p) break;
        if (At(rec, static_cast<size_t>(p - rec), head)) return true;
        ++p;
      }
    }
    return false;
  }

 private:
  static const uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
  }

  void Add(uint8_t b) {
    for (int i = 0; i < first_count_; ++i) {
      if (first_[i] == b) return;
    }
    first_[first_count_++] = b;
  }

  // Any of the three tests at position j of the record.
  bool At(const uint8_t* rec, size_t j, size_t head) const {
    const uint8_t* r = rec + j;
    if (r[0] == exact_[0] && std::memcmp(r + 1, exact_ + 1, m_ - 1) == 0) return true;
    if (j + m_ > head) return false;
    if (Raised(r[0]) == upper_[0]) {
      size_t k = 1;
      while (k < m_ && Raised(r[k]) == upper_[k]) ++k;
      if (k == m_) return true;
    }
    if (Lowered(r[0]) == lower_[0]) {
      size_t k = 1;
      while (k < m_ && Lowered(r[k]) == lower_[k]) ++k;
      if (k == m_) return true;
    }
    return false;
  }

  const uint8_t* exact_;
  const uint8_t* upper_;
  const uint8_t* lower_;
  size_t m_;
  uint8_t first_[5] = {};
  int first_count_ = 0;
};

}  // namespace

uint8_t CaseTableUpper(uint8_t b) { return kCase.upper[b]; }
uint8_t CaseTableLower(uint8_t b) { return kCase.lower[b]; }

std::string CutSearchText(std::string_view typed) {
  std::string_view t = typed.substr(0, std::min(typed.size(), kMaxSearchText));
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return std::string(t);
}

SearchPattern MakeSearchPattern(std::string_view text) {
  SearchPattern p{std::string(text), std::string(text), std::string(text)};
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    p.upper[i] = static_cast<char>(kCase.upper[b]);
    p.lower[i] = static_cast<char>(kCase.lower[b]);
  }
  return p;
}

bool RecordMatches(const RepairRecord& record, const SearchPattern& pattern) {
  return Matcher(pattern).Matches(record.data());
}

int32_t FindNextRecord(const RecordStore& store, const SearchPattern& pattern) {
  const Matcher matcher(pattern);
  const int32_t n = store.RecordCount();
  const int32_t k = std::clamp(store.CurrentIndex(), 0, n);
  for (int32_t i = k + 1; i <= n; ++i) {
    if (matcher.Matches(store.Record(i).data())) return i;
  }
  for (int32_t i = 1; i <= k; ++i) {
    if (matcher.Matches(store.Record(i).data())) return i;
  }
  return 0;
}

}  // namespace vardek
