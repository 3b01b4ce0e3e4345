// The delta form of a history version (core/history.h): a version stored as
// what changed from another version of the same history, its base, usually
// the one kept next. A save changes a few records of a journal, so a delta
// holds a few records where the plain version holds the whole journal; the
// newest version stays plain and the older ones form a chain of deltas down
// to it.
//
//   BASE.DAT.history/BASE.DAT.<time>[-n][.<machine>].delta   (DeltaVersionPath)
//
// Content (numbers little-endian):
//   "VrdkDlt1"                                    8 bytes
//   the delta file's own length                   8
//   size, CRC-32 of the version's bytes           8 + 8
//   its version (records, sum; core/version_id.h) 8 + 8
//   the base's size and version                   8 + 8 + 8
//   the base's name (a plain version name), its length first   2 + n
//   then, deflated (raw), steps that make the version from the base's
//   records, front to back: kind (1 byte) and count (8 bytes), one of
//     'C' n  the base's next n records
//     'A' k  the base's record k after its next (those between are read
//            ahead and held, k < 1024, for the steps that follow)
//     'S' n  pass over the base's next n records
//     'I' n  n records, which follow
//     'T' n  the version's n bytes after its last whole record, which follow
//     'E' 0  the end: every record of the base was taken or passed over.
// Read only through JournalReader (core/journal_reader.h), which tells this
// form by its first bytes. A read checks all of it: the base found under its
// name in any stored form and read as exactly the version the header names,
// the version made as exactly its size, CRC and version, all before the last
// record is handed out. A damaged delta, or one whose base is gone or
// damaged, fails to read (Op::kDamaged naming it) and never gives other
// records.
//
// A delta's bytes depend on the machine's zlib and the order its steps were
// found in, so, unlike a gzip version (identical at every site), only the
// machine that kept a version (the one its name ends with) stores it as a
// delta: one file is written at one site only, as the lineage's files are.
#ifndef VARDEK_CORE_VERSION_DELTA_H_
#define VARDEK_CORE_VERSION_DELTA_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/env.h"
#include "core/journal_reader.h"
#include "core/status.h"
#include "core/version_id.h"

namespace vardek {

// What a delta's header tells.
struct DeltaHeader {
  uint64_t length = 0;  // of the delta file
  uint64_t size = 0;
  uint32_t crc = 0;
  VersionId version;
  uint64_t base_size = 0;
  VersionId base_version;
  std::string base_name;  // plain version name, in the delta's folder
};

// Reads the header of the delta `path` (nothing after it).
Status ReadDeltaHeader(Env& env, const std::string& path, DeltaHeader* header);

// Whether `head`, the first bytes of a file, begin as a delta does.
bool LooksDelta(std::span<const uint8_t> head);

// Opens the delta `file`, named `path`, read from its start, `chain` deltas
// down a chain (0 for the one a caller opens; a chain longer than any history
// keeps is damage), and its base. *original is the journal it makes (its
// size; no time or identity), *version the version its header names,
// *whole_end whether the file is as long as its header says (false for one
// cut short or with bytes after its end: only a read tells which); the rest
// is checked as *source is read. For JournalReader::Open.
Status OpenDelta(Env& env, std::unique_ptr<File> file, const std::string& path, int chain,
                 FileInfo* original, std::optional<VersionId>* version, bool* whole_end,
                 std::unique_ptr<ByteSource>* source);

// The file of the folder `dir` that holds the version named `plain_name`:
// the plain one, its delta, or its gzip form, the first that exists; "" when
// there is none.
std::string StoredVersionFile(Env& env, const std::string& dir, const std::string& plain_name);

// What writing a delta came to.
enum class DeltaWrite {
  kWritten,    // `out` holds the delta, flushed
  kCancelled,  // *cancel was set: nothing written
  kFailed,     // a read or write failed (`failure`): nothing written
};

// Renames the whole delta `temp` to its name, or fails leaving it.
using CommitDelta = std::function<Status(const std::string& temp)>;

// Writes, as `out` (under a temporary name, flushed, read back through every
// check of a read, then renamed, by `commit` where given), the delta that
// makes the journal `version` (any stored form) from the history version
// `base` (any stored form, in the same folder as `out`). `base_name` is the
// plain name the delta names its base by. Stops once *cancel is set
// (nullptr: never).
DeltaWrite WriteDelta(Env& env, const std::string& version, const std::string& base,
                      const std::string& base_name, const std::string& out,
                      const std::atomic<bool>* cancel, Status* failure,
                      const CommitDelta& commit = {});

}  // namespace vardek

#endif  // VARDEK_CORE_VERSION_DELTA_H_
