// Search and selection scans over the whole journal with no hit, each against
// a baseline timed in the same run over the same bytes in memory:
//   find / SSE2, report / SSE2 - FindNextRecord and WriteSelectionReport
//       (a report that selects nothing) for one 6-byte pattern, against the
//       plain SSE2 scan for that pattern alone (bench_support.h); target
//       within 2x
//   literal / fast - the step-by-step transcription of the matching rule
//       (copy and fold both heads, three plain substring searches) against
//       FindNextRecord; target at least 10x
//   fast / memmem  - FindNextRecord against one memmem per record over its
//       1384 bytes, which folds nothing (only where the C library has memmem)
// The journal comes from the shared generator and is loaded the way the
// program loads it, so the bytes scanned are the store's own. Each figure is
// the best of a few passes over 10k, 100k and 1M records.
//
//   search_bench [max_records]
#include <string.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "bench/journal_gen.h"
#include "core/env.h"
#include "core/record.h"
#include "core/record_store.h"
#include "core/report.h"
#include "core/search.h"
#include "core/testing/search_literal.h"

namespace vardek::bench {
namespace {

// Patterns that no generated record holds, in Windows-1251. The six-byte one
// starts and ends with letters common in the journal's texts; the Cyrillic
// word starts with one.
const std::string kSixBytes = To1251("клапан");
const std::string kCyrillic = To1251("стабилизатора");
const std::string kLatin = "Toshiba";

#if defined(__GLIBC__)
constexpr bool kHaveMemmem = true;
int64_t MemmemCount(const RecordStore& store, const std::string& text) {
  int64_t found = 0;
  for (int32_t i = 1; i <= store.RecordCount(); ++i) {
    found += memmem(store.Record(i).data(), kRecordSize, text.data(), text.size()) != nullptr;
  }
  return found;
}
#else
constexpr bool kHaveMemmem = false;
int64_t MemmemCount(const RecordStore&, const std::string&) { return 0; }
#endif

struct Rows {
  std::string scan;
  std::string rule;
};

// Ratios of FindNextRecord to the literal rule and to memmem, for `text`.
void RuleRatios(const RecordStore& store, const std::string& text, int passes, double* literal,
                double* mem) {
  const SearchPattern pattern = MakeSearchPattern(text);
  int32_t fast_hit = -1, literal_hit = -1;
  int64_t mem_hits = 0;
  const std::vector<double> t =
      BestSecondsInTurn(passes, {[&] { fast_hit = FindNextRecord(store, pattern); },
                                 [&] { mem_hits = MemmemCount(store, text); }});
  const double fast = t[0], m = t[1];
  const double lit = BestSeconds(store.RecordCount() >= 1000000 ? 1 : passes, [&] {
    literal_hit = testing::LiteralFindNextRecord(store, pattern);
  });
  if (fast_hit != 0 || literal_hit != 0 || mem_hits != 0) Fail("a pattern without hits was found");
  *literal = lit / fast;
  *mem = kHaveMemmem ? fast / m : 0;
}

// Fails unless the plain scan counts a word with many hits as a byte-by-byte
// search does: a baseline that skips work would flatter nothing but itself.
void CheckPlainScan(const std::vector<ByteSpan>& spans) {
  const std::string word = To1251("Замен");
  size_t expected = 0;
  for (const ByteSpan& s : spans) {
    const std::string_view bytes(reinterpret_cast<const char*>(s.data), s.size);
    for (size_t at = bytes.find(word); at != bytes.npos; at = bytes.find(word, at + 1)) ++expected;
  }
  if (expected == 0 || PlainSse2Count(spans, word) != expected) Fail("the plain scan miscounts");
}

bool Run(Env& env, int n, Rows* rows) {
  if (!WriteJournalFile(RecordStore::kDefaultDataFile, n, 777)) Fail("write journal");
  RecordStore store;
  const Status loaded = store.LoadRecords(env);
  env.Delete(RecordStore::kDefaultDataFile);
  if (loaded.op() == Status::Op::kOutOfMemory) {
    std::printf("%d records do not fit into memory here.\n\n", n);
    return false;
  }
  Check(loaded, "load");
  store.SetCurrentIndex(1);
  const int passes = n >= 1000000 ? 3 : 5;
  const double mb = double(n) * kRecordSize / 1e6;

  const std::vector<ByteSpan> spans = RecordRuns(store);
  if (n <= 10000) CheckPlainScan(spans);
  const SearchPattern pattern = MakeSearchPattern(kSixBytes);
  size_t base_hits = 1;
  int32_t found = -1;
  Status report_status;
  const std::vector<double> t = BestSecondsInTurn(
      passes,
      {[&] { base_hits = PlainSse2Count(spans, kSixBytes); },
       [&] { found = FindNextRecord(store, pattern); },
       [&] { report_status = WriteSelectionReport(env, store, kSixBytes, /*new_report=*/true, nullptr); }});
  const double base = t[0], find = t[1], report = t[2];
  Check(report_status, "report");
  std::error_code ec;
  if (base_hits != 0 || found != 0 || std::filesystem::file_size(kReportFileName, ec) != 0) {
    Fail("the six-byte pattern was found");
  }
  char line[256];
  std::snprintf(line, sizeof line, "| %d | %.0f | %.1f | %.2f | %.2f |\n", n, mb, base * 1e3,
                find / base, report / base);
  rows->scan += line;

  for (const auto& [name, text] : {std::pair{"Cyrillic", kCyrillic}, std::pair{"Latin", kLatin}}) {
    double literal, mem;
    RuleRatios(store, text, passes, &literal, &mem);
    if (kHaveMemmem) {
      std::snprintf(line, sizeof line, "| %d %s | %.1f | %.2f |\n", n, name, literal, mem);
    } else {
      std::snprintf(line, sizeof line, "| %d %s | %.1f | - |\n", n, name, literal);
    }
    rows->rule += line;
  }
  return true;
}

}  // namespace
}  // namespace vardek::bench

int main(int argc, char** argv) {
  using namespace vardek;
  const int max_records = argc > 1 ? std::atoi(argv[1]) : 1000000;
  return bench::RunBenchmark([&] {
    bench::ScratchDir dir;
    dir.RequireFree(uint64_t{2} * max_records * kRecordSize);
    bench::Rows rows;
    for (int n : {10000, 100000, 1000000}) {
      if (n > max_records || !bench::Run(*Env::Default(), n, &rows)) break;
    }
    std::printf(
        "Scan with no hit for a 6-byte pattern, against the plain SSE2 scan of the same bytes:\n\n"
        "| records | MB | SSE2 scan ms | find / SSE2 | report / SSE2 |\n"
        "|---:|:---:|---:|---:|---:|\n%s\n",
        rows.scan.c_str());
    std::printf(
        "Find with no hit against the literal rule and memmem (Cyrillic 13 bytes, Latin 7):\n\n"
        "| records, pattern | literal / fast | fast / memmem |\n|---|---:|---:|\n%s",
        rows.rule.c_str());
  });
}
