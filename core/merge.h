// Three-way merge of journals. Records have no identity, so a journal is a
// multiset of records: base is the journal this copy loaded, mine what this
// copy holds now, and theirs what another copy saved meanwhile. Per record
// value, held b times in base, m in mine and t in theirs, the merge holds it
//   max(m, t)      when both copies added it (m > b and t > b): the same
//                  addition (a record entered, a twin fixed alike) once;
//   min(m, t)      when both removed it (m < b and t < b): the same deletion,
//                  of one of two twins, once;
//   m + t - b      otherwise (one copy's change, or an addition at one and a
//                  removal at the other), never below 0.
// So a change theirs holds already is not made again: merged once more, a
// file whose changes were merged changes nothing (but where one copy added
// copies of a record and the other removed some, which theirs cannot tell
// from no change).
//
// An edit is a removal of the old text and an addition of the new one: an
// added record is the edit of a removed one when it keeps the text of at
// least two fields (IsEditByFields, core/record.h), that removed record is
// the closest to it (most fields kept) with no other as close, and no other
// added record is as close to that one. A base record both copies edited is
// merged field by field: a field changed in one copy takes that copy's text,
// one changed alike in both that text. When no field was changed two
// different ways, one record holds both copies' changes (MergeCounts::joined);
// otherwise both copies' records stay and the merge names them
// (MergeCounts::conflicts). Nothing either copy added or edited is lost: an
// edit in one copy of a record the other deleted stays.
//
// Theirs' edits are told from what the merge sees of theirs: its copies of
// records mine changed, and the records that are kin to (IsEditByFields) a
// record both copies removed and mine edited. A record theirs deleted that
// mine kept is not seen, so theirs' edit of it may be taken for its edit of
// such a record if it is as close to that one.
#ifndef VARDEK_CORE_MERGE_H_
#define VARDEK_CORE_MERGE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// A base record both copies edited, one field two different ways: both
// copies' records stay in the merge.
struct MergeConflict {
  RepairRecord base;    // as both copies had it
  RepairRecord mine;    // as mine changed it
  RepairRecord theirs;  // as theirs changed it
  bool operator==(const MergeConflict&) const = default;
};

struct MergeCounts {
  MergeCounts(int64_t added = 0, int64_t removed = 0, int64_t both = 0, int64_t joined = 0)
      : added(added), removed(removed), both(both), joined(joined) {}
  int64_t added = 0;    // records of mine not in base that the result got beyond theirs
  int64_t removed = 0;  // records of base not in mine, removed from theirs
  // Records of base not in mine that theirs no longer holds either: edited or
  // deleted in both copies (the new texts of both stay).
  int64_t both = 0;
  KeptBoth kept_both = KeptBoth::kNo;
  // With kept_both: the file whose common version was looked for (kUnrecorded,
  // kSeveral, kGone) or the damaged one (kDamaged).
  std::string kept_both_file;
  // Of `both`: records edited in both copies in different fields, replaced in
  // theirs by one record with both copies' changes.
  int64_t joined = 0;
  // Of `both`: records edited in both copies, a field two different ways.
  std::vector<MergeConflict> conflicts;
  // Whether the result differs from theirs (else there is nothing to save).
  bool ChangesTheirs() const { return added != 0 || removed != 0 || joined != 0; }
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
// through JournalReader, core/journal_reader.h: a plain file or a compressed
// version) and `theirs_path` (whole records only; bytes after the last are
// ignored), and puts the merge (unsorted: theirs' records in their order,
// then mine's additions) into `mine` in place. Each file is read once, front
// to back. Memory beyond the store: some 25 bytes per record, the records
// mine removed and added, and, when the merge is longer than mine, the
// records it adds to the store. Only when both copies edited a record are
// theirs' records looked at once more, in the store, for theirs' edits of it.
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
// Op::kDamaged naming base_path, or with the failure of that
// read, and result->base_failed set.
Status MergeJournals(Env& env, const std::string& base_path, RecordStore& mine,
                     const std::string& theirs_path, MergeResult* result,
                     const VersionId* base_version = nullptr);

// Pairs the records one side added with those it removed that they are edits
// of: an added record with the removed one closest to it (most fields of one
// text, IsEditByFields), when no other removed one is as close and no other
// added one is as close to that one. Returns (removed, added) indices. The
// merge's rule for edits, and the import's for rows that carry no number.
std::vector<std::pair<size_t, size_t>> PairEdits(const std::vector<const RepairRecord*>& removed,
                                                 const std::vector<const RepairRecord*>& added);

}  // namespace vardek

#endif  // VARDEK_CORE_MERGE_H_
