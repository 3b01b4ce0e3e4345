// An Env for tests that wraps a real one and misbehaves on request.
//
// Every call that returns a Status (on the Env or on a File it opened) is
// counted, from 1, in the order made. A test can make the Nth call fail with a
// system code, "kill" the program at the Nth call by throwing KillSignal out of
// the Env (the disk is left as it is at that moment; a killed write first writes
// half of its bytes), make writes short, run out of disk space after K bytes,
// refuse opens of one mode, fake the read-only attribute in Stat, refuse hard
// links (as FAT or a share does), set the clock (TimeStamp) and the machine's
// name, and cut the power at the Nth call: like a kill, but every file loses
// what was written to it since its last Sync (File::Sync), as the disk's cache
// is lost. Directory changes (create, rename, delete) are taken as durable.
#ifndef VARDEK_CORE_TESTING_FAULT_ENV_H_
#define VARDEK_CORE_TESTING_FAULT_ENV_H_

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/env.h"

namespace vardek::testing {

// Thrown by a FaultEnv at the call chosen with KillAt.
struct KillSignal {
  int call;
};

class FaultEnv : public EnvWrapper {
 public:
  // `base` must outlive this Env. Rescue folders default to none.
  explicit FaultEnv(Env* base) : EnvWrapper(base) {}

  // The Nth counted call fails with `code` without doing anything.
  void FailCall(int n, int code) {
    fail_call_ = n;
    fail_code_ = code;
  }
  void KillAt(int n) { kill_call_ = n; }
  void PowerCutAt(int n) { power_cut_call_ = n; }
  // Each write passes at most `n` bytes on (and reports the short count).
  void SetMaxWrite(size_t n) { max_write_ = n; }
  // After `bytes` more bytes written in all, a write is short, then writes fail with 112.
  void SetDiskSpace(uint64_t bytes) { space_ = bytes; }
  // Opens in `mode` fail with `code`.
  void RefuseOpens(OpenMode mode, int code) { refused_modes_.push_back({mode, code}); }
  // Opens of paths that start with `prefix` fail with `code`.
  void RefuseOpensUnder(const std::string& prefix, int code) {
    refused_prefixes_.push_back({prefix, code, false});
  }
  // Opens that may write (every mode but kRead) of paths that start with
  // `prefix` fail with `code`, as for a read-only or immutable file.
  void RefuseWritingUnder(const std::string& prefix, int code) {
    refused_prefixes_.push_back({prefix, code, true});
  }
  // Deletes fail with `code`.
  void RefuseDeletes(int code) { refuse_delete_code_ = code; }
  // Renames fail with `code`.
  void RefuseRenames(int code) { refuse_rename_code_ = code; }
  // Stat reports the read-only attribute for `path`.
  void FakeReadOnly(const std::string& path) { read_only_.insert(path); }
  // File::Size and Identify report `size` for every file: one file that large.
  void FakeFileSize(uint64_t size) { fake_size_ = size; }
  void SetRescueDirectories(std::vector<std::string> dirs) { rescue_dirs_ = std::move(dirs); }
  // Runs `action(k)` just before the k-th call logged as `what` ("identify
  // BASE.DAT"), as another program acting between two calls would.
  void OnCall(std::string what, std::function<void(int)> action) {
    hooks_.push_back({std::move(what), std::move(action), 0});
  }
  // Link fails with `code`, as on a file system without hard links.
  void RefuseLinks(int code) { link_refusal_ = code; }
  void SetTimeStamp(std::string stamp) { time_stamp_ = std::move(stamp); }
  // Flushes (File::Sync, SyncDir) are counted and end what a power cut loses,
  // but do not reach the disk: a kill keeps what was written either way, and
  // tests that save many times over run without waiting for the disk.
  void SkipFlushes() { skip_flushes_ = true; }
  void SetMachineName(std::string name) { machine_name_ = std::move(name); }

  // Counted calls so far, and one line per call ("write BASE.DAT.~saving-1").
  int calls() const { return calls_; }
  const std::vector<std::string>& log() const { return log_; }

  Status Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* out) override;
  Status Stat(const std::string& path, FileInfo* info) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status Delete(const std::string& path) override;
  Status List(const std::string& dir, std::vector<std::string>* names) override;
  Status SyncDir(const std::string& dir) override;
  std::vector<std::string> RescueDirectories() override { return rescue_dirs_; }
  std::string TimeStamp() override { return time_stamp_; }
  Status Identify(const std::string& path, FileInfo* info) override;
  Status Resolve(const std::string& path, std::string* resolved) override;
  Status Link(const std::string& target, const std::string& link) override;
  Status Copy(const std::string& from, const std::string& to) override;
  Status CreateDir(const std::string& dir) override;
  std::string MachineName() override { return machine_name_; }

 private:
  friend class FaultFile;
  enum class Fate { kProceed, kFail, kKill };
  // Counts the call and says what to do with it.
  Fate Next(const std::string& what);
  Status Failed(Status::Op op, const std::string& path) const {
    return Status::Error(op, fail_code_, path);
  }
  // Counts the call `what`, then fails it with Op `op` on `path`, kills (after
  // `before_kill`, which leaves what a torn call leaves) or runs `f`.
  template <typename F>
  Status Counted(const std::string& what, Status::Op op, const std::string& path, F f,
                 const std::function<void()>& before_kill = {}) {
    switch (Next(what)) {
      case Fate::kFail:
        return Failed(op, path);
      case Fate::kKill:
        if (before_kill) before_kill();
        throw KillSignal{calls_};
      case Fate::kProceed:
        break;
    }
    return f();
  }

  int calls_ = 0;
  int fail_call_ = -1;
  int fail_code_ = 0;
  int kill_call_ = -1;
  int power_cut_call_ = -1;
  // Files written since their last Sync: path -> length at that Sync.
  std::map<std::string, uint64_t> unsynced_;
  size_t max_write_ = std::numeric_limits<size_t>::max();
  std::optional<uint64_t> space_;
  std::optional<uint64_t> fake_size_;
  struct Refusal {
    OpenMode mode;
    int code;
  };
  std::vector<Refusal> refused_modes_;
  struct PrefixRefusal {
    std::string prefix;
    int code;
    bool writing_only;
  };
  std::vector<PrefixRefusal> refused_prefixes_;
  std::optional<int> refuse_delete_code_;
  std::optional<int> refuse_rename_code_;
  std::set<std::string> read_only_;
  std::optional<int> link_refusal_;
  bool skip_flushes_ = false;
  struct Hook {
    std::string what;
    std::function<void(int)> action;
    int seen;
  };
  std::vector<Hook> hooks_;
  std::vector<std::string> rescue_dirs_;
  std::string time_stamp_ = "20240102-030405";
  std::string machine_name_ = "TESTPC";
  std::vector<std::string> log_;
};

}  // namespace vardek::testing

#endif  // VARDEK_CORE_TESTING_FAULT_ENV_H_
