// The POSIX Env: what the unit tests and benchmarks run on. Error codes are the
// Windows codes the Win32 Env would give for the same failure.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

#include "core/env.h"
#include "core/raii.h"

namespace vardek {
namespace {

// A descriptor and a directory stream, closed with their owner.
struct FdTraits {
  using Type = int;
  static int Invalid() { return -1; }
  static void Close(int fd) { ::close(fd); }
};
struct DirTraits {
  using Type = DIR*;
  static DIR* Invalid() { return nullptr; }
  static void Close(DIR* d) { ::closedir(d); }
};
using unique_fd = unique_any<FdTraits>;
using unique_dir = unique_any<DirTraits>;

int WindowsCode(int err) {
  switch (err) {
    case ENOENT:
      return syserr::kFileNotFound;
    case ENOTDIR:
      return syserr::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return syserr::kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return syserr::kDiskFull;
    case EEXIST:
      return syserr::kFileExists;
    case EMFILE:
    case ENFILE:
      return syserr::kTooManyOpenFiles;
    case EBUSY:
    case EWOULDBLOCK:
      return syserr::kSharingViolation;
    case ENOMEM:
      return syserr::kNotEnoughMemory;
    case EROFS:
      return syserr::kWriteProtect;
    case EBADF:
      return syserr::kInvalidHandle;
    case EINVAL:
      return syserr::kInvalidParameter;
    case EXDEV:
      return syserr::kNotSameDevice;
    case ENAMETOOLONG:
      return syserr::kFilenameTooLong;
    case ENOTEMPTY:
      return syserr::kDirNotEmpty;
    case EIO:
      return syserr::kIoDevice;
    default:
      return syserr::kGenFailure;
  }
}

// Opens of a lock file that find it removed meanwhile before giving up.
constexpr int kLockReopens = 100;

Status Errno(Status::Op op, const std::string& path) {
  return Status::Error(op, WindowsCode(errno), path);
}

// Holds the open file `fd` against every other opener (core/env.h): flock
// for every other open through a POSIX Env, and a record lock of its open file
// description on kHeldByte for the Windows build under Wine, whose LockFileEx
// meets it (a per-process fcntl lock would not hold against a second open in
// this process, and would go with the close of any descriptor of the file).
// The record lock is exclusive where the descriptor may write; a read-only one
// can take a shared lock only. A file system without record locks is held by
// flock alone, as Wine goes on without them there.
Status Hold(int fd, bool writes, const std::string& path) {
  struct flock lock{};
  lock.l_type = writes ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(kHeldByte);
  lock.l_len = 1;
  int taken;
  do {
    taken = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (taken != 0 && errno == EINTR);
  if (taken != 0 && (errno == ENOLCK || errno == EOPNOTSUPP || errno == EIO)) taken = 0;
  if (taken == 0) taken = ::flock(fd, LOCK_EX | LOCK_NB);
  if (taken == 0) return Status::OK();
  // A conflicting record lock is refused with either.
  if (errno == EAGAIN || errno == EACCES) {
    return Status::Error(Status::Op::kOpen, syserr::kSharingViolation, path);
  }
  return Errno(Status::Op::kOpen, path);
}

class PosixFile : public File {
 public:
  PosixFile(unique_fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  Status Read(void* buf, size_t n, size_t* got) override {
    *got = 0;
    char* p = static_cast<char*>(buf);
    while (*got < n) {
      const size_t want = n - *got < size_t{1} << 30 ? n - *got : size_t{1} << 30;
      const ssize_t r = ::read(fd_.get(), p + *got, want);
      if (r < 0) {
        if (errno == EINTR) continue;
        return Errno(Status::Op::kRead, path_);
      }
      if (r == 0) break;
      *got += static_cast<size_t>(r);
    }
    return Status::OK();
  }

  Status Write(const void* buf, size_t n, size_t* written) override {
    *written = 0;
    const size_t want = n < size_t{1} << 30 ? n : size_t{1} << 30;
    for (;;) {
      const ssize_t w = ::write(fd_.get(), buf, want);
      if (w < 0) {
        if (errno == EINTR) continue;
        return Errno(Status::Op::kWrite, path_);
      }
      *written = static_cast<size_t>(w);
      return Status::OK();
    }
  }

  Status Seek(uint64_t offset) override {
    if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
      return Errno(Status::Op::kRead, path_);
    }
    return Status::OK();
  }

  Status Size(uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return Errno(Status::Op::kStat, path_);
    *size = static_cast<uint64_t>(st.st_size);
    return Status::OK();
  }

  Status Truncate() override {
    const off_t pos = ::lseek(fd_.get(), 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(fd_.get(), pos) != 0) return Errno(Status::Op::kWrite, path_);
    return Status::OK();
  }

  Status Sync() override {
    if (::fsync(fd_.get()) != 0) return Errno(Status::Op::kFlush, path_);
    return Status::OK();
  }

  Status Close() override {
    if (!fd_) return Status::OK();
    // Closed here rather than by the owner, so that a failure is reported.
    const int fd = fd_.release();
    // The lock goes with the descriptor.
    if (::close(fd) != 0 && errno != EINTR) return Errno(Status::Op::kClose, path_);
    return Status::OK();
  }

  Status Rename(const std::string& to) override {
    // The descriptor and its locks go with the file to its new name.
    if (::rename(path_.c_str(), to.c_str()) != 0) return Errno(Status::Op::kRename, path_);
    path_ = to;
    return Status::OK();
  }

  Status Remove() override {
    if (!Named()) return Status::Error(Status::Op::kDelete, syserr::kFileNotFound, path_);
    if (::unlink(path_.c_str()) != 0) return Errno(Status::Op::kDelete, path_);
    return Status::OK();
  }

  // Whether path_ still names the open file (the same device and inode).
  bool Named() const {
    struct stat open{}, named{};
    return ::fstat(fd_.get(), &open) == 0 && ::stat(path_.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
  }

 private:
  unique_fd fd_;  // closed with the file if Close was not called
  std::string path_;
};

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.size = static_cast<uint64_t>(st.st_size);
  info.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // Wine shows a file without any write bit as read-only.
  info.read_only = (st.st_mode & 0222) == 0;
  info.directory = S_ISDIR(st.st_mode);
  return info;
}

class PosixEnv : public Env {
 public:
  Status Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* out) override {
    out->reset();
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::kReadWriteCreate:
        flags |= O_RDWR | O_CREAT;
        break;
      case OpenMode::kReadCreate:
        flags |= O_RDONLY | O_CREAT;
        break;
      case OpenMode::kRead:
        flags |= O_RDONLY;
        break;
      case OpenMode::kCreateNew:
        flags |= O_RDWR | O_CREAT | O_EXCL;
        break;
      case OpenMode::kAppendCreate:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        break;
      case OpenMode::kLockFile:
        return OpenLockFile(path, out);
    }
    unique_fd fd;
    do {
      fd.reset(::open(path.c_str(), flags, 0666));
    } while (!fd && errno == EINTR);
    if (!fd) return Errno(Status::Op::kOpen, path);
    Status held = Hold(fd.get(), (flags & O_ACCMODE) != O_RDONLY, path);
    if (!held.ok()) {
      // Another opener took the new file between its creation and the lock:
      // the name is taken.
      if ((flags & O_EXCL) != 0 && held.code() == syserr::kSharingViolation) {
        return Status::Error(Status::Op::kOpen, syserr::kFileExists, path);
      }
      return held;
    }
    auto file = std::make_unique<PosixFile>(std::move(fd), path);
    // Between the creation and the hold, another opener (a recovery of
    // leftovers) may have held the empty file, let go and renamed or removed
    // it: held now, it is no longer the name's.
    if ((flags & O_EXCL) != 0 && !file->Named()) {
      return Status::Error(Status::Op::kOpen, syserr::kFileExists, path);
    }
    *out = std::move(file);
    return Status::OK();
  }

  // kReadWriteCreate until what is held is what the name names: a holder
  // removes the name before it lets go (File::Remove), so a file held after
  // its removal is a former lock file, opened before the removal.
  // An open that meets the holder's removal may find nothing there
  // (ENOENT, though it creates what is missing): opened again, a bounded
  // number of times, as a folder that is gone gives the same.
  Status OpenLockFile(const std::string& path, std::unique_ptr<File>* out) {
    for (int removed = 0;;) {
      Status s = Open(path, OpenMode::kReadWriteCreate, out);
      if (s.NotFound() && ++removed < kLockReopens) continue;
      if (!s.ok() || static_cast<PosixFile&>(**out).Named()) return s;
      (*out)->Close();
      out->reset();
    }
  }

  Status Stat(const std::string& path, FileInfo* info) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Errno(Status::Op::kStat, path);
    *info = InfoOf(st);
    return Status::OK();
  }

  Status Kind(const std::string& path, FileKind* kind) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return Errno(Status::Op::kStat, path);
      *kind = FileKind::kMissing;
      return Status::OK();
    }
    *kind = S_ISREG(st.st_mode)   ? FileKind::kPlain
            : S_ISLNK(st.st_mode) ? FileKind::kLink
                                  : FileKind::kOther;
    return Status::OK();
  }

  Status Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return Errno(Status::Op::kRename, from);
    return Status::OK();
  }

  Status Delete(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return Errno(Status::Op::kDelete, path);
    return Status::OK();
  }

  Status List(const std::string& dir, std::vector<std::string>* names) override {
    names->clear();
    const unique_dir d(::opendir(dir.empty() ? "." : dir.c_str()));
    if (!d) return Errno(Status::Op::kList, dir);
    while (const dirent* e = ::readdir(d.get())) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names->push_back(name);
    }
    return Status::OK();
  }

  Status SyncDir(const std::string& dir) override {
    const unique_fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return Errno(Status::Op::kFlush, dir);
    if (::fsync(fd.get()) != 0) return Errno(Status::Op::kFlush, dir);
    return Status::OK();
  }

  std::string CurrentDirectory() override {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string(".");
  }

  std::vector<std::string> RescueDirectories() override {
    std::vector<std::string> dirs;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
      std::string d = JoinPath(JoinPath(home, ".local"), "share");
      if (::mkdir(d.c_str(), 0755) == 0 || errno == EEXIST) {
        d = JoinPath(d, "Vardek");
        if (::mkdir(d.c_str(), 0755) == 0 || errno == EEXIST) dirs.push_back(d);
      }
    }
    const char* tmp = std::getenv("TMPDIR");
    dirs.push_back(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
    return dirs;
  }

  std::string TimeStamp() override {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
  }

  Status Identify(const std::string& path, FileInfo* info) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Errno(Status::Op::kStat, path);
    *info = InfoOf(st);
    info->volume = static_cast<uint64_t>(st.st_dev);
    info->file_index = static_cast<uint64_t>(st.st_ino);
    return Status::OK();
  }

  Status Resolve(const std::string& path, std::string* resolved) override {
    char* real = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
    if (real == nullptr) return Errno(Status::Op::kStat, path);
    *resolved = real;
    std::free(real);
    return Status::OK();
  }

  Status Link(const std::string& target, const std::string& link) override {
    if (::link(target.c_str(), link.c_str()) != 0) return Errno(Status::Op::kLink, link);
    return Status::OK();
  }

  Status Copy(const std::string& from, const std::string& to) override {
    unique_fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return Errno(Status::Op::kCopy, from);
    unique_fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!out) return Errno(Status::Op::kCopy, to);
    const int in_fd = in.get(), out_fd = out.get();
    PosixFile source(std::move(in), from), copy(std::move(out), to);
    std::vector<char> buf(size_t{1} << 20);
    Status s;
    for (size_t got = buf.size(); s.ok() && got == buf.size();) {
      s = source.Read(buf.data(), buf.size(), &got);
      if (s.ok()) s = WriteAll(copy, buf.data(), got);
    }
    struct stat st{};
    if (s.ok() && ::fstat(in_fd, &st) != 0) s = Errno(Status::Op::kCopy, from);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (s.ok() && ::futimens(out_fd, times) != 0) s = Errno(Status::Op::kCopy, to);
    if (s.ok()) s = copy.Sync();
    const Status closed = copy.Close();
    if (s.ok()) s = closed;
    if (!s.ok()) {
      ::unlink(to.c_str());
      return Status::Error(Status::Op::kCopy, s.code(), to);
    }
    return Status::OK();
  }

  Status CreateDir(const std::string& dir) override {
    if (::mkdir(dir.c_str(), 0777) == 0) return Status::OK();
    struct stat st;
    if (errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return Status::OK();
    }
    return Errno(Status::Op::kCreateDir, dir);
  }

  std::string MachineName() override {
    // Several sites on one host (a test of sites syncing) tell themselves apart.
    if (const char* named = std::getenv(kMachineVariable); named != nullptr && *named != 0) {
      return named;
    }
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
  }

  uint64_t AvailableMemory() override {
    struct sysinfo info;
    if (::sysinfo(&info) != 0) return UINT64_MAX;
    return (uint64_t{info.totalram} + info.totalswap) * info.mem_unit;
  }
};

}  // namespace

Env* Env::Default() {
  static Env* const env = new PosixEnv;
  return env;
}

}  // namespace vardek
