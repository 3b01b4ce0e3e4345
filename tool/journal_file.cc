#include "tool/journal_file.h"

#include <climits>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace vardek::tool {
namespace {

constexpr int kHandleEof = 38;
constexpr size_t kReadBlock = size_t{1} << 20;

Status ReadExactly(File& file, void* dst, size_t n, const std::string& path) {
  auto* p = static_cast<uint8_t*>(dst);
  while (n > 0) {
    const size_t want = n < kReadBlock ? n : kReadBlock;
    size_t got = 0;
    Status s = file.Read(p, want, &got);
    if (!s.ok()) return s;
    if (got < want) return Status::Error(Status::Op::kRead, kHandleEof, path);
    p += got;
    n -= got;
  }
  return Status::OK();
}

bool NotFound(const Status& s) {
  return s.code() == syserr::kFileNotFound || s.code() == syserr::kPathNotFound;
}

std::string Absolute(Env& env, const std::string& path) {
  if (!DirName(path).empty()) return path;
  const std::string dir = env.CurrentDirectory();
  return dir.empty() ? path : JoinPath(dir, path);
}

}  // namespace

Status JournalReader::Open(Env& env, const std::string& path) {
  path_ = path;
  Status s = env.Open(path, OpenMode::kRead, &file_);
  if (s.ok()) s = file_->Size(&size_);
  records_ = RecordsInLength(size_);
  next_ = 1;
  return s;
}

Status JournalReader::Next(size_t max, std::vector<RepairRecord>* block) {
  const uint64_t left = records_ + 1 - next_;
  const size_t n = left < max ? static_cast<size_t>(left) : max;
  block->resize(n);
  if (n == 0) return Status::OK();
  Status s = ReadExactly(*file_, block->data(), n * kRecordSize, path_);
  if (s.ok()) next_ += n;
  return s;
}

Status JournalReader::ReadRecord(uint64_t n, RepairRecord* record) {
  Status s = file_->Seek(RecordOffset(n));
  if (s.ok()) s = ReadExactly(*file_, record->data(), kRecordSize, path_);
  // Next goes on where it was.
  if (s.ok()) s = file_->Seek(RecordOffset(next_));
  return s;
}

Status JournalReader::ReadTrailing(std::string* bytes) {
  bytes->resize(static_cast<size_t>(TrailingBytes()));
  Status s = file_->Seek(records_ * kRecordSize);
  if (s.ok()) s = ReadExactly(*file_, bytes->data(), bytes->size(), path_);
  return s;
}

Status JournalReader::Close() { return file_ ? file_->Close() : Status::OK(); }

Status LoadJournal(Env& env, const std::string& path, bool missing_is_empty, RecordStore* store) {
  const std::string absolute = Absolute(env, path);
  JournalReader reader;
  Status s = reader.Open(env, absolute);
  if (!s.ok()) {
    if (missing_is_empty && NotFound(s)) {
      // A new journal needs a folder to go into.
      const std::string dir = DirName(absolute);
      FileInfo info;
      const Status folder = dir.empty() ? Status::OK() : env.Stat(dir, &info);
      if (!folder.ok()) return Status::Error(Status::Op::kOpen, syserr::kPathNotFound, absolute);
      if (!dir.empty() && !info.directory) {
        return Status::Error(Status::Op::kOpen, syserr::kPathNotFound, absolute);
      }
      store->Assign({});
      store->SetDataFileName(absolute);
      store->SetLoadedStamp(FileStamp{});
      return Status::OK();
    }
    return s;
  }
  if (reader.RecordCount() > static_cast<uint64_t>(INT32_MAX)) {
    return Status::Error(Status::Op::kOutOfMemory, syserr::kNotEnoughMemory, absolute);
  }
  std::vector<RepairRecord> records;
  try {
    s = reader.Next(static_cast<size_t>(reader.RecordCount()), &records);
  } catch (const std::bad_alloc&) {
    return Status::Error(Status::Op::kOutOfMemory, syserr::kNotEnoughMemory, absolute);
  } catch (const std::length_error&) {
    return Status::Error(Status::Op::kOutOfMemory, syserr::kNotEnoughMemory, absolute);
  }
  std::string tail;
  if (s.ok()) s = reader.ReadTrailing(&tail);
  if (s.ok()) s = reader.Close();
  if (!s.ok()) return s;
  ContentHash hash;
  hash.Update(records.data(), records.size() * kRecordSize);
  hash.Update(tail.data(), tail.size());

  FileStamp stamp;
  stamp.path = absolute;
  stamp.existed = true;
  stamp.size = reader.RecordCount() * kRecordSize + tail.size();
  stamp.hash = hash.Final();
  FileInfo info;
  if (env.Stat(absolute, &info).ok()) stamp.modified = info.modified;
  s = store->Assign(std::move(records));
  if (!s.ok()) return s;
  store->SetDataFileName(absolute);
  store->SetLoadedStamp(std::move(stamp));
  return Status::OK();
}

Status ReadWholeFile(Env& env, const std::string& path, std::string* content) {
  std::unique_ptr<File> file;
  Status s = env.Open(path, OpenMode::kRead, &file);
  uint64_t size = 0;
  if (s.ok()) s = file->Size(&size);
  if (!s.ok()) return s;
  if (size > SIZE_MAX / 2) return Status::Error(Status::Op::kOutOfMemory, syserr::kNotEnoughMemory, path);
  try {
    content->resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return Status::Error(Status::Op::kOutOfMemory, syserr::kNotEnoughMemory, path);
  }
  s = ReadExactly(*file, content->data(), content->size(), path);
  if (s.ok()) s = file->Close();
  return s;
}

}  // namespace vardek::tool
