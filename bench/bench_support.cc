#include "bench/bench_support.h"

#include <emmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <span>
#include <system_error>

#include "core/env.h"
#include "core/history.h"
#include "core/record_store.h"

namespace vardek::bench {

namespace fs = std::filesystem;

double Seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double BestSeconds(int runs, const std::function<void()>& f) {
  return BestSecondsInTurn(runs, {f}).front();
}

std::vector<double> BestSecondsInTurn(int runs, const std::vector<std::function<void()>>& jobs) {
  std::vector<double> best(jobs.size(), 1e30);
  for (int k = 0; k < runs; ++k) {
    for (size_t j = 0; j < jobs.size(); ++j) best[j] = std::min(best[j], Seconds(jobs[j]));
  }
  return best;
}

namespace {

// What Fail throws, for RunBenchmark.
struct Failure {
  std::string what;
};

}  // namespace

void Fail(const std::string& what) { throw Failure{what}; }

void Check(const Status& s, const char* what) {
  if (!s.ok()) Fail(std::string(what) + ": " + s.ToString());
}

int RunBenchmark(const std::function<void()>& body) {
  std::string failure;
  try {
    body();
    return 0;
  } catch (const Failure& f) {
    failure = f.what;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  std::fflush(stdout);
  std::fprintf(stderr, "bench: %s\n", failure.c_str());
  return 1;
}

void ScratchDir::RequireFree(uint64_t bytes) const {
  std::error_code ec;
  const std::string& path = dir_.path();
  const fs::space_info space = fs::space(dir_.native(), ec);
  if (ec) Fail("free space of " + path + ": " + ec.message());
  if (space.available < bytes) {
    Fail(path + " has " + std::to_string(space.available >> 20) +
         " MB free, the benchmark needs " + std::to_string(bytes >> 20) + " MB");
  }
}

void ClearHistory(Env& env, const std::string& data) {
  const std::string dir = HistoryDir(data);
  std::vector<std::string> names;
  if (!env.List(dir, &names).ok()) return;
  for (const std::string& name : names) env.Delete(JoinPath(dir, name));
}

std::vector<ByteSpan> RecordRuns(const RecordStore& store) {
  std::vector<ByteSpan> runs;
  for (int32_t i = 1; i <= store.RecordCount();) {
    const std::span<const RepairRecord> run = store.RecordRun(i);
    runs.push_back({run.front().data(), run.size() * kRecordSize});
    i += static_cast<int32_t>(run.size());
  }
  return runs;
}

namespace {

// The scan of one span. The target attribute lets the 32-bit build, whose
// default instruction set has no SSE2, use it here.
__attribute__((target("sse2"))) size_t Sse2Count(const uint8_t* p, size_t n, const uint8_t* pat,
                                                 size_t m) {
  if (n < m) return 0;
  const __m128i first = _mm_set1_epi8(static_cast<char>(pat[0]));
  const __m128i last = _mm_set1_epi8(static_cast<char>(pat[m - 1]));
  size_t hits = 0;
  size_t i = 0;
  for (; i + m - 1 + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + m - 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      const uint8_t* q = p + i + __builtin_ctz(mask);
      size_t k = 1;
      while (k + 1 < m && q[k] == pat[k]) ++k;
      hits += k + 1 >= m;
      mask &= mask - 1;
    }
  }
  for (; i + m <= n; ++i) {
    size_t k = 0;
    while (k < m && p[i + k] == pat[k]) ++k;
    hits += k == m;
  }
  return hits;
}

}  // namespace

size_t PlainSse2Count(const std::vector<ByteSpan>& spans, std::string_view pattern) {
  if (pattern.size() < 2) Fail("the plain scan needs a pattern of 2 bytes or more");
  const auto* pat = reinterpret_cast<const uint8_t*>(pattern.data());
  size_t hits = 0;
  for (const ByteSpan& s : spans) hits += Sse2Count(s.data, s.size, pat, pattern.size());
  return hits;
}

std::vector<int> SizesFromArgs(int argc, char** argv, std::vector<int> defaults) {
  std::vector<int> sizes;
  for (int k = 1; k < argc; ++k) {
    if (std::atoi(argv[k]) > 0) sizes.push_back(std::atoi(argv[k]));
  }
  return sizes.empty() ? defaults : sizes;
}

void RawRead(Env& env, const std::string& path, std::vector<char>& buffer) {
  std::unique_ptr<File> f;
  Check(env.Open(path, OpenMode::kRead, &f), "raw read: open");
  for (;;) {
    size_t got = 0;
    Check(f->Read(buffer.data(), buffer.size(), &got), "raw read");
    if (got < buffer.size()) break;
  }
  Check(f->Close(), "raw read: close");
}

}  // namespace vardek::bench
