// A lock file that leaves nothing behind: held open (OpenMode::kLockFile, so
// against every other opener of either build, core/env.h) while its holder
// works, and removed when it lets go, still holding it (File::Remove), so
// that no other process ever holds a second file under the name. A waiter
// that opened the file before the removal finds, once it holds it, that the
// name no longer names it, and opens again (kLockFile does that). The system
// drops the hold of a process that ended however it ended; the file such a
// process leaves is removed by the next holder's release.
#ifndef VARDEK_CORE_LOCK_FILE_H_
#define VARDEK_CORE_LOCK_FILE_H_

#include <exception>
#include <memory>
#include <string>

#include "core/env.h"
#include "core/status.h"

namespace vardek {

class LockFile {
 public:
  LockFile() = default;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  // Releases; but while an exception unwinds the stack, the file is only let
  // go of, left as a kill leaves it. May throw what the Env's calls throw (a
  // test Env's simulated kill), which a destructor declared noexcept could
  // not pass on.
  ~LockFile() noexcept(false) {
    if (std::uncaught_exceptions() == 0) Release();
  }

  // One try at holding `path`. A file another process holds gives
  // Op::kLockHeld naming `path` (no system error: nothing failed); any other
  // failure as the open gave it.
  Status Take(Env& env, const std::string& path);
  bool held() const { return file_ != nullptr; }
  // Removes the file and lets go of it; nothing when not held. A name that
  // is no plain file of its folder (a symbolic link) is only let go of: its
  // removal would take the file it names (under Wine, the target itself).
  void Release();

 private:
  std::unique_ptr<File> file_;
  bool removable_ = false;
};

}  // namespace vardek

#endif  // VARDEK_CORE_LOCK_FILE_H_
