// Selection report speed, as ratios measured in the same run:
//   report / raw  - WriteSelectionReport against writing the same bytes in one go
//   report / scan - against RecordMatches over the same records, writing nothing
//   (report - scan) / raw - what collecting and writing the entries costs
//                   beyond the scan, against writing the same bytes
// Cases: 100k records that all match (writing dominates) and 1M records of
// which few match (the scan dominates). Target: report within 2x of raw.
//
//   report_bench [records_all_match] [records_few_match]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/record.h"
#include "core/record_store.h"
#include "core/report.h"
#include "core/search.h"

namespace vardek {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Windows-1251 words for realistic field texts.
const char* const kDevices[] = {"\xcc\xee\xed\xe8\xf2\xee\xf0 LG",  // Монитор LG
                                "\xd2\xe5\xeb\xe5\xe2\xe8\xe7\xee\xf0 Sony",
                                "\xcf\xf0\xe8\xed\xf2\xe5\xf0 HP", "\xc1\xcf Codegen 300W"};
const char* const kSymptoms[] = {"\xcd\xe5\xf2 \xe8\xe7\xee\xe1\xf0\xe0\xe6\xe5\xed\xe8\xff",
                                 "\xcd\xe5 \xe2\xea\xeb\xfe\xf7\xe0\xe5\xf2\xf1\xff",
                                 "\xd8\xf3\xec \xe8 \xf2\xf0\xe5\xf1\xea"};
const char* const kLines[] = {
    "\xc2\xe7\xe4\xf3\xeb\xe8\xf1\xfc \xea\xee\xed\xe4\xe5\xed\xf1\xe0\xf2\xee\xf0\xfb",
    "\xc7\xe0\xec\xe5\xed\xe5\xed\xfb C12, C14",
    "\xcf\xf0\xee\xe2\xe5\xf0\xe5\xed \xe1\xeb\xee\xea \xef\xe8\xf2\xe0\xed\xe8\xff",
    "\xcf\xe5\xf0\xe5\xef\xe0\xff\xed \xf0\xe0\xe7\xfa\xe5\xec"};

// `marker` goes into the symptom of every `every`-th record.
std::vector<RepairRecord> MakeRecords(int n, int every, const std::string& marker) {
  std::mt19937 rng(12345);
  std::vector<RepairRecord> out(n);
  for (int i = 0; i < n; ++i) {
    RepairRecord& r = out[i];
    StoreFieldText(r, Field::kDevice, kDevices[rng() % 4]);
    std::string symptom = kSymptoms[rng() % 3];
    if (i % every == 0) symptom += " " + marker;
    StoreFieldText(r, Field::kSymptom, symptom);
    StoreFieldText(r, Field::kTechnician, "\xc8\xe2\xe0\xed\xee\xe2");  // Иванов
    std::string diagnosis;
    const int lines = 2 + rng() % 20;
    for (int l = 0; l < lines; ++l) {
      if (l) diagnosis += "\r\n";
      diagnosis += kLines[rng() % 4];
    }
    StoreFieldText(r, Field::kDiagnosis, diagnosis);
  }
  return out;
}

template <typename F>
double BestSeconds(int runs, F&& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

void Run(const char* name, int n, int every, const std::string& marker) {
  Env& env = *Env::Default();
  RecordStore store;
  if (!store.Assign(MakeRecords(n, every, marker)).ok()) {
    std::fprintf(stderr, "out of memory for %d records\n", n);
    return;
  }
  SetLastSearchText(marker);
  const SearchPattern pattern = MakeSelectionPattern(marker);

  // The exact bytes the report writes, for the raw baseline.
  std::string bytes;
  for (int32_t i = 1; i <= store.RecordCount(); ++i) {
    const RepairRecord& r = store.Record(i);
    if (!RecordMatches(r, pattern)) continue;
    AppendReportEntry(bytes, i, FieldText(r, Field::kDevice), FieldText(r, Field::kSymptom),
                      FieldText(r, Field::kDiagnosis));
  }

  const int runs = 3;
  bool ok = true;
  const double report = BestSeconds(runs, [&] {
    ok = WriteSelectionReport(env, store, /*new_report=*/true, nullptr).ok() && ok;
  });
  const double raw = BestSeconds(runs, [&] {
    env.Delete("raw.txt");
    std::unique_ptr<File> f;
    size_t written = 0;
    ok = env.Open("raw.txt", OpenMode::kAppendCreate, &f).ok() && ok;
    if (f) ok = f->Write(bytes.data(), bytes.size(), &written).ok() && f->Close().ok() && ok;
  });
  int64_t matches = 0;
  const double scan = BestSeconds(runs, [&] {
    matches = 0;
    for (int32_t i = 1; i <= store.RecordCount(); ++i)
      matches += RecordMatches(store.Record(i), pattern);
  });
  std::error_code ec;
  if (fs::file_size(kReportFileName, ec) != bytes.size()) ok = false;

  std::printf(
      "%-22s %8d records %8lld entries %8.1f MB | report %7.3f s  raw %7.3f s  scan %7.3f s"
      " | report/raw %5.2f  report/scan %5.2f  (report-scan)/raw %5.2f%s\n",
      name, n, static_cast<long long>(matches), bytes.size() / 1e6, report, raw, scan, report / raw,
      report / scan, report / (scan + raw), ok ? "" : "  (FAILED)");
}

}  // namespace
}  // namespace vardek

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const int all = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int few = argc > 2 ? std::atoi(argv[2]) : 1000000;
  std::string dir = (fs::temp_directory_path() / "report_bench_XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  vardek::Run("all match", all, 1, "\xe7\xe0\xea\xe0\xe7");  // заказ
  vardek::Run("1 in 10000 match", few, 10000, "\xe7\xe0\xea\xe0\xe7");
  fs::current_path(old);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
