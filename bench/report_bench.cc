// Selection report speed, as ratios measured in the same run:
//   report / raw  - WriteSelectionReport against writing the same bytes in one go
//                   to a new file, flushed and renamed over the old one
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
#include <string>
#include <vector>

#include "bench/journal_gen.h"
#include "core/env.h"
#include "core/record.h"
#include "core/record_store.h"
#include "core/report.h"
#include "core/search.h"

namespace vardek {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A journal of the shared generator with `marker` appended to the symptom of
// every `every`-th record.
std::vector<RepairRecord> MakeRecords(int n, int every, const std::string& marker) {
  std::vector<RepairRecord> out = bench::MakeJournal(n, 12345);
  for (int i = 0; i < n; i += every) {
    StoreFieldText(out[i], Field::kSymptom, FieldText(out[i], Field::kSymptom) + " " + marker);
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
  store.Assign(MakeRecords(n, every, marker));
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
    ok = WriteSelectionReport(env, store, marker, /*new_report=*/true, nullptr).ok() && ok;
  });
  // A new report is written to a new file, flushed and renamed over the old
  // one: so is the raw write.
  const double raw = BestSeconds(runs, [&] {
    env.Delete("raw.txt.new");
    std::unique_ptr<File> f;
    size_t written = 0;
    ok = env.Open("raw.txt.new", OpenMode::kCreateNew, &f).ok() && ok;
    if (f) {
      ok = f->Write(bytes.data(), bytes.size(), &written).ok() && f->Sync().ok() &&
           f->Close().ok() && env.Rename("raw.txt.new", "raw.txt").ok() && ok;
    }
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
  // A marker the generator never writes, so exactly the marked records match.
  vardek::Run("all match", all, 1, "#zq7");
  vardek::Run("1 in 10000 match", few, 10000, "#zq7");
  fs::current_path(old);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
