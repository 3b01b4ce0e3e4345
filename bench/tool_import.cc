// vardek-tool import at a workshop's scale: the journal's export with 100
// surnames changed, as a spreadsheet gives it back, imported into the journal
// it came from; and its dry run. Each import runs as a process of its own (this
// program started again), so that its peak memory is its own. Measured against
// baselines of the same run:
//   peak / journal           - the import's peak resident memory (peak working
//                              set on Windows) against the journal's size
//   time / least I/O         - against what any import must do: a raw read of
//                              the table and of the journal, and a raw write of
//                              the journal's bytes to a new file, flushed and
//                              renamed over the old one (as a save must)
// best of a few runs, taken in turns. Targets: peak within 2x the journal,
// time within 3x the least I/O.
//
// Built from tool/CMakeLists.txt (it links the tool), natively and for
// Windows.
//
//   tool_import_bench [records...]     (default 150000 1000000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/journal_gen.h"
#include "core/env.h"
#include "core/history.h"
#include "core/record.h"
#include "tool/console.h"
#include "tool/tool.h"

namespace vardek {
namespace {

using Clock = std::chrono::steady_clock;

// The option that makes this program the measured import.
constexpr char kChild[] = "--child";
constexpr char kJournal[] = "J.DAT";
constexpr char kPristine[] = "J0.DAT";
constexpr char kTable[] = "t.csv";
constexpr int kEditedSurnames = 100;

class QuietConsole : public tool::Console {
 public:
  void Out(std::string_view) override {}
  void Err(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stderr); }
  bool ErrIsTerminal() override { return false; }
};

// The child: runs the tool with `args` and writes "rc seconds peak" to `result`.
int Child(const std::string& result, const std::vector<std::string>& args) {
  QuietConsole console;
  const auto t0 = Clock::now();
  const int rc = tool::RunTool(args, *Env::Default(), console);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::ofstream(result) << rc << ' ' << seconds << ' ' << bench::PeakMemoryBytes() << '\n';
  return 0;
}

struct Measured {
  int rc = -1;
  double seconds = 0;
  uint64_t peak = 0;
};

Measured RunChild(const std::vector<std::string>& args) {
  std::vector<std::string> all = {kChild, "result.txt"};
  all.insert(all.end(), args.begin(), args.end());
  Env::Default()->Delete("result.txt");
  if (bench::RunSelf(all) != 0) bench::Fail("the measured import did not run");
  Measured m;
  std::ifstream in("result.txt");
  if (!(in >> m.rc >> m.seconds >> m.peak)) bench::Fail("the measured import wrote no result");
  return m;
}

// The journal the import starts from, anew: a link to the pristine one (a
// save never writes into its file), no history.
void FreshJournal(Env& env) {
  bench::ClearHistory(env, kJournal);
  env.Delete(kJournal);
  bench::Check(LinkOrCopy(env, kPristine, kJournal), "fresh journal");
}

void Row(int n, const char* what, const Measured& m, double least) {
  const double journal = static_cast<double>(n) * kRecordSize;
  std::printf("| %d %s | %.0f | %.2f | %.2f | %.2f | %.2f | %s |\n", n, what, m.peak / 1e6,
              m.peak / journal, m.seconds, least, m.seconds / least,
              m.rc == tool::kExitOk ? "ok" : ("fails, code " + std::to_string(m.rc)).c_str());
}

void Run(int n, const bench::ScratchDir& scratch) {
  Env& env = *Env::Default();
  const uint64_t journal = static_cast<uint64_t>(n) * kRecordSize;
  scratch.RequireFree(4 * journal);
  if (!bench::WriteJournalFile(kPristine, n, 4242)) bench::Fail("write journal");
  // The export of the journal with every (n / 100)-th surname changed: the
  // export of the journal, those cells edited.
  const std::string surname = bench::To1251("Смирнов-Щербаков");
  const int step = std::max(1, n / kEditedSurnames);
  if (!bench::WriteJournalFile("E.DAT", n, 4242, [&](int index, RepairRecord& r) {
        if (index % step == 0) StoreFieldText(r, Field::kTechnician, surname);
      })) {
    bench::Fail("write edited journal");
  }
  QuietConsole console;
  if (tool::RunTool({"export", "E.DAT", kTable}, env, console) != tool::kExitOk) {
    bench::Fail("export failed");
  }
  env.Delete("E.DAT");
  FileInfo table;
  bench::Check(env.Identify(kTable, &table), "table size");

  std::vector<char> buffer(size_t{1} << 20);
  // The journal's bytes to write: one block over and over.
  std::vector<bench::ByteSpan> spans;
  for (uint64_t at = 0; at < journal; at += buffer.size()) {
    spans.push_back({reinterpret_cast<const uint8_t*>(buffer.data()),
                     static_cast<size_t>(std::min<uint64_t>(buffer.size(), journal - at))});
  }
  const int runs = 3;
  double least = 1e30;
  Measured dry, imported;
  dry.seconds = imported.seconds = 1e30;
  const auto keep = [](Measured& best, const Measured& m) {
    const uint64_t peak = std::max(best.peak, m.peak);
    if (m.rc != tool::kExitOk || m.seconds < best.seconds || best.rc != tool::kExitOk) best = m;
    best.peak = peak;
  };
  for (int r = 0; r < runs; ++r) {
    FreshJournal(env);
    least = std::min(least, bench::Seconds([&] {
                       bench::RawRead(env, kTable, buffer);
                       bench::RawRead(env, kJournal, buffer);
                       bench::RawReplaceFile("raw.dat", spans);
                     }));
    keep(dry, RunChild({"import", "--dry-run", kTable, kJournal}));
    FreshJournal(env);
    keep(imported, RunChild({"import", kTable, kJournal}));
  }
  std::printf(
      "\nvardek-tool import of its export with %d surnames changed, %d records "
      "(journal %.0f MB, table %.0f MB), best of %d:\n\n"
      "| records | peak MB | peak / journal | time s | least I/O s | time / least I/O | result |\n"
      "|---|---:|---:|---:|---:|---:|---|\n",
      kEditedSurnames, n, journal / 1e6, table.size / 1e6, runs);
  Row(n, "import", imported, least);
  Row(n, "dry run", dry, least);
  std::fflush(stdout);
  bench::ClearHistory(env, kJournal);
  for (const char* f : {kJournal, kPristine, kTable, "raw.dat", "result.txt"}) env.Delete(f);
}

}  // namespace
}  // namespace vardek

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == vardek::kChild) {
    return vardek::Child(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  }
  const std::vector<int> sizes = vardek::bench::SizesFromArgs(argc, argv, {150000, 1000000});
  return vardek::bench::RunBenchmark([&] {
    const vardek::bench::ScratchDir scratch;
    for (const int n : sizes) vardek::Run(n, scratch);
  });
}
