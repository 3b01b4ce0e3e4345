// What a file must be before it is merged into the journal, and how much a
// merge may remove without asking.
//
// A three-way merge (core/merge.h) takes the other file for a version of the
// journal: whatever of its base the file lacks was deleted there, and is
// removed from the journal. A file that is no such version (empty, cut short,
// bytes that are no records, another journal, a session's changes only)
// would so delete records nobody deleted. A file merged as a journal must
// therefore be a whole journal of this one:
//   - a length of whole records, and not 0;
//   - every record sound (IsSoundRecord, core/record.h: the rule of
//     vardek-tool check), unless the journal or a version of its history
//     holds that very record (a journal from before may hold one);
//   - at least one record in common with the journal or a version of its
//     history (a journal and a history that hold no record at all have
//     nothing to share: any file may be merged into them, removing nothing),
//     or a version both were made from that the lineage knows
//     (core/lineage.h: two sites that began with no journal share only the
//     empty one).
// A file of changes (a session's rescue file, IsRescuedChangesName in
// core/exit_save.h) is merged removing nothing; only its length and its
// records are checked.
//
// Even a whole journal of this one may remove much of it (a table saved
// after a filter, a copy of a version long gone): a merge or import that
// would remove more than kMassRemoval allows asks first
// (SaveUi::AskMassRemoval), and without a yes changes nothing.
#ifndef VARDEK_CORE_MERGE_GUARD_H_
#define VARDEK_CORE_MERGE_GUARD_H_

#include <cstdint>
#include <string>

#include "core/status.h"

namespace vardek {

class Env;
class RecordStore;

// Why a file is not merged.
enum class FileFault : uint8_t {
  kNone,
  kEmpty,            // 0 bytes
  kPartialRecord,    // bytes after the last whole record
  kUnsoundRecord,    // a record check finds unsound, held by no version
  kNothingInCommon,  // not one record of the journal or its history
};

struct FileCheck {
  FileFault fault = FileFault::kNone;
  uint64_t records = 0;   // whole records of the file
  uint64_t trailing = 0;  // bytes after the last of them
  uint64_t record = 0;    // kUnsoundRecord: the first such record, from 1
  bool ok() const { return fault == FileFault::kNone; }
};

// Loads `file` (a plain file or a compressed history version) into `store`
// for a merge into the journal `journal`, checked as a journal of it, or
// with `as_changes` as a file of changes (see the top of this file);
// `given_base`, when not empty, is a version the caller names, held like one
// of the history. *check tells whether the file may be merged; a file whose
// length fails is not read at all. The candidates are read only as far as
// they need be: for a file that shares a record with the first records of
// the journal and holds only sound records, not at all. Fails with the
// failure of reading the file or the journal (a history version that cannot
// be read is passed over).
Status LoadMergeFile(Env& env, const std::string& journal, const std::string& file,
                     const std::string& given_base, bool as_changes, RecordStore* store,
                     FileCheck* check);

// How much of the journal a merge or import removes unasked: more than
// `percent` of the journal's records and at least `at_least` of them is asked
// first. A day's work deletes a record or a few, and a session's edits at
// another site seldom replace a tenth of a journal; a file that lacks part of
// the journal (a table saved after a filter, a copy cut at a whole record)
// removes far more. Below `at_least` the share tells nothing: 1 record of 7
// is 14%.
struct RemovalLimit {
  int64_t percent;
  int64_t at_least;
};
inline constexpr RemovalLimit kMassRemoval{10, 5};

// Whether removing `removed` of a journal's `records` records asks first.
bool IsMassRemoval(int64_t removed, int64_t records);

}  // namespace vardek

#endif  // VARDEK_CORE_MERGE_GUARD_H_
