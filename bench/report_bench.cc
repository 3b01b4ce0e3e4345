// Selection report speed, as ratios measured in the same run:
//   report / raw  - WriteSelectionReport against writing the same bytes in one go
//                   to a new file, flushed and renamed over the old one
//   report / scan - against the report's scan over the same records, writing nothing
//   (report - scan) / raw - what collecting and writing the entries costs
//                   beyond the scan, against writing the same bytes
// Cases: 100k records that all match (writing dominates) and 1M records of
// which few match (the scan dominates). Target: report within 2x of raw.
// (The report that matches nothing is in search_bench, against a plain scan.)
//
//   report_bench [records_all_match] [records_few_match]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "bench/journal_gen.h"
#include "core/env.h"
#include "core/record.h"
#include "core/record_scan.h"
#include "core/record_store.h"
#include "core/report.h"
#include "core/search.h"

namespace vardek::bench {
namespace {

// Loads a journal of the shared generator with `marker` appended to the
// symptom of every `every`-th record.
void LoadMarked(Env& env, RecordStore& store, int n, int every, const std::string& marker) {
  const bool written =
      WriteJournalFile(RecordStore::kDefaultDataFile, n, 12345, [&](int k, RepairRecord& r) {
        if (k % every == 0) {
          StoreFieldText(r, Field::kSymptom, FieldText(r, Field::kSymptom) + " " + marker);
        }
      });
  if (!written) Fail("write journal");
  Check(store.LoadRecords(env), "load");
  env.Delete(RecordStore::kDefaultDataFile);
}

void Run(const char* name, int n, int every, const std::string& marker) {
  Env& env = *Env::Default();
  RecordStore store;
  LoadMarked(env, store, n, every, marker);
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
  // The report's own scan, the same records visited, nothing written.
  const RecordScanner scanner(pattern);
  const int32_t last = store.RecordCount();
  const double scan = BestSeconds(runs, [&] {
    matches = 0;
    for (int32_t i = scanner.FirstMatch(store, 1, last); i != 0;
         i = scanner.FirstMatch(store, i + 1, last)) {
      ++matches;
    }
  });
  std::error_code ec;
  if (std::filesystem::file_size(kReportFileName, ec) != bytes.size()) ok = false;
  if (!ok) Fail(std::string(name) + ": the report failed or wrote other bytes");

  // A write of a few kilobytes is too short to set anything against.
  char raw_ratios[64] = "- | -";
  if (bytes.size() >= (size_t{1} << 20)) {
    std::snprintf(raw_ratios, sizeof raw_ratios, "%.2f | %.2f", report / raw,
                  (report - scan) / raw);
  }
  std::printf("| %s, %d records | %lld | %.1f | %.2f | %s |\n", name, n,
              static_cast<long long>(matches), bytes.size() / 1e6, report / scan, raw_ratios);
  std::fflush(stdout);
}

}  // namespace
}  // namespace vardek::bench

int main(int argc, char** argv) {
  const int all = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int few = argc > 2 ? std::atoi(argv[2]) : 1000000;
  return vardek::bench::RunBenchmark([&] {
    vardek::bench::ScratchDir dir;
    dir.RequireFree(uint64_t{2} * std::max(all, few) * vardek::kRecordSize);
    std::printf(
        "Selection report, page-cache figures:\n\n"
        "| case | entries | MB written | report / scan | report / raw | (report - scan) / raw |\n"
        "|---|:---:|:---:|---:|---:|---:|\n");
    // A marker the generator never writes, so exactly the marked records match.
    vardek::bench::Run("all match", all, 1, "#zq7");
    vardek::bench::Run("1 in 10000 match", few, 10000, "#zq7");
  });
}
