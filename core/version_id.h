// Which version of the journal a set of records is. Records have no identity
// and a journal is a multiset of them (core/merge.h), so a version is named by
// its content as a multiset: the number of records and the sum, modulo 2^64,
// of a mixed content hash of each record. Two files with the same records in
// any order are one version; one record more, less or changed is another
// (unless 64-bit sums collide, which needs a deliberate search). The sum
// changes by one term per record, so a version is hashed in one pass over
// the records, in any order, with no memory beyond the sum.
//
// Text form, as the lineage (core/lineage.h) and file names carry it:
// "<records>-<sum as 16 lower-case hex digits>", e.g. "12-0f3a…".
#ifndef VARDEK_CORE_VERSION_ID_H_
#define VARDEK_CORE_VERSION_ID_H_

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/record.h"
#include "core/status.h"

namespace vardek {

class Env;
class RecordStore;

struct VersionId {
  uint64_t records = 0;
  uint64_t sum = 0;
  auto operator<=>(const VersionId&) const = default;
};

std::string VersionText(const VersionId& id);
// Parses VersionText's form exactly; false otherwise.
bool ParseVersionId(std::string_view text, VersionId* id);

// Accumulates the version of records given one at a time, in any order.
class VersionHasher {
 public:
  void Add(const RepairRecord& record) { AddHash(RecordHash(record)); }
  // A record whose RecordHash is `record_hash`, for a caller that has it.
  void AddHash(uint64_t record_hash);
  void Add(std::span<const RepairRecord> records) {
    for (const RepairRecord& r : records) Add(r);
  }
  const VersionId& id() const { return id_; }

 private:
  VersionId id_;
};

// The version of records 1..RecordCount of `store`.
VersionId VersionOf(const RecordStore& store);

// The version of the whole records of the journal `path` (read through
// JournalReader, core/journal_reader.h: a plain file or a compressed version;
// bytes after the last whole record are not part of it), in one pass.
Status VersionOfFile(Env& env, const std::string& path, VersionId* id);

}  // namespace vardek

#endif  // VARDEK_CORE_VERSION_ID_H_
