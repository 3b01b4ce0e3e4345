#include "core/lock_file.h"

namespace vardek {

Status LockFile::Take(Env& env, const std::string& path) {
  Release();
  const Status s = env.Open(path, OpenMode::kLockFile, &file_);
  if (s.code() == syserr::kSharingViolation || s.code() == syserr::kLockViolation) {
    return Status::Error(Status::Op::kLockHeld, 0, path);
  }
  removable_ = s.ok() && IsPlainFile(env, path);
  return s;
}

void LockFile::Release() {
  if (file_ == nullptr) return;
  // Best effort: a lock file that cannot be removed stays, empty, for the
  // next holder, as one a killed holder leaves.
  if (removable_) file_->Remove();
  file_->Close();
  file_.reset();
}

}  // namespace vardek
