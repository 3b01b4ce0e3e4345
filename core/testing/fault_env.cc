#include "core/testing/fault_env.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vardek::testing {

class FaultFile : public File {
 public:
  FaultFile(FaultEnv* env, std::unique_ptr<File> base, std::string path)
      : env_(env), base_(std::move(base)), path_(std::move(path)), name_(BaseName(path_)) {}

  Status Read(void* buf, size_t n, size_t* got) override {
    *got = 0;
    return Counted("read", Status::Op::kRead, [&] { return base_->Read(buf, n, got); });
  }

  Status Write(const void* buf, size_t n, size_t* written) override {
    *written = 0;
    if (env_->unsynced_.count(path_) == 0) {
      uint64_t size = 0;
      base_->Size(&size);
      env_->unsynced_[path_] = size;
    }
    // A killed write is torn: half of it reached the disk.
    const auto torn = [&] {
      size_t half = 0;
      base_->Write(buf, n / 2, &half);
    };
    return Counted(
        "write", Status::Op::kWrite,
        [&] {
          size_t want = std::min(n, env_->max_write_);
          if (env_->space_) {
            if (*env_->space_ == 0) {
              return Status::Error(Status::Op::kWrite, syserr::kDiskFull, name_);
            }
            want = static_cast<size_t>(std::min<uint64_t>(want, *env_->space_));
          }
          Status s = base_->Write(buf, want, written);
          if (env_->space_) *env_->space_ -= *written;
          return s;
        },
        torn);
  }

  Status Seek(uint64_t offset) override {
    return Counted("seek", Status::Op::kWrite, [&] { return base_->Seek(offset); });
  }
  Status Size(uint64_t* size) override {
    return Counted("size", Status::Op::kWrite, [&] {
      if (!env_->fake_size_) return base_->Size(size);
      *size = *env_->fake_size_;
      return Status::OK();
    });
  }
  Status Truncate() override {
    return Counted("truncate", Status::Op::kWrite, [&] { return base_->Truncate(); });
  }
  Status Sync() override {
    return Counted("sync", Status::Op::kFlush, [&] {
      Status s = env_->skip_flushes_ ? Status::OK() : base_->Sync();
      if (s.ok()) env_->unsynced_.erase(path_);
      return s;
    });
  }
  Status Close() override {
    if (closed_) return Status::OK();
    Status s = Counted("close", Status::Op::kClose, [&] { return base_->Close(); });
    closed_ = true;
    // Whatever the fate, the descriptor is gone, as after a failed CloseHandle.
    base_->Close();
    return s;
  }
  // Logged and refused as the Env's own rename and delete of the same file.
  Status Rename(const std::string& to) override {
    return Counted(("rename " + name_ + " " + BaseName(to)).c_str(), Status::Op::kRename, [&] {
      if (env_->refuse_rename_code_) {
        return Status::Error(Status::Op::kRename, *env_->refuse_rename_code_, path_);
      }
      Status s = base_->Rename(to);
      if (s.ok()) Renamed(to);
      return s;
    });
  }
  Status Remove() override {
    return Counted("delete", Status::Op::kDelete, [&] {
      if (env_->refuse_delete_code_) {
        return Status::Error(Status::Op::kDelete, *env_->refuse_delete_code_, path_);
      }
      return base_->Remove();
    });
  }

 private:
  // The env's fault switch for the call `what` on this file.
  template <typename F>
  Status Counted(const std::string& what, Status::Op op, F f,
                 const std::function<void()>& before_kill = {}) {
    return env_->Counted(what.find(' ') == std::string::npos ? what + " " + name_ : what, op,
                         name_, f, before_kill);
  }

  // What a power cut loses of the file goes with it to its new name.
  void Renamed(const std::string& to) {
    const auto unsynced = env_->unsynced_.find(path_);
    if (unsynced != env_->unsynced_.end()) {
      const uint64_t length = unsynced->second;
      env_->unsynced_.erase(unsynced);
      env_->unsynced_[to] = length;
    }
    path_ = to;
    name_ = BaseName(to);
  }

  FaultEnv* env_;
  std::unique_ptr<File> base_;
  std::string path_;
  std::string name_;
  bool closed_ = false;
};

FaultEnv::Fate FaultEnv::Next(const std::string& what) {
  ++calls_;
  log_.push_back(what);
  for (Hook& h : hooks_) {
    if (h.what == what) h.action(++h.seen);
  }
  if (calls_ == kill_call_) return Fate::kKill;
  if (calls_ == power_cut_call_) {
    for (const auto& [path, length] : unsynced_) {
      std::error_code ignored;
      std::filesystem::resize_file(path, length, ignored);
    }
    unsynced_.clear();
    return Fate::kKill;
  }
  if (calls_ == fail_call_) return Fate::kFail;
  return Fate::kProceed;
}

Status FaultEnv::Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* out) {
  out->reset();
  return Counted("open " + BaseName(path), Status::Op::kOpen, path, [&] {
    for (const Refusal& r : refused_modes_) {
      if (r.mode == mode) return Status::Error(Status::Op::kOpen, r.code, path);
    }
    for (const PrefixRefusal& r : refused_prefixes_) {
      if (path.compare(0, r.prefix.size(), r.prefix) == 0 &&
          (!r.writing_only || mode != OpenMode::kRead)) {
        return Status::Error(Status::Op::kOpen, r.code, path);
      }
    }
    std::unique_ptr<File> base;
    Status s = target()->Open(path, mode, &base);
    if (!s.ok()) return s;
    *out = std::make_unique<FaultFile>(this, std::move(base), path);
    return Status::OK();
  });
}

Status FaultEnv::Stat(const std::string& path, FileInfo* info) {
  return Counted("stat " + BaseName(path), Status::Op::kStat, path, [&] {
    Status s = target()->Stat(path, info);
    if (s.ok() && read_only_.count(path) > 0) info->read_only = true;
    if (s.ok() && fake_size_) info->size = *fake_size_;
    return s;
  });
}

Status FaultEnv::Rename(const std::string& from, const std::string& to) {
  return Counted("rename " + BaseName(from) + " " + BaseName(to), Status::Op::kRename, from, [&] {
    if (refuse_rename_code_) return Status::Error(Status::Op::kRename, *refuse_rename_code_, from);
    return target()->Rename(from, to);
  });
}

Status FaultEnv::Delete(const std::string& path) {
  return Counted("delete " + BaseName(path), Status::Op::kDelete, path, [&] {
    if (refuse_delete_code_) return Status::Error(Status::Op::kDelete, *refuse_delete_code_, path);
    return target()->Delete(path);
  });
}

Status FaultEnv::List(const std::string& dir, std::vector<std::string>* names) {
  return Counted("list " + dir, Status::Op::kList, dir, [&] { return target()->List(dir, names); });
}

Status FaultEnv::SyncDir(const std::string& dir) {
  return Counted("syncdir " + dir, Status::Op::kFlush, dir,
                 [&] { return skip_flushes_ ? Status::OK() : target()->SyncDir(dir); });
}

Status FaultEnv::Identify(const std::string& path, FileInfo* info) {
  return Counted("identify " + BaseName(path), Status::Op::kStat, path, [&] {
    Status s = target()->Identify(path, info);
    if (s.ok() && read_only_.count(path) > 0) info->read_only = true;
    if (s.ok() && fake_size_) info->size = *fake_size_;
    return s;
  });
}

Status FaultEnv::Resolve(const std::string& path, std::string* resolved) {
  return Counted("resolve " + BaseName(path), Status::Op::kStat, path,
                 [&] { return target()->Resolve(path, resolved); });
}

Status FaultEnv::Link(const std::string& target, const std::string& link) {
  return Counted("link " + BaseName(target) + " " + BaseName(link), Status::Op::kLink, link, [&] {
    if (link_refusal_) return Status::Error(Status::Op::kLink, *link_refusal_, link);
    return EnvWrapper::Link(target, link);
  });
}

Status FaultEnv::Copy(const std::string& from, const std::string& to) {
  return Counted("copy " + BaseName(from) + " " + BaseName(to), Status::Op::kCopy, to,
                 [&] { return target()->Copy(from, to); });
}

Status FaultEnv::CreateDir(const std::string& dir) {
  return Counted("mkdir " + BaseName(dir), Status::Op::kCreateDir, dir,
                 [&] { return target()->CreateDir(dir); });
}

}  // namespace vardek::testing
