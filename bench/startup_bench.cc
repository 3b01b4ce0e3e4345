// The program's start-up as RunProgram does it, without a window (the
// ProgramUi's main window returns at once), on a sorted journal that site A
// saved:
//   plain start   nothing to merge: RecoverInterruptedSave, ApplySessionLogs,
//                 MergeConflictCopies, LoadRecords, the session's log, until
//                 the main window would open
//   with a copy   the same with a sync engine's conflict copy beside the
//                 journal, made as two sites make it: both saved through
//                 SaveRecords from one base, each under its own machine name,
//                 each with 4 edits (a new diagnosis), 3 deletes and 3 adds;
//                 the engine kept A's save as the journal and B's beside it.
//                 Timed until the merge's box would show (MergeConflictCopies
//                 returned) and until the main window would open.
// The plain start is timed on the journal as that merge left it (the next
// start's). Each run starts from the same files (hard links to what the
// sites' saves left, the lineage files copied). After each start with a copy,
// what the merge's save cannot do without: the window's records (the bytes
// the merge saved, from the same memory) written raw (bench_support's
// RawReplaceFile: new file, flush, rename). Also what the start with a copy
// read and wrote through the Env, as a multiple of the journal, and its
// flushes. Target: the box within 2x of a plain start.
//
//   startup_bench [records...]      default 10000 100000 1000000
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/journal_gen.h"
#include "core/env.h"
#include "core/exit_save.h"
#include "core/history.h"
#include "core/program.h"
#include "core/record_store.h"
#include "core/version_id.h"

namespace vardek::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kData[] = "BASE.DAT";
constexpr char kCopy[] = "BASE.sync-conflict-20261222-101500-SITEB.DAT";
constexpr char kOrigin[] = "origin.dat";  // the version both sites loaded
constexpr char kRaw[] = "raw.dat";
constexpr int kEdits = 4, kDeletes = 3, kAdds = 3;
// Files up to this size are copied into and out of a snapshot (the lineage
// files, which saves append to); larger ones are linked (saves never write
// into a file they did not create).
constexpr uint64_t kCopiedBytes = uint64_t{1} << 20;

// What one site's program calls through its Env: its machine name, and the
// bytes read and written and the flushes of every file it opens.
class SiteEnv : public EnvWrapper {
 public:
  SiteEnv(Env* base, std::string machine) : EnvWrapper(base), machine_(std::move(machine)) {}
  std::string MachineName() override { return machine_; }

  struct Counts {
    uint64_t read = 0, written = 0;
    int syncs = 0;
  };
  Counts counts;

  Status Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* out) override {
    std::unique_ptr<File> file;
    Status s = EnvWrapper::Open(path, mode, &file);
    if (s.ok()) *out = std::make_unique<CountedFile>(std::move(file), &counts);
    return s;
  }

 private:
  class CountedFile : public File {
   public:
    CountedFile(std::unique_ptr<File> f, Counts* c) : f_(std::move(f)), c_(c) {}
    Status Read(void* buf, size_t n, size_t* got) override {
      Status s = f_->Read(buf, n, got);
      c_->read += *got;
      return s;
    }
    Status Write(const void* buf, size_t n, size_t* written) override {
      Status s = f_->Write(buf, n, written);
      c_->written += *written;
      return s;
    }
    Status Seek(uint64_t offset) override { return f_->Seek(offset); }
    Status Size(uint64_t* size) override { return f_->Size(size); }
    Status Truncate() override { return f_->Truncate(); }
    Status Sync() override {
      ++c_->syncs;
      return f_->Sync();
    }
    Status Close() override { return f_->Close(); }
    Status Rename(const std::string& to) override { return f_->Rename(to); }
    Status Remove() override { return f_->Remove(); }

   private:
    std::unique_ptr<File> f_;
    Counts* c_;
  };

  std::string machine_;
};

// The start-up's dialogue: the times the merge's box and the main window
// would show; anything else it would ask or tell fails the benchmark.
class StartUi : public ProgramUi {
 public:
  // With `raw`, the window's records are also written raw (RawReplaceFile),
  // timed into *raw.
  StartUi(Env& env, double* raw) : env_(env), raw_(raw) {}
  Clock::time_point box{}, window{};
  std::vector<ConflictMerge> merges;
  int32_t records = -1;

  bool CompactHistoryMeanwhile() const override { return false; }
  void ReportOpenFailure(const Status& s, const std::string&) override {
    Fail("open: " + s.ToString());
  }
  void ReportOutOfMemory(const std::string&) override { Fail("out of memory"); }
  void ReportRecoveredFiles(const std::vector<std::pair<std::string, std::string>>&) override {
    Fail("recovered files");
  }
  void ReportSessionsRecovered(const std::vector<SessionRecovery>&) override {
    Fail("sessions recovered");
  }
  void ReportConflictCopiesMerged(const std::string&,
                                  const std::vector<ConflictMerge>& m) override {
    box = Clock::now();
    merges = m;
  }
  void RunMainWindow(RecordStore& store, SessionLog&) override {
    window = Clock::now();
    records = store.RecordCount();
    // After the time is taken: the window's records are the journal's, and
    // the version they are known as is theirs.
    VersionId file;
    Check(VersionOfFile(env_, store.DataFileName(), &file), "the journal's version");
    if (store.MadeFrom() != std::vector<VersionId>{file} || VersionOf(store) != file) {
      Fail("the window's records are not the journal's");
    }
    if (raw_ != nullptr) *raw_ = Seconds([&] { RawReplaceFile(kRaw, RecordRuns(store)); });
  }
  bool AskRetrySave(const Status& s) override { Fail("save: " + s.ToString()); }
  void ReportRescued(const std::string&, const std::string&, const Status& s) override {
    Fail("rescued: " + s.ToString());
  }
  bool AskRetryAfterRescueFailed(const Status& s, const Status&) override { Fail(s.ToString()); }
  void ReportMerged(const std::string&, const std::string&, const MergeCounts&) override {
    Fail("merged while saving");
  }
  void ReportHistoryNotKept(const std::string&, const std::string&, const Status& s) override {
    Fail("history: " + s.ToString());
  }

 private:
  Env& env_;
  double* raw_;
};

// A site's changes to the journal it loaded: records spread over the journal,
// `shift` apart from the other site's, edited, deleted, and copied with a new
// diagnosis as added records.
void ChangeAtSite(RecordStore& store, int shift, const char* mark) {
  const int n = store.RecordCount();
  constexpr int kChanges = kEdits + kDeletes + kAdds;
  const auto at = [&](int j) { return 1 + j * (n / kChanges) + shift; };
  for (int j = 0; j < kEdits; ++j) {
    RepairRecord r = store.Record(at(j));
    StoreFieldText(r, Field::kDiagnosis, FieldText(r, Field::kDiagnosis) + mark);
    store.ReplaceRecord(at(j), r);
  }
  for (int j = kEdits + kDeletes + kAdds - 1; j >= kEdits + kDeletes; --j) {
    RepairRecord r = store.Record(at(j));
    StoreFieldText(r, Field::kDiagnosis, std::string("принято ") + mark);
    Check(store.AppendRecord(), "append");
    store.ReplaceRecord(store.RecordCount(), r);
  }
  for (int j = kEdits + kDeletes - 1; j >= kEdits; --j) store.DeleteRecord(at(j));
}

// The origin loaded at `site`, changed and saved over the journal there.
void SaveAtSite(Env& base, const char* site, int shift, const char* mark) {
  SiteEnv env(&base, site);
  Check(env.Link(kOrigin, kData), "link the origin");
  RecordStore store;
  Check(store.LoadFile(env, kData), "load at a site");
  ChangeAtSite(store, shift, mark);
  QuietSaveUi ui;
  Check(SaveRecords(env, store, ui), "save at a site");
}

// The data file's folder and its history folder as they stand: every file
// but the origin and the snapshots.
class Snapshot {
 public:
  Snapshot(Env& env, std::string dir) : env_(env), dir_(std::move(dir)) {}

  void Take() {
    Clear(dir_);
    Check(env_.CreateDir(dir_), "snapshot folder");
    Check(env_.CreateDir(JoinPath(dir_, kHistory)), "snapshot history");
    Put(".", dir_);
    Put(kHistory, JoinPath(dir_, kHistory));
  }
  // Everything of the data file removed, then what was taken put back.
  void Restore() {
    Clear(".");
    Put(dir_, ".");
    Put(JoinPath(dir_, kHistory), kHistory);
  }
  // The files of the data file and of the snapshot removed (the folders stay).
  void Remove() {
    Clear(".");
    Clear(dir_);
  }

 private:
  static constexpr char kHistory[] = "BASE.DAT.history";

  // The data file's files in `dir` and in its history folder.
  void Clear(const std::string& dir) {
    for (const std::string& name : Names(JoinPath(dir, kHistory))) {
      env_.Delete(JoinPath(JoinPath(dir, kHistory), name));
    }
    for (const std::string& name : Names(dir)) {
      if (IsOurs(name)) env_.Delete(JoinPath(dir, name));
    }
  }

  static bool IsOurs(const std::string& name) {
    return name.rfind("BASE", 0) == 0 && name != kHistory;
  }
  std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    env_.List(dir, &names);
    return names;
  }
  // Every file of the data file's in `from` into `to`.
  void Put(const std::string& from, const std::string& to) {
    for (const std::string& name : Names(from)) {
      if (!IsOurs(name)) continue;
      const std::string src = JoinPath(from, name), dst = JoinPath(to, name);
      FileInfo info;
      Check(env_.Stat(src, &info), "stat for the snapshot");
      if (info.directory) continue;
      if (info.size > kCopiedBytes) {
        Check(env_.Link(src, dst), "link into the snapshot");
        continue;
      }
      std::string content;
      Check(ReadWholeFile(env_, src, &content), "read for the snapshot");
      std::unique_ptr<File> f;
      Check(env_.Open(dst, OpenMode::kCreateNew, &f), "create in the snapshot");
      Check(WriteAll(*f, content), "write in the snapshot");
      Check(f->Close(), "close in the snapshot");
    }
  }

  Env& env_;
  std::string dir_;
};

double SecondsSince(Clock::time_point t0, Clock::time_point t) {
  return std::chrono::duration<double>(t - t0).count();
}

void Run(const std::vector<int>& sizes) {
  ScratchDir dir;
  const int largest = *std::max_element(sizes.begin(), sizes.end());
  // The origin, the two sites' saves, the merge's and one more of a run.
  dir.RequireFree(uint64_t{6} * (largest + 100) * kRecordSize);
  Env& base = *Env::Default();
  std::string rows, counts;
  for (int n : sizes) {
    const int runs = n >= 1000000 ? 2 : n >= 100000 ? 3 : 5;
    {
      // The version both sites loaded, as a save leaves it: sorted.
      if (!WriteJournalFile(kOrigin, n, 20261222)) Fail("write journal");
      RecordStore s;
      Check(s.LoadFile(base, kOrigin), "load origin");
      s.SortRecords();
      RawReplaceFile(kOrigin, RecordRuns(s));
    }
    // B saved first; the engine then put A's save in the journal's place.
    SaveAtSite(base, "SITEB", 0, " (правка Б)");
    Check(base.Rename(kData, kCopy), "rename to the copy");
    SaveAtSite(base, "SITEA", n / 20, " (правка А)");
    Snapshot with_copy(base, "with-copy"), plain(base, "plain");
    with_copy.Take();

    SiteEnv env(&base, "SITEA");
    double raw = 0;
    const auto start = [&](Snapshot& from, double* box, double* window) {
      from.Restore();
      env.counts = {};
      StartUi ui(base, box != nullptr ? &raw : nullptr);  // its check reads past the counts
      const Clock::time_point t0 = Clock::now();
      RunProgram(env, ui);
      if (ui.records != n) Fail("records at the window: " + std::to_string(ui.records));
      *window = SecondsSince(t0, ui.window);
      if (box == nullptr) {
        if (!ui.merges.empty()) Fail("a plain start merged");
        return;
      }
      if (ui.merges.size() != 1) Fail("merges: " + std::to_string(ui.merges.size()));
      const ConflictMerge& m = ui.merges[0];
      // Mine is the copy: its new texts and records added, its old texts and
      // deleted records removed, from the version both sites loaded.
      MergeCounts expected;
      expected.added = expected.removed = kEdits + kAdds;
      if (!m.status.ok() || !m.removed || m.merge.base.empty() || m.merge.counts != expected) {
        Fail("the copy's merge: " + m.status.ToString());
      }
      *box = SecondsSince(t0, ui.box);
    };
    double box = 0, window = 0, plain_window = 0;
    start(with_copy, &box, &window);  // warms the cache; leaves the next start's journal
    plain.Take();
    RawReplaceFile(kRaw, {});
    double best_plain = 1e30, best_box = 1e30, best_window = 1e30, best_raw = 1e30;
    SiteEnv::Counts merged{};
    for (int k = 0; k < runs; ++k) {
      start(plain, nullptr, &plain_window);
      best_plain = std::min(best_plain, plain_window);
      start(with_copy, &box, &window);
      merged = env.counts;
      best_box = std::min(best_box, box);
      best_window = std::min(best_window, window);
      best_raw = std::min(best_raw, raw);
    }
    base.Delete(kRaw);
    const double journal = double(n) * kRecordSize;
    char line[256];
    std::snprintf(line, sizeof line,
                  "| %d | %.0f | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f |\n", n,
                  journal / 1e6, best_plain, best_box, best_window, best_raw,
                  best_box / best_plain, best_window / best_plain, best_raw / best_plain);
    rows += line;
    std::snprintf(line, sizeof line, "| %d | %.2f | %.2f | %d |\n", n, merged.read / journal,
                  merged.written / journal, merged.syncs);
    counts += line;
    std::fflush(stdout);
    with_copy.Remove();
    plain.Remove();
    base.Delete(kOrigin);
  }
  std::printf(
      "Start-up to the main window, plain and with one conflict copy of two sites' saves "
      "(%d edits, %d deletes, %d adds at each):\n\n"
      "| records | MB | plain start s | to merge box s | to window s | raw write s | "
      "box / plain | window / plain | raw write / plain |\n"
      "|---:|:---:|---:|---:|---:|---:|---:|---:|---:|\n%s\n",
      kEdits, kDeletes, kAdds, rows.c_str());
  std::printf(
      "What the start with a copy read and wrote through the Env (the last run):\n\n"
      "| records | read / journal | written / journal | flushes |\n"
      "|---:|:---:|:---:|:---:|\n%s",
      counts.c_str());
}

}  // namespace
}  // namespace vardek::bench

int main(int argc, char** argv) {
  const std::vector<int> sizes =
      vardek::bench::SizesFromArgs(argc, argv, {10000, 100000, 1000000});
  return vardek::bench::RunBenchmark([&] { vardek::bench::Run(sizes); });
}
