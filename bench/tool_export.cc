// vardek-tool export speed, as ratios measured in the same run:
//   export / raw write       - the whole export command against writing the
//                              same table bytes to a new file, as export does
//   export / (read + write)  - against a raw read of the journal file plus
//                              that raw write: export must do both
// each by wall-clock time and by processor time (best of three).
// Target: export within 2x of the raw write of the same bytes.
//
// Built from tool/CMakeLists.txt (it links the tool), not by bench/'s glob;
// natively and for Windows, as the other benchmarks.
//
//   tool_export_bench [records...]     (default 10000 100000 1000000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/journal_gen.h"
#include "core/env.h"
#include "core/record.h"
#include "tool/console.h"
#include "tool/journal_file.h"
#include "tool/tool.h"

namespace vardek {
namespace {

using Clock = std::chrono::steady_clock;

class QuietConsole : public tool::Console {
 public:
  void Out(std::string_view) override {}
  void Err(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stderr); }
  bool ErrIsTerminal() override { return false; }
};

// Best wall-clock and best processor time of `runs` runs. On a shared
// machine with a busy disk the processor time is the steadier figure.
struct Times {
  double wall = 1e30;
  double cpu = 1e30;
};

template <typename F>
Times Best(int runs, F&& f) {
  Times best;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    const std::clock_t c0 = std::clock();
    f();
    best.cpu = std::min(best.cpu, static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC);
    best.wall = std::min(best.wall, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// Writes `bytes` to a new file in blocks of 1 MB, as the export does.
void RawWrite(Env& env, const std::string& path, const std::string& bytes) {
  env.Delete(path);
  std::unique_ptr<File> f;
  bench::Check(env.Open(path, OpenMode::kCreateNew, &f), "raw write: open");
  constexpr size_t kBlock = size_t{1} << 20;
  for (size_t at = 0; at < bytes.size(); at += kBlock) {
    size_t written = 0;
    const size_t n = std::min(kBlock, bytes.size() - at);
    bench::Check(f->Write(bytes.data() + at, n, &written), "raw write");
    if (written != n) bench::Fail("raw write: short write to " + path);
  }
  bench::Check(f->Close(), "raw write: close");
}

void Run(int n) {
  Env& env = *Env::Default();
  if (!bench::WriteJournalFile("J.DAT", n, 12345)) {
    bench::Fail("cannot write a journal of " + std::to_string(n) + " records");
  }
  QuietConsole console;
  const int runs = 3;
  const Times exported = Best(runs, [&] {
    env.Delete("out.csv");
    if (tool::RunTool({"export", "J.DAT", "out.csv"}, env, console) != tool::kExitOk) {
      bench::Fail("export of " + std::to_string(n) + " records failed");
    }
  });
  std::string bytes;
  bench::Check(ReadWholeFile(env, "out.csv", &bytes), "read out.csv");
  const Times write = Best(runs, [&] { RawWrite(env, "raw.csv", bytes); });
  std::vector<char> buffer(size_t{1} << 20);
  const Times read = Best(runs, [&] { bench::RawRead(env, "J.DAT", buffer); });
  std::printf(
      "%8d records  journal %7.1f MB  table %6.1f MB | wall: export %6.3f s  write %6.3f s  "
      "read %6.3f s  export/write %5.2f  export/(read+write) %5.2f | cpu: export/write %5.2f  "
      "export/(read+write) %5.2f\n",
      n, n * static_cast<double>(kRecordSize) / 1e6, bytes.size() / 1e6, exported.wall, write.wall,
      read.wall, exported.wall / write.wall, exported.wall / (read.wall + write.wall),
      exported.cpu / write.cpu, exported.cpu / (read.cpu + write.cpu));
  env.Delete("J.DAT");
  env.Delete("out.csv");
  env.Delete("raw.csv");
}

}  // namespace
}  // namespace vardek

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  return vardek::bench::RunBenchmark([&] {
    const vardek::bench::ScratchDir scratch;
    for (const int n : sizes) vardek::Run(n);
  });
}
