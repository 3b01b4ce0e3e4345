// Load, sort and save speed of the record store, each against raw sequential
// I/O of the same bytes in the same run (best of several runs):
//   load / raw read   - LoadRecords against reading the file into a new buffer
//   save / raw write  - SaveRecords (sort, new file, flush, read-back, stamp
//                       check, rename) against writing the bytes to a new
//                       file, flushing it and renaming it over the old one
//   sort / raw read   - SortRecords of a generated journal, for scale
// The save reads twice what it writes (the read-back of the new file and the
// check that the data file is still the one loaded), so it costs more than a
// plain write; "save / raw w+2r" sets it against a raw write and flush
// followed by two raw reads of the same bytes, the I/O the safe save has to
// do, and "save - sort" leaves out the sort of the (sorted) journal.
// Then the sort of shaped inputs on a thread with a 1 MB stack: 1M records of
// the shapes the procedure splits well, and smaller ones of the shapes that
// drive its middle pivot to one record per pass (quadratic time, since the
// order must stay exactly the procedure's; the stack stays small).
// Files go to $TMPDIR or /var/tmp. Targets: load and save within 1.5x of raw.
//
//   store_bench [records...]      default 10000 100000 1000000
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/journal_gen.h"
#include "core/env.h"
#include "core/program.h"
#include "core/record_store.h"
#include "core/testing/adversarial.h"

namespace vardek::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBlock = size_t{4} << 20;

double Time(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double Best(int runs, const std::function<void()>& f) {
  double best = 1e30;
  for (int k = 0; k < runs; ++k) best = std::min(best, Time(f));
  return best;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "store_bench: %s\n", what.c_str());
  std::exit(1);
}

void Check(const Status& s, const char* what) {
  if (!s.ok()) Fail(std::string(what) + ": " + s.ToString());
}

class QuietUi : public ProgramUi {
 public:
  void ReportOpenFailure(const Status& s, const std::string&) override { Fail(s.ToString()); }
  void ReportOutOfMemory(const std::string&) override { Fail("out of memory"); }
  void ReportRecoveredFiles(const std::vector<std::pair<std::string, std::string>>&) override {}
  void RunMainWindow(RecordStore&) override {}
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

void RawRead(Env& env, const std::string& path, uint64_t size) {
  std::unique_ptr<uint8_t[]> buf(new uint8_t[size > 0 ? size : 1]);
  std::unique_ptr<File> f;
  Check(env.Open(path, OpenMode::kRead, &f), "raw open");
  uint64_t done = 0;
  while (done < size) {
    size_t got = 0;
    Check(f->Read(buf.get() + done, std::min<uint64_t>(kBlock, size - done), &got), "raw read");
    if (got == 0) Fail("raw read: short");
    done += got;
  }
  f->Close();
}

// Reads the whole file through one small buffer, as a read-back does.
void RawReadThrough(Env& env, const std::string& path) {
  std::vector<uint8_t> buf(size_t{1} << 20);
  std::unique_ptr<File> f;
  Check(env.Open(path, OpenMode::kRead, &f), "raw open");
  size_t got = 0;
  do {
    Check(f->Read(buf.data(), buf.size(), &got), "raw read");
  } while (got == buf.size());
  f->Close();
}

// Writes a new file, flushes it and renames it over `path`, the way a save
// replaces a file. (Deleting the old file first instead would hand its cached
// pages straight to the new one, and under memory pressure that alone makes
// a plain write look several times faster than the replacing save.)
void RawWrite(Env& env, const std::string& path, const uint8_t* data, uint64_t size) {
  std::unique_ptr<File> f;
  const std::string fresh = path + ".new";
  Check(env.Open(fresh, OpenMode::kCreateNew, &f), "raw create");
  uint64_t done = 0;
  while (done < size) {
    size_t w = 0;
    Check(f->Write(data + done, std::min<uint64_t>(kBlock, size - done), &w), "raw write");
    done += w;
  }
  Check(f->Sync(), "raw sync");
  Check(f->Close(), "raw close");
  Check(env.Rename(fresh, path), "raw rename");
}

// Runs `job` on a thread with a stack of `bytes`.
void OnSmallStack(size_t bytes, std::function<void()> job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (pthread_attr_setstacksize(&attr, bytes) != 0) Fail("stack size");
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  if (pthread_create(&thread, &attr, run, &job) != 0) Fail("thread");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

std::vector<RepairRecord> Shaped(int n, const char* shape) {
  std::vector<RepairRecord> r(n);
  for (int k = 0; k < n; ++k) {
    int v = 0;
    if (!std::strcmp(shape, "sorted")) v = k;
    if (!std::strcmp(shape, "reversed")) v = n - k;
    if (!std::strcmp(shape, "organ pipe")) v = std::min(k, n - k);
    char text[16];
    std::snprintf(text, sizeof text, "%010d", v);
    StoreFieldText(r[k], Field::kDevice, text);
    StoreFieldText(r[k], Field::kSymptom, "");
    StoreFieldText(r[k], Field::kTechnician, std::to_string(k));
  }
  return r;
}

void Run(const std::vector<int>& sizes) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl =
      std::string(base != nullptr && *base ? base : "/var/tmp") + "/vardek-bench-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) Fail("mkdtemp");
  const std::string dir = tmpl;
  if (::chdir(dir.c_str()) != 0) Fail("chdir");
  Env& env = *Env::Default();
  QuietUi ui;

  std::printf(
      "| records | MB | raw read s | load s | load/raw | raw write s | save s | save/raw write | "
      "save/raw w+2r | save - sort s | sort s | sort/raw read |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (int n : sizes) {
    const int runs = n >= 1000000 ? 3 : 5;
    std::vector<RepairRecord> journal = MakeJournal(n, 20240101);
    if (!WriteJournalFile("BASE.DAT", journal)) Fail("write journal");
    const uint64_t size = static_cast<uint64_t>(n) * kRecordSize;
    RawRead(env, "BASE.DAT", size);  // warm the cache for both

    const double raw_read = Best(runs, [&] { RawRead(env, "BASE.DAT", size); });
    const double load = Best(runs, [&] {
      RecordStore s;
      Check(s.LoadRecords(env), "load");
    });

    RecordStore unsorted;
    unsorted.Assign(journal);
    const double sort = Time([&] { unsorted.SortRecords(); });
    // The sorted records in one piece, for the raw baseline.
    for (int32_t i = 1; i <= n; ++i) journal[i - 1] = unsorted.Record(i);

    // Save a sorted journal: what is timed is mostly the file work.
    if (!WriteJournalFile("BASE.DAT", journal)) Fail("write sorted");
    RawWrite(env, "RAW.DAT", journal.front().data(), size);  // one to replace
    const double raw_write =
        Best(runs, [&] { RawWrite(env, "RAW.DAT", journal.front().data(), size); });
    const double raw_w2r = Best(runs, [&] {
      RawWrite(env, "RAW.DAT", journal.front().data(), size);
      RawReadThrough(env, "RAW.DAT");
      RawReadThrough(env, "BASE.DAT");
    });
    env.Delete("RAW.DAT");
    double sorted_sort = 1e30;
    for (int k = 0; k < runs; ++k) {
      RecordStore again = unsorted;
      sorted_sort = std::min(sorted_sort, Time([&] { again.SortRecords(); }));
    }
    unsorted = RecordStore();  // memory back for the page cache
    double save = 1e30;
    for (int k = 0; k < runs; ++k) {
      RecordStore s;
      Check(s.LoadRecords(env), "load before save");
      s.UpdateRecord(
          1, FieldText(s.Record(1), Field::kDevice), FieldText(s.Record(1), Field::kSymptom),
          FieldText(s.Record(1), Field::kTechnician), FieldText(s.Record(1), Field::kDiagnosis));
      save = std::min(save, Time([&] { Check(SaveRecords(env, s, ui), "save"); }));
    }
    std::printf(
        "| %d | %.0f | %.3f | %.3f | %.2f | %.3f | %.3f | %.2f | %.2f | %.3f | %.3f | %.2f |\n", n,
        size / 1e6, raw_read, load, load / raw_read, raw_write, save, save / raw_write,
        save / raw_w2r, save - sorted_sort, sort, sort / raw_read);
    std::fflush(stdout);
  }
  env.Delete("BASE.DAT");

  std::printf("\nSort on a thread with a 1 MB stack:\n\n");
  std::printf("| input | records | sort s |\n|---|---:|---:|\n");
  struct Shape {
    const char* name;
    int n;
  };
  const Shape shapes[] = {{"journal", 1000000},  {"all equal", 1000000},
                          {"sorted", 1000000},   {"reversed", 1000000},
                          {"organ pipe", 20000}, {"middle pivot worst case", 20000}};
  for (const Shape& sh : shapes) {
    RecordStore s;
    std::vector<RepairRecord> in;
    if (!std::strcmp(sh.name, "journal")) {
      in = MakeJournal(sh.n, 7);
    } else if (!std::strcmp(sh.name, "middle pivot worst case")) {
      in = testing::MiddlePivotWorstCase(sh.n);
    } else {
      in = Shaped(sh.n, sh.name);
    }
    s.Assign(in);
    double t = 0;
    OnSmallStack(size_t{1} << 20, [&] { t = Time([&] { s.SortRecords(); }); });
    std::printf("| %s | %d | %.3f |\n", sh.name, sh.n, t);
    std::fflush(stdout);
  }
  ::chdir("/");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vardek::bench

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int k = 1; k < argc; ++k) sizes.push_back(std::atoi(argv[k]));
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  vardek::bench::Run(sizes);
  return 0;
}
