// Operating-system file access, behind one small interface.
//
// Everything the core does with files goes through an Env, so the same store,
// save and report code runs on Windows (env_win.cc) and natively on POSIX
// (env_posix.cc, used by the unit tests), and tests can inject faults by
// wrapping an Env. Paths are UTF-8; the Windows Env converts them to UTF-16.
//
// Every open holds the file against every other opener until it is closed:
// within one build (share mode 0 on Windows, which a file server enforces for
// every machine of a share; flock on POSIX), and between the two, so that a
// native process and the Windows build under Wine exclude each other too: the
// Windows Env also locks the byte kHeldByte (LockFileEx), which Wine keeps as a
// POSIX record lock on the Unix file, and the POSIX Env takes a record lock of
// its open file description on that byte (F_OFD_SETLK). Between the builds a
// read-only open takes a shared lock (a read-only descriptor can take no other,
// and Wine shares a read-only handle's lock too), so it refuses, and is refused
// by, opens that may write, not other read-only ones. A refused open fails with
// syserr::kSharingViolation, or syserr::kLockViolation where the Windows Env
// meets a native lock. The system drops the hold of a process that ended,
// however it ended. On POSIX it is advisory: it binds opens through an Env.
#ifndef VARDEK_CORE_ENV_H_
#define VARDEK_CORE_ENV_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"

namespace vardek {

enum class OpenMode {
  kReadWriteCreate,  // read and write; create an empty file if missing; never empties
  kReadCreate,       // read only; create an empty file if missing
  kRead,             // read only; the file must exist
  kCreateNew,        // read and write; fails with syserr::kFileExists if it exists,
                     // or if another opener took the new file before this open held
                     // it (held it, or renamed or removed it meanwhile)
  kAppendCreate,     // write at the end; create if missing; keeps the content
  kLockFile,         // a lock file (core/lock_file.h): read and write, created if
                     // missing; once held, the name is checked to still name the
                     // file held, else opened again (a holder that let go removed
                     // it meanwhile, File::Remove): what is held is what the name
                     // names
};

// The byte both Envs lock on every file they hold open (see above): within
// the range every Wine build and file server passes on to the file system.
inline constexpr uint64_t kHeldByte = 0;

class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes at the current position; *got < n only at the end.
  virtual Status Read(void* buf, size_t n, size_t* got) = 0;
  // Writes at the current position. May write fewer than n bytes (*written)
  // and still succeed, as WriteFile does on a full disk: callers must check.
  virtual Status Write(const void* buf, size_t n, size_t* written) = 0;
  virtual Status Seek(uint64_t offset) = 0;
  virtual Status Size(uint64_t* size) = 0;
  // Cuts the file at the current position.
  virtual Status Truncate() = 0;
  // Forces written data to the disk.
  virtual Status Sync() = 0;
  // Closing twice is harmless; the destructor closes an open file.
  virtual Status Close() = 0;

  // Renames the open file to `to` (same folder), replacing what is there,
  // while this open goes on holding it: no other opener ever finds it free
  // under either name. On Windows only a file opened kCreateNew (which asks
  // for delete access); others fail with syserr::kAccessDenied.
  virtual Status Rename(const std::string& to) = 0;
  // Removes the file's name while this open still holds it, so that no other
  // opener can take the file between this one's end and the removal; the
  // file is gone once closed. Only where the name still names this file
  // (else nothing is removed: syserr::kFileNotFound). On POSIX unlinked at
  // once; on Windows renamed to a name of its own beside it and deleted on
  // close (Wine unlinks a file deleted on close only after letting go of its
  // locks). On Windows only a file opened kCreateNew or kLockFile.
  virtual Status Remove() = 0;
};

struct FileInfo {
  uint64_t size = 0;
  int64_t modified = 0;  // last-write time in the platform's units; compared, never shown
  bool read_only = false;
  bool directory = false;
  // Which file this is (Env::Identify only; 0 where the system gives none): the
  // volume serial number and file index on Windows, st_dev and st_ino on POSIX.
  // Every name of one file (hard links) shows the same pair.
  uint64_t volume = 0;
  uint64_t file_index = 0;
};

// What a name of a folder holds, as far as the system tells it (Env::Kind).
enum class FileKind {
  kMissing,  // nothing under the name
  kPlain,    // a file of the folder itself; each name of a file with hard links is one
  kLink,     // a symbolic link (or another reparse point): the file is elsewhere
  kOther,    // a folder, a device, or a name whose kind the system does not show
};

// Writes all n bytes, going on after short writes; a write that takes nothing
// will not take the rest either and fails as a full disk (syserr::kDiskFull).
Status WriteAll(File& file, const void* data, size_t n);
inline Status WriteAll(File& file, std::string_view bytes) {
  return WriteAll(file, bytes.data(), bytes.size());
}

// Reads up to n bytes, going on after short reads: *got < n only at the end.
Status ReadUpTo(File& file, void* dst, size_t n, size_t* got);

// Reads exactly n bytes; a file that ends first fails with Op::kRead,
// syserr::kHandleEof and `path`.
Status ReadExactly(File& file, void* dst, uint64_t n, const std::string& path);

// The whole content of the open `file`, named `path` in failures, read from
// where it stands: call it before anything has moved the file. A file too
// large to be held gives Op::kOutOfMemory.
Status ReadWholeFile(File& file, const std::string& path, std::string* content);

class Env;

// The same for the file `path`, opened for it through `env` and closed again.
Status ReadWholeFile(Env& env, const std::string& path, std::string* content);

// On POSIX, names the machine in place of the host name where several sites
// share one host.
inline constexpr char kMachineVariable[] = "VARDEK_MACHINE";

class Env {
 public:
  virtual ~Env() = default;

  // The Env of this platform. Never deleted.
  static Env* Default();

  virtual Status Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* out) = 0;
  // Fails with syserr::kFileNotFound when there is nothing at `path`.
  virtual Status Stat(const std::string& path, FileInfo* info) = 0;
  // Replaces `to` by `from` in one atomic step (same directory).
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  virtual Status Delete(const std::string& path) = 0;
  // Names (not paths) of the entries of a directory, "." and ".." left out.
  virtual Status List(const std::string& dir, std::vector<std::string>* names) = 0;
  // Makes a completed rename durable. A no-op where the system has no such call.
  virtual Status SyncDir(const std::string& dir) = 0;
  // Absolute path of the current directory.
  virtual std::string CurrentDirectory() = 0;
  // Folders for a rescue copy when the data file's own folder cannot take one,
  // best first (the user's local application data folder, then the temp folder).
  virtual std::vector<std::string> RescueDirectories() = 0;
  // Local time as "YYYYMMDD-HHMMSS", for naming rescue files.
  virtual std::string TimeStamp() = 0;
  // Stat of the file `path` names, following symbolic links, with its identity
  // (FileInfo::volume, file_index). Works on a file another opener holds
  // exclusively. An Env that does not override it gives Stat without identity.
  virtual Status Identify(const std::string& path, FileInfo* info) { return Stat(path, info); }
  // What the name `path` holds, links not followed. The default tells only
  // plain files, folders and nothing apart, from Stat.
  virtual Status Kind(const std::string& path, FileKind* kind);
  // The absolute path of the file `path` finally names, every symbolic link
  // followed. Fails when nothing is there. The default gives `path` itself.
  virtual Status Resolve(const std::string& path, std::string* resolved) {
    *resolved = path;
    return Status::OK();
  }
  // Makes `link` a second name (hard link) of the existing file `target`; fails
  // where the file system has no hard links. The default refuses.
  virtual Status Link(const std::string& target, const std::string& link) {
    return Status::Error(Status::Op::kLink, syserr::kNotSupported, link);
  }
  // Copies `from` to the new file `to` (failing if `to` exists), flushed, with
  // the last-write time of `from`. The default refuses.
  virtual Status Copy(const std::string& from, const std::string& to) {
    return Status::Error(Status::Op::kCopy, syserr::kNotSupported, to);
  }
  // Creates the folder `dir`; one that already exists is OK. The default refuses.
  virtual Status CreateDir(const std::string& dir) {
    return Status::Error(Status::Op::kCreateDir, syserr::kNotSupported, dir);
  }

  // The name of this computer as the system knows it (the NetBIOS name on
  // Windows, the host name on POSIX, or there the environment variable
  // kMachineVariable when set), for telling files of this machine from copies
  // a sync engine brought from another. "" when it cannot be had.
  virtual std::string MachineName() { return {}; }
  // Waits about `milliseconds` (a bounded wait for another copy of the program).
  virtual void Sleep(int milliseconds);

  // Bytes of data this process could hold at most, for refusing a journal
  // that cannot fit before reading it: on Windows the free address space of
  // the process, on POSIX the physical memory and swap. Not a promise: an
  // allocation may still fail below it.
  virtual uint64_t AvailableMemory() = 0;
};

// An Env that hands every call to another one, as a base for Envs that change a
// few calls (the test Envs): a subclass overrides only what it changes.
class EnvWrapper : public Env {
 public:
  // `target` must outlive the wrapper.
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  Status Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* out) override {
    return target_->Open(path, mode, out);
  }
  Status Stat(const std::string& path, FileInfo* info) override {
    return target_->Stat(path, info);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    return target_->Rename(from, to);
  }
  Status Delete(const std::string& path) override { return target_->Delete(path); }
  Status List(const std::string& dir, std::vector<std::string>* names) override {
    return target_->List(dir, names);
  }
  Status SyncDir(const std::string& dir) override { return target_->SyncDir(dir); }
  std::string CurrentDirectory() override { return target_->CurrentDirectory(); }
  std::vector<std::string> RescueDirectories() override { return target_->RescueDirectories(); }
  std::string TimeStamp() override { return target_->TimeStamp(); }
  Status Identify(const std::string& path, FileInfo* info) override {
    return target_->Identify(path, info);
  }
  Status Kind(const std::string& path, FileKind* kind) override {
    return target_->Kind(path, kind);
  }
  Status Resolve(const std::string& path, std::string* resolved) override {
    return target_->Resolve(path, resolved);
  }
  Status Link(const std::string& target, const std::string& link) override {
    return target_->Link(target, link);
  }
  Status Copy(const std::string& from, const std::string& to) override {
    return target_->Copy(from, to);
  }
  Status CreateDir(const std::string& dir) override { return target_->CreateDir(dir); }
  std::string MachineName() override { return target_->MachineName(); }
  void Sleep(int milliseconds) override { target_->Sleep(milliseconds); }
  uint64_t AvailableMemory() override { return target_->AvailableMemory(); }

 private:
  Env* target_;
};

// Path helpers for both separators ('\\' and '/').
std::string DirName(const std::string& path);  // "" for a bare name
std::string BaseName(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);
// `path` in the folder `dir` when it is a bare name (and `dir` is not empty),
// else `path` as it is.
std::string InDirectory(const std::string& dir, const std::string& path);
// Whether the file name `name` begins with `prefix`, ASCII letters in either case
// (as the Windows file system compares them).
bool NameStartsWith(const std::string& name, const std::string& prefix);
// Paths of the entries of the folder `dir` whose names begin with `prefix`
// (NameStartsWith), sorted by name; none when the folder cannot be listed.
std::vector<std::string> ListStartingWith(Env& env, const std::string& dir,
                                          const std::string& prefix);
// `name` for k == 1, else `name`-k: the k-th try of a free file name; the search
// for a free name gives up after kMaxNameTries.
std::string NumberedName(const std::string& name, int k);
inline constexpr int kMaxNameTries = 1000;

// Creates a new file (OpenMode::kCreateNew) under the first of name_for(1),
// name_for(2), ... name_for(tries) that is free; *path is its name. A name that
// is taken is passed over; any other failure ends the search. When all are
// taken, the failure of the last one.
Status CreateUnderFreeName(Env& env, const std::function<std::string(int)>& name_for, int tries,
                           std::unique_ptr<File>* file, std::string* path);

// The program deletes, and renames over or away, only plain files of a folder
// (FileKind::kPlain): a symbolic link stays, and so does the file it points to.
// Under Wine a Unix symbolic link shows as its target, and DeleteFileW on it
// deletes the target, MoveFileExW from it moves the target here (env_win.cc).
//
// Whether `path` is a plain file of its folder; *kind, when given, gets what
// it is (kOther where its kind cannot be had).
bool IsPlainFile(Env& env, const std::string& path, FileKind* kind = nullptr);
// Deletes `path` when it is a plain file of its folder; anything else is left
// as it is, failing with Op::kDelete and syserr::kNotPlainFile (or with
// kFileNotFound when nothing is there).
Status DeletePlainFile(Env& env, const std::string& path);

// Renames `from` to the first of name_for(1), name_for(2), ... name_for(tries)
// that Env::Kind finds free; *to is that name. A Kind failure ends the search
// with that failure (Env::Rename replaces what a name holds, so no name that
// could not be looked at is taken); when all are taken, Op::kRename,
// syserr::kFileExists naming `from`. A `from` that is no plain file of its
// folder (IsPlainFile) is left: Op::kRename, syserr::kNotPlainFile.
Status RenameUnderFreeName(Env& env, const std::string& from,
                           const std::function<std::string(int)>& name_for, int tries,
                           std::string* to);

}  // namespace vardek

#endif  // VARDEK_CORE_ENV_H_
