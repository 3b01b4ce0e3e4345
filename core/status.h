// Result of an operation that can fail, leveldb style.
//
// A failed Status names what was being done (`Op`), the system error code the
// operating system gave (a Windows error code; the POSIX Env maps errno onto the
// same codes), and the path involved. Texts for the user are made by the UI and
// the tool from these parts; the only wording in the core is what both of them
// share (core/user_text.h).
#ifndef VARDEK_CORE_STATUS_H_
#define VARDEK_CORE_STATUS_H_

#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace vardek {

// Windows system error codes the core itself produces or tests for.
namespace syserr {
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kNotEnoughMemory = 8;
inline constexpr int kNotSameDevice = 17;
inline constexpr int kWriteProtect = 19;
inline constexpr int kWriteFault = 29;
inline constexpr int kReadFault = 30;
inline constexpr int kGenFailure = 31;
inline constexpr int kSharingViolation = 32;
inline constexpr int kNotSupported = 50;
inline constexpr int kLockViolation = 33;
inline constexpr int kHandleEof = 38;
inline constexpr int kHandleDiskFull = 39;
inline constexpr int kFileExists = 80;
inline constexpr int kInvalidParameter = 87;
inline constexpr int kDiskFull = 112;
inline constexpr int kDirNotEmpty = 145;
inline constexpr int kAlreadyExists = 183;
inline constexpr int kFilenameTooLong = 206;
inline constexpr int kIoDevice = 1117;
// ERROR_STOPPED_ON_SYMLINK: the core's answer for a name it does not delete or
// replace, a symbolic link or no plain file (core/env.h, IsPlainFile).
inline constexpr int kNotPlainFile = 681;
}  // namespace syserr

class Status {
 public:
  enum class Op {
    kNone,
    kOpen,
    kRead,
    kWrite,
    kFlush,
    kClose,
    kRename,
    kDelete,
    kStat,
    kList,
    kReadOnly,     // the target carries the read-only attribute
    kChanged,      // the data file changed on disk since it was loaded
    kOutOfMemory,  // the records do not fit in memory
    kLink,         // a second name (hard link) for a file
    kCopy,         // a copy of a file
    kCreateDir,
    // A file is not what it is named or made as, whole: a compressed history
    // version cut or changed (core/journal_reader.h), a version whose records
    // are not the version it is said to hold. No system code.
    kDamaged,
    kLockHeld,     // another process holds the lock file named (core/lock_file.h)
  };

  Status() = default;
  static Status OK() { return Status(); }
  static Status Error(Op op, int system_code, std::string path = {}) {
    return Status(op, system_code, std::move(path));
  }
  // Memory that could not be had for the work on `path`.
  static Status OutOfMemory(std::string path = {}) {
    return Status(Op::kOutOfMemory, syserr::kNotEnoughMemory, std::move(path));
  }

  bool ok() const { return op_ == Op::kNone; }
  Op op() const { return op_; }
  // The system error code, or 0 when the failure has none (kChanged).
  int code() const { return code_; }
  const std::string& path() const { return path_; }

  // The system's two answers for "nothing there": no such file, no such folder.
  bool NotFound() const {
    return code_ == syserr::kFileNotFound || code_ == syserr::kPathNotFound;
  }
  // The system's two answers for "that name is taken".
  bool AlreadyExists() const {
    return code_ == syserr::kFileExists || code_ == syserr::kAlreadyExists;
  }

  // This status, naming `path` when it is a failure that names no file.
  Status NamingFile(const std::string& path) const {
    return ok() || !path_.empty() ? *this : Status(op_, code_, path);
  }

  // For logs and test failure messages only (English, not for the user).
  std::string ToString() const;

 private:
  Status(Op op, int code, std::string path) : op_(op), code_(code), path_(std::move(path)) {}
  Op op_ = Op::kNone;
  int code_ = 0;
  std::string path_;
};

// Runs `work`, a callable that returns a Status; std::bad_alloc, or
// std::length_error (a container asked for more than it can ever hold),
// thrown by it becomes Status::OutOfMemory(path). Where the core meets memory
// it cannot have, this is how that turns into a Status.
template <typename Work>
Status CatchOutOfMemory(const std::string& path, Work&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return Status::OutOfMemory(path);
}

}  // namespace vardek

#endif  // VARDEK_CORE_STATUS_H_
