#include "core/file_stamp.h"

#include "core/env.h"

namespace vardek {

Status StampFile(Env& env, const std::string& path, FileStamp* stamp) {
  FileInfo info;
  Status s = env.Identify(path, &info);
  if (!s.ok()) return s;
  *stamp = StampOf(path, info);
  return Status::OK();
}

FileStamp StampOf(const std::string& path, const FileInfo& info) {
  FileStamp stamp;
  stamp.path = path;
  stamp.existed = true;
  stamp.size = info.size;
  stamp.modified = info.modified;
  stamp.volume = info.volume;
  stamp.file_index = info.file_index;
  return stamp;
}

bool SameFile(const FileStamp& stamp, const FileInfo& info) {
  if (info.size != stamp.size) return false;
  if (stamp.modified != FileStamp::kUnknownTime && info.modified != stamp.modified) return false;
  const bool stamp_known = stamp.volume != 0 || stamp.file_index != 0;
  const bool info_known = info.volume != 0 || info.file_index != 0;
  if (stamp_known && info_known &&
      (info.volume != stamp.volume || info.file_index != stamp.file_index)) {
    return false;
  }
  return true;
}

bool SameStamp(const FileStamp& a, const FileStamp& b) {
  FileInfo info;
  info.size = b.size;
  info.modified = b.modified;
  info.volume = b.volume;
  info.file_index = b.file_index;
  return a.existed == b.existed && SameFile(a, info);
}

}  // namespace vardek
