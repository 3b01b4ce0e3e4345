// Search scan speed with no hit, as ratios measured in one run over the same
// records:
//   fast / literal - FindNextRecord against the step-by-step transcription of
//                    the matching rule (copy and fold both heads, three plain
//                    substring searches); target at least 10x
//   fast / memmem  - against one plain memmem per record over its 1384 bytes,
//                    which does no folding at all; target within 4x
// Each figure is the best of a few passes over 10k, 100k and 1M records, for
// a Cyrillic and a Latin pattern that no record holds.
//
//   search_bench [max_records]
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/record.h"
#include "core/record_store.h"
#include "core/search.h"
#include "core/testing/search_literal.h"

namespace vardek {
namespace {

using Clock = std::chrono::steady_clock;

// Windows-1251 texts in the journal's style.
const char* const kDevices[] = {
    "\xcc\xee\xed\xe8\xf2\xee\xf0 LG",                     // Монитор LG
    "\xd2\xe5\xeb\xe5\xe2\xe8\xe7\xee\xf0 Sony",           // Телевизор Sony
    "\xcf\xf0\xe8\xed\xf2\xe5\xf0 HP LaserJet",            // Принтер HP LaserJet
    "\xc1\xeb\xee\xea \xef\xe8\xf2\xe0\xed\xe8\xff ATX"};  // Блок питания ATX
const char* const kSymptoms[] = {
    "\xcd\xe5\xf2 \xe8\xe7\xee\xe1\xf0\xe0\xe6\xe5\xed\xe8\xff",  // Нет изображения
    "\xcd\xe5 \xe2\xea\xeb\xfe\xf7\xe0\xe5\xf2\xf1\xff",          // Не включается
    "\xd8\xf3\xec \xe8 \xf2\xf0\xe5\xf1\xea \xe2 \xe4\xe8\xed\xe0\xec"  // Шум и треск в динамике
};
const char* const kTechnicians[] = {"\xc8\xe2\xe0\xed\xee\xe2", "\xcf\xe5\xf2\xf0\xee\xe2",
                                    "\xd1\xe8\xe4\xee\xf0\xee\xe2"};  // Иванов Петров Сидоров
const char* const kLines[] = {
    "\xc2\xe7\xe4\xf3\xeb\xe8\xf1\xfc \xea\xee\xed\xe4\xe5\xed\xf1\xe0\xf2\xee\xf0\xfb "
    "\xef\xee \xef\xe8\xf2\xe0\xed\xe8\xfe",  // Вздулись конденсаторы по питанию
    "\xc7\xe0\xec\xe5\xed\xe5\xed\xfb C12, C14",  // Заменены C12, C14
    "\xcf\xf0\xee\xe2\xe5\xf0\xe5\xed \xe1\xeb\xee\xea \xef\xe8\xf2\xe0\xed\xe8\xff, "
    "\xee\xe1\xf0\xe0\xe7 \xed\xe0 \xe2\xfb\xf5\xee\xe4\xe5",  // Проверен блок питания, обрыв на
                                                               // выходе
    "\xcf\xe5\xf0\xe5\xef\xe0\xff\xed \xf0\xe0\xe7\xfa\xe5\xec USB",  // Перепаян разъем USB
    "\xcf\xee\xf7\xe8\xf1\xf2\xe8\xeb \xea\xee\xed\xf2\xe0\xea\xf2\xfb, "
    "\xef\xf0\xee\xe3\xed\xe0\xeb 24 \xf7\xe0\xf1\xe0"};  // Почистил контакты, прогнал 24 часа

std::vector<RepairRecord> MakeRecords(int n) {
  std::mt19937 rng(777);
  std::vector<RepairRecord> out(n);
  for (RepairRecord& r : out) {
    StoreFieldText(r, Field::kDevice, kDevices[rng() % 4]);
    StoreFieldText(r, Field::kSymptom, kSymptoms[rng() % 3]);
    StoreFieldText(r, Field::kTechnician, kTechnicians[rng() % 3]);
    std::string diagnosis;
    for (int l = 2 + rng() % 20; l > 0; --l) diagnosis += std::string(kLines[rng() % 5]) + "\r\n";
    StoreFieldText(r, Field::kDiagnosis, diagnosis);
  }
  return out;
}

template <typename F>
double BestSeconds(int passes, F&& f) {
  double best = 1e100;
  for (int p = 0; p < passes; ++p) {
    const auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

volatile int64_t g_sink;

void Run(const std::vector<RepairRecord>& all, int n, const char* name, const std::string& text) {
  RecordStore store;
  store.Assign(std::vector<RepairRecord>(all.begin(), all.begin() + n));
  store.SetCurrentIndex(1);
  const SearchPattern pattern = MakeSearchPattern(text);
  const int passes = n >= 1000000 ? 2 : 5;
  int32_t fast_hit = -1, literal_hit = -1;
  const double fast = BestSeconds(passes, [&] { fast_hit = FindNextRecord(store, pattern); });
  const double literal = BestSeconds(n >= 1000000 ? 1 : passes, [&] {
    literal_hit = testing::LiteralFindNextRecord(store, pattern);
  });
  const double mem = BestSeconds(passes, [&] {
    int64_t found = 0;
    for (int i = 0; i < n; ++i) {
      found += memmem(all[i].data(), kRecordSize, text.data(), text.size()) != nullptr;
    }
    g_sink = found;
  });
  if (fast_hit != 0 || literal_hit != 0)
    std::printf("  (unexpected hit: %d %d)\n", fast_hit, literal_hit);
  const double mb = double(n) * kRecordSize / 1e6;
  std::printf(
      "%8d %-8s  fast %8.0f MB/s  literal %7.0f MB/s  memmem %8.0f MB/s  "
      "speed fast/literal %6.1fx  time fast/memmem %4.2fx\n",
      n, name, mb / fast, mb / literal, mb / mem, literal / fast, fast / mem);
}

}  // namespace
}  // namespace vardek

int main(int argc, char** argv) {
  const int max_records = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const std::vector<vardek::RepairRecord> all = vardek::MakeRecords(max_records);
  // "трансформатор": a Cyrillic word whose first letter is common in the records.
  const std::string cyrillic = "\xf2\xf0\xe0\xed\xf1\xf4\xee\xf0\xec\xe0\xf2\xee\xf0";
  const std::string latin = "Samsung";
  for (int n : {10000, 100000, 1000000}) {
    if (n > max_records) break;
    vardek::Run(all, n, "cyrillic", cyrillic);
    vardek::Run(all, n, "latin", latin);
  }
  return 0;
}
