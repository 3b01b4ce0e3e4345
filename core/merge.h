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

#include "core/file_stamp.h"
#include "core/record.h"
#include "core/status.h"
#include "core/version_id.h"

namespace vardek {

class Env;
class RecordStore;

// Why a merge kept every record of both sides instead of merging from the
// version both share (core/lineage.h): nothing was removed then.
enum class KeptBoth {
  kNo,          // merged from the version both share
  kUnrecorded,  // nothing recorded tells what the two sides share
  kSeveral,     // several different versions are equally their last common one
  kGone,        // the common version is no longer in the history
  kDamaged,     // the file that should hold it does not read as that version
};

struct MergeCounts {
  int64_t added = 0;    // records of mine not in base, added to the result
  int64_t removed = 0;  // records of base not in mine, removed from theirs
  // Records of base not in mine that theirs no longer holds either: edited or
  // deleted in both copies (the new texts of both stay).
  int64_t both = 0;
  KeptBoth kept_both = KeptBoth::kNo;
  // With kept_both: the file whose common version was looked for (kUnrecorded,
  // kSeveral, kGone) or the damaged one (kDamaged).
  std::string kept_both_file;
  bool operator==(const MergeCounts&) const = default;
};

struct MergeResult {
  MergeCounts counts;
  FileStamp theirs_stamp;  // of theirs, taken while it was open
  // With a base version to check: base could not be read whole or is not
  // that version, and `mine` was not touched.
  bool base_failed = false;
};

// Merges mine's records 1..RecordCount with the journals `base_path` (read
// through OpenVersion, core/history.h: a plain file or a compressed history
// version) and `theirs_path` (whole records only; bytes after the last are
// ignored), and puts the merge (unsorted: theirs' records in their order,
// then mine's additions) into `mine` in place. Each file is read once, front
// to back. Memory beyond the store: some 25 bytes per record, the records
// mine removed and added, and, when the merge is longer than mine, the
// records it adds to the store.
//
// Fails with the failure of a read, with Op::kChanged when a file ends before
// the size it had when opened, or with Op::kOutOfMemory; `mine` is then as it
// was. Only when theirs fails part way and base then cannot be read again
// does `mine` hold less: the records mine added, edited texts included
// (what base held is in base).
//
// With `base_version`, base must read as exactly that version
// (core/version_id.h), checked on the merge's own read of it from the hashes
// it takes anyway, before `mine` is touched: otherwise the merge fails with
// Op::kRead, syserr::kReadFault naming base_path, or with the failure of that
// read, and result->base_failed set.
Status MergeJournals(Env& env, const std::string& base_path, RecordStore& mine,
                     const std::string& theirs_path, MergeResult* result,
                     const VersionId* base_version = nullptr);

}  // namespace vardek

#endif  // VARDEK_CORE_MERGE_H_
