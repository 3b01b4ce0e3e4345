// Disk taken by the history, and the time its keeping costs: a journal saved
// again and again by short sessions (load, one record added, the exit save),
// on a clock that moves as a user's would, the history compacted after each
// session as the program does once its window is closed and the tool after a
// command (CompactHistory). Two shapes: 25 sessions in one day (the bounds
// keep 20 versions), and a full history of the bounds (one session on each of
// 29 earlier days, then 20 today: 49 versions); at 1M records and more, 6
// sessions in one day only.
//
// Each shape runs twice in the same run: the versions compacted into deltas
// (this machine kept them) and, as the baseline, into gzip files (what every
// version became before deltas, and what another site's versions still
// become: the compaction runs under another machine's name). "plain" is the
// history the sessions leave where no compaction ends, as short sessions of
// the program left it before its compaction went on after the window closed.
// Columns: the history's bytes on disk against the journal's; the exit save's
// mean time (SaveRecords: sort, write, flush, history, lineage, pruning) and
// the compaction's per session. Then an import's wait: the compaction after a
// save that replaces 1% of the records (an exported table edited and
// imported), which the tool does before it ends. Target: the history within
// 3x of the journal.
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

// Clock time "YYYYMMDD-HHMMSS" of session k on day `day` of December 2026.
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

struct Shape {
  const char* name;
  int past_days;  // one session on each, before today's
  int today;
};

// The form versions are compacted into: the compacting machine's name.
struct Form {
  const char* name;
  const char* machine;  // "" for the saving machine's own
};

// One session: the journal loaded, a record added, saved; the seconds the
// save took.
double Session(testing::FaultEnv& env, const std::string& data, int k) {
  RecordStore store;
  store.SetDataFileName(data);
  Check(store.LoadFile(env, data), "load");
  Check(store.AppendRecord(), "append");
  store.UpdateRecord(store.RecordCount(), "Монитор", "не включается", "Петров",
                     "сеанс " + std::to_string(k));
  QuietSaveUi ui;
  return Seconds([&] { Check(SaveRecords(env, store, ui), "save"); });
}

// The compaction after a save, as `form`'s machine; its seconds.
double Compact(testing::FaultEnv& env, const std::string& data, const Form& form) {
  testing::FaultEnv compactor(Env::Default());
  compactor.SetTimeStamp(env.TimeStamp());
  if (*form.machine != '\0') compactor.SetMachineName(form.machine);
  return Seconds([&] {
    const Compaction c = CompactHistory(compactor, data, nullptr);
    if (c.outcome != Compaction::Outcome::kDone) Check(c.failure, "compact");
  });
}

// An exported table edited (1% of the records changed) and imported: the
// save, then the compaction's seconds.
double ImportWait(testing::FaultEnv& env, const std::string& data, const Form& form) {
  RecordStore store;
  store.SetDataFileName(data);
  Check(store.LoadFile(env, data), "load");
  const int32_t step = 100;
  for (int32_t at = 1; at <= store.RecordCount(); at += step) {
    store.UpdateRecord(at, "Принтер", "замятие", "Сидоров", "правка " + std::to_string(at));
  }
  QuietSaveUi ui;
  Check(SaveRecords(env, store, ui, {}, SaveKind::kImport), "import");
  return Compact(env, data, form);
}

std::string Row(int n, const Shape& shape, const Form& form, const Sizes& s, uint64_t journal,
                double save, double compact) {
  char line[320];
  std::snprintf(
      line, sizeof line, "| %d, %s, %s | %zu | %.0f | %.1f | %.2f | %.1f | %.3f | %.3f |\n", n,
      shape.name, form.name, s.versions, journal / 1e6, s.on_disk / 1e6,
      double(s.on_disk) / double(journal), double(s.plain) / double(journal), save, compact);
  return line;
}

void Run(const std::vector<int>& sizes) {
  ScratchDir dir;
  Env& base = *Env::Default();
  const std::string data = InDirectory(base.CurrentDirectory(), "BASE.DAT");
  std::string rows, imports;
  const Form forms[] = {{"delta", ""}, {"gzip (baseline)", "OTHERSITE"}};
  for (int n : sizes) {
    const bool large = n >= 1000000;
    std::vector<Shape> shapes = {
        {large ? "6 sessions in one day" : "25 sessions in one day", 0, large ? 6 : 25}};
    if (!large) shapes.push_back({"full bounds: 29 days, then 20 today", 29, 20});
    for (const Shape& shape : shapes) {
      for (const Form& form : forms) {
        dir.RequireFree(uint64_t{4} * n * kRecordSize + (uint64_t{64} << 20));
        if (!WriteJournalFile(data, n, 777)) Fail("write journal");
        testing::FaultEnv env(&base);
        double save = 0, compact = 0;
        const int sessions = shape.past_days + shape.today;
        for (int k = 0; k < sessions; ++k) {
          env.SetTimeStamp(Stamp(k < shape.past_days ? 31 - shape.past_days + k : 31, k));
          save += Session(env, data, k);
          compact += Compact(env, data, form);
        }
        FileInfo info;
        Check(env.Stat(data, &info), "stat journal");
        rows +=
            Row(n, shape, form, Measure(env, data), info.size, save / sessions, compact / sessions);
        if (&shape == &shapes.front()) {
          env.SetTimeStamp(Stamp(31, sessions));
          char line[160];
          std::snprintf(line, sizeof line, "| %d, %s | %.3f |\n", n, form.name,
                        ImportWait(env, data, form));
          imports += line;
        }
        std::fflush(stdout);
        ClearHistory(env, data);
        env.Delete(HistoryDir(data));
        env.Delete(data);
      }
    }
  }
  std::printf(
      "History on disk after short sessions (load, one record added, exit save), compacted "
      "after each:\n\n"
      "| journal, sessions, form | versions | journal MB | history MB | history / journal | "
      "plain history / journal | exit save s | compaction s per session |\n"
      "|---|:---:|---:|---:|---:|---:|---:|---:|\n%s\n"
      "The wait after an import of an edited table (1%% of the records changed), the "
      "compaction before the tool ends:\n\n"
      "| journal, form | compaction s |\n|---|---:|\n%s",
      rows.c_str(), imports.c_str());
}

}  // namespace
}  // namespace vardek::bench

int main(int argc, char** argv) {
  const std::vector<int> sizes = vardek::bench::SizesFromArgs(argc, argv, {10000, 150000});
  return vardek::bench::RunBenchmark([&] { vardek::bench::Run(sizes); });
}
