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

std::string_view FieldTextView(const RepairRecord& record, Field f) {
  // The diagnosis is mostly filling: its blanks are skipped a word at a time.
  std::string_view b = FieldBytes(record, f);
  size_t n = b.size();
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
  auto word = [&b](size_t at) {
    uint64_t w;
    std::memcpy(&w, b.data() + at, sizeof w);
    return w ^ kBlanks;
  };
  while (n >= 32 && (word(n - 32) | word(n - 24) | word(n - 16) | word(n - 8)) == 0) n -= 32;
  while (n >= 8 && word(n - 8) == 0) n -= 8;
  while (n > 0 && static_cast<uint8_t>(b[n - 1]) == kBlank) --n;
  return b.substr(0, n);
}

std::string FieldText(const RepairRecord& record, Field f) {
  return std::string(FieldTextView(record, f));
}

bool SameFieldText(const RepairRecord& a, const RepairRecord& b, Field f) {
  // Blank-filled to one width: the same text is the same bytes.
  return FieldBytes(a, f) == FieldBytes(b, f) && !FieldTextView(a, f).empty();
}

int SameFields(const RepairRecord& a, const RepairRecord& b) {
  int n = 0;
  for (const Field f : kFields) n += SameFieldText(a, b, f);
  return n;
}
bool IsStrayControl(std::string_view b, size_t i, Field f) {
  const auto c = static_cast<uint8_t>(b[i]);
  if (c >= 0x20 && c != 0x7F) return false;
  if (f != Field::kDiagnosis) return true;
  if (c == '\r' && (i + 1 == b.size() || b[i + 1] == '\n')) return false;
  return !(c == '\n' && i > 0 && b[i - 1] == '\r');
}

bool IsSoundRecord(const RepairRecord& record) {
  // A machine word at a time: a word without a byte below 0x20 or of 0x7F
  // (the test for a byte below n of a word, exact for n <= 128) needs no
  // further look; only the bytes of the others, most of them a diagnosis'
  // line breaks, go through the rule.
  using Word = size_t;
  constexpr Word kOnes = ~Word{0} / 0xFF, kHigh = kOnes * 0x80;
  for (int f = 0; f < kFieldCount; ++f) {
    const Field field = static_cast<Field>(f);
    const std::string_view b = FieldBytes(record, field);
    for (size_t at = 0; at < b.size(); at += sizeof(Word)) {
      Word w;
      std::memcpy(&w, b.data() + at, sizeof w);
      const Word del = w ^ (0x7F * kOnes);
      if (((((w - 0x20 * kOnes) & ~w) | ((del - kOnes) & ~del)) & kHigh) == 0) continue;
      for (size_t i = at; i < at + sizeof(Word); ++i) {
        if (IsStrayControl(b, i, field)) return false;
      }
    }
  }
  return true;
}
static_assert(kFieldLayout[0].width % 8 == 0 && kFieldLayout[1].width % 8 == 0 &&
              kFieldLayout[2].width % 8 == 0 && kFieldLayout[3].width % 8 == 0);

namespace {

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint32_t Rotl(uint32_t v, int r) { return (v << r) | (v >> (32 - r)); }

uint32_t Round(uint32_t acc, uint32_t word) {
  return Rotl(acc + word * 0x85EBCA77u, 13) * 0x9E3779B1u;
}

uint32_t Avalanche(uint32_t h) {
  h ^= h >> 15;
  h *= 0x85EBCA77u;
  h ^= h >> 13;
  h *= 0xC2B2AE3Du;
  return h ^ (h >> 16);
}

}  // namespace

// 64 bits from four 32-bit lanes.
uint64_t RecordHash(const RepairRecord& record) {
  const uint8_t* p = record.bytes.data();
  uint32_t a = 0x9E3779B1u, b = 0x85EBCA77u, c = 0xC2B2AE3Du, d = 0x27D4EB2Fu;
  size_t k = 0;
  for (; k + 16 <= kRecordSize; k += 16) {
    a = Round(a, Load32(p + k));
    b = Round(b, Load32(p + k + 4));
    c = Round(c, Load32(p + k + 8));
    d = Round(d, Load32(p + k + 12));
  }
  for (; k + 4 <= kRecordSize; k += 4) a = Round(a, Load32(p + k));
  static_assert(kRecordSize % 4 == 0);
  return (static_cast<uint64_t>(Avalanche(a ^ Rotl(c, 7))) << 32) | Avalanche(b ^ Rotl(d, 11));
}

}  // namespace vardek
