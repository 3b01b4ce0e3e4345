// Memory of a large journal: the process's peak resident memory (peak working
// set on Windows) after loading a journal of 1M records the way the program
// does, and after appending one record to it, as a multiple of the journal's
// size. Target: within about 1.1x, with the append working.
//
//   memory_bench [records]      default 1000000
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "bench/journal_gen.h"
#include "core/env.h"
#include "core/record_store.h"

namespace vardek::bench {
namespace {

void Row(const char* step, uint64_t journal, const Status& s) {
  const uint64_t peak = PeakMemoryBytes();
  const std::string result = s.ok()                               ? "ok"
                             : s.op() == Status::Op::kOutOfMemory ? "fails: out of memory"
                                                                  : "fails: " + s.ToString();
  std::printf("| %s | %.0f | %.2f | %s |\n", step, peak / 1e6, double(peak) / double(journal),
              result.c_str());
}

void Run(int n) {
  ScratchDir dir;
  const uint64_t journal = static_cast<uint64_t>(n) * kRecordSize;
  dir.RequireFree(journal + (uint64_t{64} << 20));
  if (!WriteJournalFile(RecordStore::kDefaultDataFile, n, 4242)) Fail("write journal");
  Env& env = *Env::Default();
  std::printf(
      "Peak memory with a journal of %d records (%.0f MB):\n\n"
      "| step | peak MB | peak / journal | result |\n|---|---:|---:|---|\n",
      n, journal / 1e6);
  RecordStore store;
  const Status loaded = store.LoadRecords(env);
  env.Delete(RecordStore::kDefaultDataFile);
  Row("loaded", journal, loaded);
  if (!loaded.ok()) return;
  Row("one record appended", journal, store.AppendRecord());
}

}  // namespace
}  // namespace vardek::bench

int main(int argc, char** argv) {
  return vardek::bench::RunBenchmark(
      [&] { vardek::bench::Run(argc > 1 ? std::atoi(argv[1]) : 1000000); });
}
