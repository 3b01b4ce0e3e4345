// Disk taken by the history: a journal saved again and again with one
// record added each time, on a clock that moves as a user's would, the
// history compacted after each save as the tool and the program do it
// (CompactHistory: every version but the newest compressed). Two shapes:
// 25 saves in one day (the bounds keep 20 versions), and a full history of
// the bounds (one save on each of 29 earlier days, then 20 today: 49
// versions). The history's bytes on disk against the journal's, and against
// the same versions kept plain; the time a version's compaction takes.
// Target: the history within 3x of the journal.
//
//   history_bench [records...]      default 10000 150000
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/journal_gen.h"
#include "core/env.h"
#include "core/exit_save.h"
#include "core/history.h"
#include "core/journal_reader.h"
#include "core/record_store.h"
#include "core/testing/fault_env.h"

namespace vardek::bench {
namespace {

// Clock time "YYYYMMDD-HHMMSS" of save k on day `day` of December 2026.
std::string Stamp(int day, int k) {
  char s[32];
  std::snprintf(s, sizeof s, "202612%02d-%02d%02d00", day, 8 + k / 60, k % 60);
  return s;
}

struct Sizes {
  size_t versions = 0;
  uint64_t on_disk = 0;  // the history's files
  uint64_t plain = 0;    // the journals they hold
};

Sizes Measure(Env& env, const std::string& data) {
  std::vector<HistoryVersion> versions;
  Check(ListHistory(env, data, &versions), "history");
  Sizes s;
  s.versions = versions.size();
  for (const HistoryVersion& v : versions) {
    FileInfo info;
    Check(env.Stat(v.path, &info), "stat version");
    s.on_disk += info.size;
    JournalReader reader;
    Check(reader.Open(env, v.path), "open version");
    s.plain += reader.Original().size;
    reader.Close();
  }
  return s;
}

void Run(const std::vector<int>& sizes) {
  ScratchDir dir;
  Env& base = *Env::Default();
  const std::string data = InDirectory(base.CurrentDirectory(), "BASE.DAT");
  QuietSaveUi ui;
  std::string rows;
  for (int n : sizes) {
    struct Shape {
      const char* name;
      int past_days;  // one save on each, before today's
      int today;
    };
    for (const Shape& shape : {Shape{"25 saves in one day", 0, 25},
                               Shape{"full bounds: 29 days, then 20 today", 29, 20}}) {
      dir.RequireFree(uint64_t{4} * n * kRecordSize + (uint64_t{64} << 20));
      if (!WriteJournalFile(data, n, 777)) Fail("write journal");
      testing::FaultEnv env(&base);
      RecordStore store;
      store.SetDataFileName(data);
      Check(store.LoadFile(env, data), "load");
      double compact = 0;
      int compactions = 0;
      const int saves = shape.past_days + shape.today;
      for (int k = 0; k < saves; ++k) {
        const int day = k < shape.past_days ? 31 - shape.past_days + k : 31;
        env.SetTimeStamp(Stamp(day, k));
        Check(store.AppendRecord(), "append");
        store.UpdateRecord(store.RecordCount(), "Монитор", "не включается", "Петров",
                           "сохранение " + std::to_string(k));
        Check(SaveRecords(env, store, ui), "save");
        const double t = Seconds([&] { Check(CompactHistory(env, data, nullptr), "compact"); });
        if (k > 0) {
          compact += t;
          ++compactions;
        }
      }
      const uint64_t journal = static_cast<uint64_t>(store.RecordCount()) * kRecordSize;
      const Sizes s = Measure(env, data);
      char line[256];
      std::snprintf(line, sizeof line, "| %d, %s | %zu | %.0f | %.1f | %.2f | %.1f | %.2f |\n", n,
                    shape.name, s.versions, journal / 1e6, s.on_disk / 1e6,
                    double(s.on_disk) / double(journal), double(s.plain) / double(journal),
                    compactions > 0 ? compact / compactions : 0.0);
      rows += line;
      std::fflush(stdout);
      ClearHistory(env, data);
      env.Delete(HistoryDir(data));
      env.Delete(data);
    }
  }
  std::printf(
      "History on disk after saves of one added record each, compacted after each save:\n\n"
      "| journal, saves | versions | journal MB | history MB | history / journal | "
      "plain history / journal | compaction s per save |\n"
      "|---|:---:|---:|---:|---:|---:|---:|\n%s",
      rows.c_str());
}

}  // namespace
}  // namespace vardek::bench

int main(int argc, char** argv) {
  const std::vector<int> sizes = vardek::bench::SizesFromArgs(argc, argv, {10000, 150000});
  return vardek::bench::RunBenchmark([&] { vardek::bench::Run(sizes); });
}
