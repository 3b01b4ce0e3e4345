#include "core/journal_reader.h"

#include <algorithm>
#include <span>

#include "core/compressed_journal.h"
#include "core/file_stamp.h"
#include "core/filename.h"

namespace vardek {
namespace {

class FileSource : public ByteSource {
 public:
  explicit FileSource(std::unique_ptr<File> file) : file_(std::move(file)) {}
  // File::Read may return less than asked before the end: fill the buffer.
  Status Read(void* buf, size_t n, size_t* got) override { return ReadUpTo(*file_, buf, n, got); }
  Status Close() override { return file_->Close(); }
  File& file() { return *file_; }

 private:
  std::unique_ptr<File> file_;
};

// The stored form of `file`, named `path`, by its first bytes; leaves it at
// its start.
Status FormOf(File& file, const std::string& path, StoredForm* form) {
  uint8_t head[kCompressedHeaderBytes];
  size_t got = 0;
  Status s = ReadUpTo(file, head, sizeof head, &got);
  if (s.ok()) s = file.Seek(0);
  if (!s.ok()) return s.NamingFile(path);
  // Named as a compressed version, it is read as one: if it is not one, it
  // is damaged, never records of whatever bytes it holds.
  const bool named = IsCompressedVersionPath(path);
  *form =
      named || LooksCompressed(std::span(head, got)) ? StoredForm::kCompressed : StoredForm::kPlain;
  return Status::OK();
}

}  // namespace

Status JournalReader::Open(Env& env, const std::string& path) {
  Reset(path);
  std::unique_ptr<File> file;
  Status s = env.Open(path, OpenMode::kRead, &file);
  if (!s.ok()) return s;
  return Open(env, path, std::move(file));
}

Status JournalReader::Open(Env& env, const std::string& path, std::unique_ptr<File> file) {
  Reset(path);
  Status s = FormOf(*file, path, &form_);
  if (!s.ok()) return s;
  if (form_ == StoredForm::kPlain) return OpenPlain(env, std::move(file));
  return OpenCompressed(std::move(file), path, &original_, &named_version_, &whole_end_, &source_);
}

void JournalReader::Reset(const std::string& path) {
  path_ = path;
  form_ = StoredForm::kPlain;
  source_.reset();
  file_ = nullptr;
  original_ = FileInfo{};
  named_version_.reset();
  whole_end_ = true;
  read_ = 0;
}

Status JournalReader::OpenPlain(Env& env, std::unique_ptr<File> file) {
  // The size of the open file; identity and time where the system gives them,
  // taken while it is open. A name that shows another size meanwhile names
  // another file already (a save renamed one over it).
  FileInfo info;
  const bool identified = env.Identify(path_, &info).ok();
  if (!identified) {
    info = FileInfo{};
    info.modified = FileStamp::kUnknownTime;
  }
  const uint64_t named_size = info.size;
  Status s = file->Size(&info.size);
  if (!s.ok()) return s;
  if (identified && named_size != info.size) return Status::Error(Status::Op::kChanged, 0, path_);
  auto source = std::make_unique<FileSource>(std::move(file));
  file_ = &source->file();
  source_ = std::move(source);
  original_ = info;
  return Status::OK();
}

Status JournalReader::ReadBytes(void* dst, size_t n, size_t* got) {
  Status s = source_->Read(dst, n, got);
  if (s.ok()) read_ += *got;
  return s;
}

Status JournalReader::ReadRecords(RepairRecord* dst, size_t n) {
  size_t got = 0;
  Status s = ReadBytes(dst, n * kRecordSize, &got);
  if (!s.ok()) return s;
  if (got < n * kRecordSize) return Status::Error(Status::Op::kRead, syserr::kHandleEof, path_);
  return Status::OK();
}

Status JournalReader::Next(size_t max, std::vector<RepairRecord>* block) {
  const uint64_t done = read_ / kRecordSize;
  const uint64_t left = RecordCount() > done ? RecordCount() - done : 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(left, max));
  block->resize(n);
  return n == 0 ? Status::OK() : ReadRecords(block->data(), n);
}

Status JournalReader::ReadRecord(uint64_t n, RepairRecord* record) {
  const uint64_t at = RecordOffset(n);
  if (n < 1 || at < read_) return Status::Error(Status::Op::kRead, syserr::kNotSupported, path_);
  if (file_ != nullptr) {
    Status s = file_->Seek(at);
    if (!s.ok()) return s;
    read_ = at;
  }
  // Another form has no seek: what lies before is read past.
  std::vector<uint8_t> past;
  while (read_ < at) {
    past.resize(static_cast<size_t>(std::min<uint64_t>(at - read_, size_t{1} << 16)));
    size_t got = 0;
    Status s = ReadBytes(past.data(), past.size(), &got);
    if (!s.ok()) return s;
    if (got < past.size()) return Status::Error(Status::Op::kRead, syserr::kHandleEof, path_);
  }
  return ReadRecords(record, 1);
}

Status JournalReader::Close() { return source_ ? source_->Close() : Status::OK(); }

Status ReadToEnd(Env& env, const std::string& path) {
  JournalReader reader;
  Status s = reader.Open(env, path);
  std::vector<uint8_t> buf(size_t{1} << 20);
  for (size_t got = buf.size(); s.ok() && got == buf.size();) {
    s = reader.ReadBytes(buf.data(), buf.size(), &got);
  }
  const Status closed = reader.Close();
  return s.ok() ? closed : s;
}

}  // namespace vardek
