// Reading a journal file front to back: the one way in for every reader of
// record files (the program's start-up load, a session log's replay, the
// merges, the history, the companion tool).
//
// Open tells the file's stored form by what the file is, not by its name: a
// file that begins as a compressed journal does (core/compressed_journal.h)
// is inflated as it is read; a file named as a compressed version (".gz",
// IsCompressedVersionPath in core/filename.h) that does not is a damaged
// version; any other file is a
// plain journal, its bytes the records. A new stored form plugs in here: its
// ByteSource, chosen in Open. Records come whole; bytes after the last whole
// record are the journal's trailing bytes, read with ReadBytes.
//
// A compressed file that is not whole (cut, a byte changed, a header that
// claims another size) fails with Status::Op::kDamaged naming it, whenever
// that is found: at Open for what can be seen without inflating, else on the
// read that finds it. Callers tell the user that the version is damaged.
//
// ReadToEnd is the whole read of one journal:
// whether every byte of it can be had.
#ifndef VARDEK_CORE_JOURNAL_READER_H_
#define VARDEK_CORE_JOURNAL_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/record.h"
#include "core/status.h"
#include "core/version_id.h"

namespace vardek {

// Bytes of one journal, front to back, as its stored form gives them.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to n bytes; *got < n only at the end.
  virtual Status Read(void* buf, size_t n, size_t* got) = 0;
  virtual Status Close() = 0;
};

enum class StoredForm { kPlain, kCompressed };

class JournalReader {
 public:
  // Opens the journal file `path` for reading, shared with nobody.
  Status Open(Env& env, const std::string& path);
  // The same for `file`, already open and named `path` (the start-up load
  // opens its data file for writing too), read from its start.
  Status Open(Env& env, const std::string& path, std::unique_ptr<File> file);

  const std::string& path() const { return path_; }
  StoredForm form() const { return form_; }
  // Size, last-write time and identity of the journal: of a plain file, from
  // Env::Identify while it is open (Op::kChanged at Open when the name shows
  // another size by then: a save renamed another file over it); of a
  // compressed one, of the file it was made from as its header keeps them.
  const FileInfo& Original() const { return original_; }
  // The version a compressed file's header names, if it names one.
  const std::optional<VersionId>& NamedVersion() const { return named_version_; }
  // Whether the file's end is as the journal's size says: always for a plain
  // file; for a compressed one, whether its trailer keeps the length its
  // header claims. Not so, it is cut or has bytes after its end, and only a
  // read to the end tells whether it is damaged (ReadToEnd).
  bool EndLooksWhole() const { return whole_end_; }
  uint64_t RecordCount() const { return RecordsInLength(original_.size); }
  // Bytes after the last whole record.
  uint64_t TrailingBytes() const { return original_.size - RecordCount() * kRecordSize; }

  // The next n records into `dst`; fewer left than n fails with Op::kRead,
  // syserr::kHandleEof (the journal is shorter than it was).
  Status ReadRecords(RepairRecord* dst, size_t n);
  // The next records, at most `max`; an empty block at the end.
  Status Next(size_t max, std::vector<RepairRecord>* block);
  // The next bytes, whole records or not, up to n; *got < n only at the end.
  Status ReadBytes(void* dst, size_t n, size_t* got);
  // Record n (1-based), not before the records read so far (Op::kRead,
  // syserr::kNotSupported otherwise); the reading goes on after it. A plain
  // file seeks to it, another form reads up to it.
  Status ReadRecord(uint64_t n, RepairRecord* record);
  Status Close();

 private:
  // Nothing open, named `path`.
  void Reset(const std::string& path);
  Status OpenPlain(Env& env, std::unique_ptr<File> file);

  std::string path_;
  StoredForm form_ = StoredForm::kPlain;
  std::unique_ptr<ByteSource> source_;
  File* file_ = nullptr;  // the plain file under source_, if it is one
  FileInfo original_;
  std::optional<VersionId> named_version_;
  bool whole_end_ = true;
  uint64_t read_ = 0;  // bytes read so far
};

// Reads the journal `path` through to its end and drops what it read: OK
// when the whole journal can be read, Op::kDamaged for a damaged compressed
// version, else the failure of the open or the read.
Status ReadToEnd(Env& env, const std::string& path);

// Records read per call of ForEachRecord: few calls, a small buffer.
inline constexpr size_t kRecordsPerRead = 256;

// Calls visit(index, record) for each whole record `reader` has left, front
// to back (index from 0), then closes it; the failure of a read or the close.
template <typename Visit>
Status ForEachRecord(JournalReader& reader, Visit visit) {
  std::vector<RepairRecord> block;
  for (uint32_t index = 0;;) {
    Status s = reader.Next(kRecordsPerRead, &block);
    if (!s.ok()) return s;
    if (block.empty()) return reader.Close();
    for (const RepairRecord& r : block) visit(index++, r);
  }
}

}  // namespace vardek

#endif  // VARDEK_CORE_JOURNAL_READER_H_
