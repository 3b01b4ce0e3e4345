// Finding the version of the journal another file started from: the base of a
// three-way merge (core/merge.h) when nothing identifies it (a rescue file,
// a conflict copy a sync engine made, a table edited outside the program).
//
// Records have no identity, so a file is compared by content: "the other
// side" is the sorted multiset of its records' 64-bit content hashes
// (RecordHash), which a file, a conflict copy or rows read from a table give
// alike. The candidates are the journal itself (unless the caller rules it
// out) and every version of its history (core/history.h); versions with the
// same records are one version (the history of two sites that both kept one
// ancestor holds it twice, byte for byte): they never tie. The best candidate
// is the one closest to what it is ranked against (below), counted in records
// both ways; when two candidates of different content come equally close
// there is no best.
//
// A base is a claim about the past: every record of it that the other side
// lacks is taken as deleted there and is removed from the journal by the
// merge, and every record of it that the journal lacks is taken as deleted in
// the journal. A version of one side's own line (a later save at the site
// that wrote the other file, its history synced here; a later save of the
// journal) would therefore remove records the other side never saw, or drop
// records it added. Where the journal's records are given
// (MergeBaseQuery::journal), candidates are ranked by their distance from
// what both sides hold, which is where their common ancestor lies: a version
// of one side's line is farther from it by that line's additions. A caller
// that merges into the journal should give them. Callers
// rule the journal out for files written alongside it rather than from it
// (rescue files, conflict copies), and when no base is found merge without
// removing anything (MergeKeepingBoth), which is the merge from exactly what
// both hold.
#ifndef VARDEK_CORE_MERGE_BASE_H_
#define VARDEK_CORE_MERGE_BASE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/file_stamp.h"
#include "core/merge.h"
#include "core/record.h"
#include "core/status.h"

namespace vardek {

class Env;
class RecordStore;

// A sorted multiset of RecordHash values: equal records give equal hashes,
// each record once per occurrence.
using RecordHashes = std::vector<uint64_t>;

// The hashes of the whole records of the file `path` (trailing bytes ignored).
Status HashJournalFile(Env& env, const std::string& path, RecordHashes* hashes);
// The hashes of `count` records in memory.
RecordHashes HashRecords(const RepairRecord* records, size_t count);
// The hashes of the records of `store`.
RecordHashes HashRecords(const RecordStore& store);
// The records both sorted multisets hold (each as often as the one that holds
// it fewer times).
RecordHashes CommonHashes(const RecordHashes& a, const RecordHashes& b);

// Records of a and b (sorted multisets) that both hold, and that one holds
// and the other does not, counted both ways.
struct HashComparison {
  uint64_t shared = 0;
  uint64_t differing = 0;
};
HashComparison CompareHashes(const RecordHashes& a, const RecordHashes& b);

struct MergeBaseQuery {
  // The journal itself is a candidate: only where the other side may have
  // been copied from the journal as it is now (a file edited elsewhere and
  // brought back), never for a file written while another copy's save had
  // already replaced what it loaded.
  bool include_journal = true;
  // When not empty, "YYYY-MM-DD HH:MM:SS" (HistoryVersion::time): only
  // versions replaced at or before then are candidates (a rescue file written
  // then started from a version that had been replaced by then).
  std::string replaced_by;
  // When not null, the records of the journal as it is now (sorted): the
  // candidates are ranked by their distance from the records the other side
  // and the journal both hold, and one with exactly the other side's records
  // is passed over (that content once being a version tells nothing about
  // what the journal holds of it). When null, by their distance from the
  // other side.
  const RecordHashes* journal_hashes = nullptr;
  // When not null, the hashes (sorted) of the data file itself as the
  // caller has just read it: that candidate is not read again.
  const RecordHashes* data_file_hashes = nullptr;
};

struct MergeBase {
  enum class Outcome {
    kFound,     // `path` is the base
    kNone,      // no candidate could be read (no history, journal ruled out)
    kTie,       // candidates of different content came equally close
  };
  Outcome outcome = Outcome::kNone;
  std::string path;        // the best candidate (also for kTie: one of those tied)
  uint64_t shared = 0;     // records the other side and `path` both hold
  uint64_t differing = 0;  // records in one of them and not in the other
  uint64_t distance = 0;   // what it was ranked by (`differing` without a journal)
  bool found() const { return outcome == Outcome::kFound; }
};

// Finds the base of `other` (sorted) among the candidates of the data file
// `data_file` (its history is found beside the file it resolves to).
// Candidates are read in the order of the difference of their record count
// from that of what they are ranked against, and one that cannot come as
// close as the best found is not read at all; one that cannot be read is
// passed over. Fails only when the history cannot be listed (a missing
// history is an empty one). Reads each candidate once, holding two hash sets
// of 8 bytes a record besides `other`. *base_hashes, when asked, gets those of
// result->path (empty when none was read).
Status FindMergeBase(Env& env, const std::string& data_file, const RecordHashes& other,
                     const MergeBaseQuery& query, MergeBase* result,
                     RecordHashes* base_hashes = nullptr);

// The merge when no base is known: every record of theirs (the file
// `theirs_path`) stays, and each record of mine that theirs does not hold (one
// occurrence each) is added; nothing is removed. A record that mine deleted
// stays, and an edit leaves both texts: more to tidy, nothing lost. *counts
// has `added` only; *theirs_stamp is taken while theirs is open. Fails with the
// failure of the read, or Op::kOutOfMemory.
Status MergeKeepingBoth(Env& env, const RecordStore& mine, const std::string& theirs_path,
                        std::vector<RepairRecord>* result, MergeCounts* counts,
                        FileStamp* theirs_stamp);

}  // namespace vardek

#endif  // VARDEK_CORE_MERGE_BASE_H_
