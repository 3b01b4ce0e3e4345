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
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/journal_gen.h"
#include "core/env.h"
#include "tool/console.h"
#include "tool/tool.h"

namespace vardek {
namespace {

namespace fs = std::filesystem;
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
bool RawWrite(Env& env, const std::string& path, const std::string& bytes) {
  env.Delete(path);
  std::unique_ptr<File> f;
  if (!env.Open(path, OpenMode::kCreateNew, &f).ok()) return false;
  constexpr size_t kBlock = size_t{1} << 20;
  for (size_t at = 0; at < bytes.size(); at += kBlock) {
    size_t written = 0;
    const size_t n = std::min(kBlock, bytes.size() - at);
    if (!f->Write(bytes.data() + at, n, &written).ok() || written != n) return false;
  }
  return f->Close().ok();
}

bool RawRead(Env& env, const std::string& path, std::vector<char>& buffer) {
  std::unique_ptr<File> f;
  if (!env.Open(path, OpenMode::kRead, &f).ok()) return false;
  for (;;) {
    size_t got = 0;
    if (!f->Read(buffer.data(), buffer.size(), &got).ok()) return false;
    if (got < buffer.size()) break;
  }
  return f->Close().ok();
}

std::string ReadAll(const std::string& path) {
  std::string s;
  std::unique_ptr<File> f;
  uint64_t size = 0;
  if (!Env::Default()->Open(path, OpenMode::kRead, &f).ok() || !f->Size(&size).ok()) return s;
  s.resize(size);
  size_t got = 0;
  f->Read(s.data(), s.size(), &got);
  s.resize(got);
  return s;
}

void Run(int n) {
  Env& env = *Env::Default();
  if (!bench::WriteJournalFile("J.DAT", n, 12345)) {
    std::fprintf(stderr, "cannot write a journal of %d records\n", n);
    return;
  }
  QuietConsole console;
  const int runs = 3;
  bool ok = true;
  const Times exported = Best(runs, [&] {
    env.Delete("out.csv");
    ok = tool::RunTool({"export", "J.DAT", "out.csv"}, env, console) == tool::kExitOk && ok;
  });
  const std::string bytes = ReadAll("out.csv");
  const Times write = Best(runs, [&] { ok = RawWrite(env, "raw.csv", bytes) && ok; });
  std::vector<char> buffer(size_t{1} << 20);
  const Times read = Best(runs, [&] { ok = RawRead(env, "J.DAT", buffer) && ok; });
  std::printf(
      "%8d records  journal %7.1f MB  table %6.1f MB | wall: export %6.3f s  write %6.3f s  "
      "read %6.3f s  export/write %5.2f  export/(read+write) %5.2f | cpu: export/write %5.2f  "
      "export/(read+write) %5.2f%s\n",
      n, n * 1384 / 1e6, bytes.size() / 1e6, exported.wall, write.wall, read.wall,
      exported.wall / write.wall, exported.wall / (read.wall + write.wall),
      exported.cpu / write.cpu, exported.cpu / (read.cpu + write.cpu), ok ? "" : "  (FAILED)");
  env.Delete("J.DAT");
  env.Delete("out.csv");
  env.Delete("raw.csv");
}

}  // namespace
}  // namespace vardek

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  // A folder of this run's own: the first free numbered name.
  fs::path dir;
  const auto tag = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int k = 0;; ++k) {
    dir = fs::temp_directory_path() / ("tool_export_bench_" + std::to_string(tag + k));
    std::error_code ec;
    if (fs::create_directory(dir, ec)) break;
    if (ec || k > 100) return 1;
  }
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  for (const int n : sizes) vardek::Run(n);
  fs::current_path(old);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
