#include "core/record_scan.h"

#include <algorithm>
#include <span>

#include "core/record_store.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define VARDEK_SSE2_PATH 1
// The 32-bit build targets processors without SSE2 too: only these functions
// use it, and only after the processor said it has it.
#define VARDEK_SSE2 __attribute__((target("sse2")))
#endif

namespace vardek {
namespace {

// The record heads fold Cyrillic а-я / А-Я only.
constexpr uint8_t Raised(uint8_t b) { return b >= 0xE0 ? static_cast<uint8_t>(b - 0x20) : b; }
constexpr uint8_t Lowered(uint8_t b) {
  return (b >= 0xC0 && b <= 0xDF) ? static_cast<uint8_t>(b + 0x20) : b;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

RecordScanner::RecordScanner(const SearchPattern& pattern, Path path)
    : exact_(Bytes(pattern.exact)),
      upper_(Bytes(pattern.upper)),
      lower_(Bytes(pattern.lower)),
      m_(pattern.exact.size()),
      path_(path != Path::kPlain && Sse2Available() ? Path::kSse2 : Path::kPlain) {
  if (m_ == 0 || m_ > kRecordSize) return;
  first_ = CandidatesAt(0);
  last_ = CandidatesAt(m_ - 1);
}

bool RecordScanner::Sse2Available() {
#if defined(__x86_64__)
  return true;
#elif defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

RecordScanner::ByteSet RecordScanner::CandidatesAt(size_t k) const {
  ByteSet set;
  for (int v = 0; v < 256; ++v) {
    const auto b = static_cast<uint8_t>(v);
    if (b == exact_[k] || Raised(b) == upper_[k] || Lowered(b) == lower_[k]) {
      set.bytes[set.count++] = b;
      set.has[b] = true;
    }
  }
  return set;
}

bool RecordScanner::MatchAt(const uint8_t* p, size_t j) const {
  const size_t o = j % kRecordSize;
  if (o + m_ > kRecordSize) return false;  // would run into the next record
  const uint8_t* at = p + j;
  size_t k = 0;
  while (k < m_ && at[k] == exact_[k]) ++k;
  if (k == m_) return true;
  if (o + m_ > kMaxHead) return false;
  k = 0;
  while (k < m_ && Raised(at[k]) == upper_[k]) ++k;
  if (k < m_) {
    k = 0;
    while (k < m_ && Lowered(at[k]) == lower_[k]) ++k;
    if (k < m_) return false;
  }
  // A folded form counts only within the head: no zero byte before its end.
  const uint8_t* record = at - o;
  for (k = 0; k < o + m_; ++k) {
    if (record[k] == 0) return false;
  }
  return true;
}

size_t RecordScanner::ScanPlain(const uint8_t* p, size_t n, size_t from) const {
  const size_t back = m_ - 1;
  for (size_t j = from; j + m_ <= n; ++j) {
    if (first_.has[p[j]] && last_.has[p[j + back]] && MatchAt(p, j)) return j;
  }
  return kNone;
}

#ifdef VARDEK_SSE2_PATH

// kBytes compares per load: the byte sets padded by repeating their first byte.
template <int kBytes>
VARDEK_SSE2 size_t RecordScanner::ScanSse2With(const uint8_t* p, size_t n) const {
  __m128i first[kBytes], last[kBytes];
  for (int i = 0; i < kBytes; ++i) {
    first[i] = _mm_set1_epi8(static_cast<char>(first_.bytes[i < first_.count ? i : 0]));
    last[i] = _mm_set1_epi8(static_cast<char>(last_.bytes[i < last_.count ? i : 0]));
  }
  const size_t back = m_ - 1;
  size_t j = 0;
  // 32 positions a step, while the loads of their last bytes stay within p[0..n).
  for (; j + back + 32 <= n; j += 32) {
    const __m128i* a = reinterpret_cast<const __m128i*>(p + j);
    const __m128i* z = reinterpret_cast<const __m128i*>(p + j + back);
    const __m128i a0 = _mm_loadu_si128(a), a1 = _mm_loadu_si128(a + 1);
    const __m128i z0 = _mm_loadu_si128(z), z1 = _mm_loadu_si128(z + 1);
    __m128i f0 = _mm_cmpeq_epi8(a0, first[0]), f1 = _mm_cmpeq_epi8(a1, first[0]);
    __m128i l0 = _mm_cmpeq_epi8(z0, last[0]), l1 = _mm_cmpeq_epi8(z1, last[0]);
    for (int i = 1; i < kBytes; ++i) {
      f0 = _mm_or_si128(f0, _mm_cmpeq_epi8(a0, first[i]));
      f1 = _mm_or_si128(f1, _mm_cmpeq_epi8(a1, first[i]));
      l0 = _mm_or_si128(l0, _mm_cmpeq_epi8(z0, last[i]));
      l1 = _mm_or_si128(l1, _mm_cmpeq_epi8(z1, last[i]));
    }
    uint32_t hits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(f0, l0))) |
                    static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(f1, l1))) << 16;
    for (; hits != 0; hits &= hits - 1) {
      const size_t at = j + static_cast<size_t>(__builtin_ctz(hits));
      if (MatchAt(p, at)) return at;
    }
  }
  return ScanPlain(p, n, j);  // the last positions
}

size_t RecordScanner::ScanSse2(const uint8_t* p, size_t n) const {
  const int most = std::max(first_.count, last_.count);
  if (most == 1) return ScanSse2With<1>(p, n);
  if (most == 2) return ScanSse2With<2>(p, n);
  return ScanSse2With<5>(p, n);
}

#else

size_t RecordScanner::ScanSse2(const uint8_t* p, size_t n) const { return ScanPlain(p, n, 0); }

#endif

size_t RecordScanner::FirstMatch(const RepairRecord* records, size_t count) const {
  if (count == 0 || m_ == 0) return 0;
  if (m_ > kRecordSize) return count;
  const uint8_t* p = records->data();
  const size_t n = count * kRecordSize;
  const size_t at = path_ == Path::kSse2 ? ScanSse2(p, n) : ScanPlain(p, n, 0);
  return at == kNone ? count : at / kRecordSize;
}

int32_t RecordScanner::FirstMatch(const RecordStore& store, int32_t from, int32_t to) const {
  for (int32_t i = from; i <= to;) {
    const std::span<const RepairRecord> run = store.RecordRun(i);
    const size_t n = std::min<size_t>(run.size(), static_cast<size_t>(to - i) + 1);
    const size_t hit = FirstMatch(run.data(), n);
    if (hit < n) return i + static_cast<int32_t>(hit);
    i += static_cast<int32_t>(n);
  }
  return 0;
}

}  // namespace vardek
