// Three-way merge of journals. Records have no identity, so a journal is a
// multiset of records, and the merge is
//   result = theirs - (base - mine) + (mine - base)
// where base is the journal this copy loaded, mine what this copy holds now,
// and theirs what another copy saved meanwhile: what this copy removed from
// base (deleted records, old texts of edited ones) is removed from theirs, one
// occurrence each, if still there; what it added (new records, new texts of
// edited ones) is added. When both copies edited one record, both new texts
// stay; nothing either copy added or edited is lost.
#ifndef VARDEK_CORE_MERGE_H_
#define VARDEK_CORE_MERGE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/file_stamp.h"
#include "core/record.h"
#include "core/status.h"

namespace vardek {

class Env;
class RecordStore;

struct MergeCounts {
  int64_t added = 0;    // records of mine not in base, added to the result
  int64_t removed = 0;  // records of base not in mine, removed from theirs
  // Records of base not in mine that theirs no longer holds either: edited or
  // deleted in both copies (the new texts of both stay).
  int64_t both = 0;
  bool operator==(const MergeCounts&) const = default;
};

// Merges mine's records 1..RecordCount with the files `base_path` and
// `theirs_path` (whole records only; bytes after the last are ignored). Each
// file is read front to back, base twice and theirs once; memory beyond the
// result holds a few bytes per record and the records mine removed. On
// success *result holds the merged records (unsorted), *counts what was done,
// and *theirs_stamp the stamp of theirs taken while it was open. Fails with
// the failure of a read, with Op::kOutOfMemory, or with Op::kChanged when base
// changed between its two reads. `mine` is never changed.
Status MergeJournals(Env& env, const std::string& base_path, const RecordStore& mine,
                     const std::string& theirs_path, std::vector<RepairRecord>* result,
                     MergeCounts* counts, FileStamp* theirs_stamp);

}  // namespace vardek

#endif  // VARDEK_CORE_MERGE_H_
