// What every benchmark needs: timing, a scratch folder, failing loudly, the
// store's bytes as spans, and the two baselines that are not part of the
// program (a plain SSE2 scan, a raw file replace). Built natively and for
// Windows; the system-specific parts are in bench_os_posix.cc / bench_os_win.cc.
#ifndef VARDEK_BENCH_BENCH_SUPPORT_H_
#define VARDEK_BENCH_BENCH_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/exit_save.h"
#include "core/status.h"
#include "core/testing/temp_dir.h"

namespace vardek {
class Env;
class RecordStore;
}

namespace vardek::bench {

// Seconds one call of `f` takes, and the best of `runs` calls.
double Seconds(const std::function<void()>& f);
double BestSeconds(int runs, const std::function<void()>& f);
// The best of `runs` calls of each job, taken in turns (job 1, job 2, ...,
// job 1, ...) so that a busy moment of a shared machine weighs on all alike.
std::vector<double> BestSecondsInTurn(int runs, const std::vector<std::function<void()>>& jobs);

// Abandons the benchmark: RunBenchmark prints "bench: <what>" to stderr and
// returns 1, once the scratch folder is removed. Not from another thread.
[[noreturn]] void Fail(const std::string& what);
void Check(const Status& s, const char* what);

// The exit save's dialogue in a benchmark: anything it would ask or tell (a
// failure, a rescue, a merge, history not kept) fails the benchmark.
class QuietSaveUi : public SaveUi {
 public:
  bool AskRetrySave(const Status& s) override { Fail("save: " + s.ToString()); }
  void ReportRescued(const std::string&, const std::string&, const Status& s) override {
    Fail("rescued: " + s.ToString());
  }
  bool AskRetryAfterRescueFailed(const Status& s, const Status&) override { Fail(s.ToString()); }
  void ReportMerged(const std::string&, const std::string&, const MergeCounts&) override {
    Fail("merged");
  }
  void ReportHistoryNotKept(const std::string&, const std::string&, const Status& s) override {
    Fail("history: " + s.ToString());
  }
};

// The record counts given on the command line, or `defaults` without any.
std::vector<int> SizesFromArgs(int argc, char** argv, std::vector<int> defaults);

// Runs `body`, the whole of a benchmark's main: 0 when it finishes, 1 after a
// Fail or an exception.
int RunBenchmark(const std::function<void()>& body);

// A fresh folder in the system's temp folder (natively $TMPDIR or /tmp; under
// Wine the prefix's own), made the current directory for the object's life,
// then removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() : dir_("vardek-bench-"), inside_(dir_.path()) {}

  // Fails the benchmark unless the folder's disk has `bytes` free.
  void RequireFree(uint64_t bytes) const;

 private:
  testing::TempDir dir_;
  testing::ScopedCurrentDir inside_;
};

// Removes the versions the saves of `data` kept (everything in its history
// folder, which stays), so that the journals of many saves do not fill the
// disk.
void ClearHistory(Env& env, const std::string& data);

// Bytes in memory, not owned.
struct ByteSpan {
  const uint8_t* data;
  size_t size;
};

// Records 1..RecordCount of `store` as runs of records adjacent in memory, in
// order: whatever way the store keeps them, the same bytes it holds.
std::vector<ByteSpan> RecordRuns(const RecordStore& store);

// Occurrences of `pattern` (at least 2 bytes) inside each span, found the
// plain SSE2 way: 16 positions at a time, those whose first and last byte
// match are compared in full. An occurrence across two spans is not counted.
size_t PlainSse2Count(const std::vector<ByteSpan>& spans, std::string_view pattern);

// Writes `spans` into a new file `path`.new, flushes it to the disk and
// renames it over `path`, straight through the system's calls (write, fsync,
// rename; on Windows CreateFileW, WriteFile, FlushFileBuffers, MoveFileExW).
void RawReplaceFile(const std::string& path, const std::vector<ByteSpan>& spans);

// Appends `bytes` to the new file `path` `times` times, each append one write
// and one flush to the disk, straight through the system's calls (write and
// fsync; WriteFile and FlushFileBuffers), then removes the file.
void RawAppendFlushed(const std::string& path, std::string_view bytes, int times);

// Reads the file `path` through the Env to its end into `buffer`, a piece
// of buffer.size() bytes at a time: the least reading of a whole file.
void RawRead(Env& env, const std::string& path, std::vector<char>& buffer);

// Runs this program again with `args` (plain ASCII, no blanks), waits for it
// and returns its exit code: for a figure of a process of its own (its peak
// memory). Fails the benchmark when it cannot be started.
int RunSelf(const std::vector<std::string>& args);

// The process's peak resident memory so far (peak working set on Windows,
// VmHWM natively), in bytes; 0 when the system does not tell.
uint64_t PeakMemoryBytes();

}  // namespace vardek::bench

#endif  // VARDEK_BENCH_BENCH_SUPPORT_H_
