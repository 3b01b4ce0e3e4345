// The journal in memory: every record of the data file, indexed from 1, held
// in blocks (core/record_blocks.h).
//
// The array always holds at least one element. With no records it holds the
// spare record, 1384 zero bytes, which index 1 designates and which is never
// written to the file. Only AppendRecord, UpdateRecord and DeleteRecord change
// records; navigation and search only move CurrentIndex.
#ifndef VARDEK_CORE_RECORD_STORE_H_
#define VARDEK_CORE_RECORD_STORE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_stamp.h"
#include "core/record.h"
#include "core/record_blocks.h"
#include "core/status.h"
#include "core/version_id.h"

namespace vardek {

class Env;
class File;
class JournalReader;

// Opens a data file for record access, shared with nobody: read and write,
// creating a missing file empty and never emptying one; if the system refuses,
// once more read-only the same way. A failure carries the system code of the
// second attempt. The file position is at the start.
Status OpenDataFile(Env& env, const std::string& name, std::unique_ptr<File>* out);

class RecordStore {
 public:
  static constexpr const char* kDefaultDataFile = "BASE.DAT";

  RecordStore();

  int32_t RecordCount() const { return record_count_; }
  int32_t CurrentIndex() const { return current_index_; }
  void SetCurrentIndex(int32_t index) { current_index_ = index; }
  bool Modified() const { return modified_; }
  const std::string& DataFileName() const { return data_file_name_; }
  void SetDataFileName(std::string name) { data_file_name_ = std::move(name); }
  const FileStamp& LoadedStamp() const { return loaded_stamp_; }
  // After a save the data file is this store's own content again.
  void SetLoadedStamp(FileStamp stamp) { loaded_stamp_ = std::move(stamp); }
  // The versions (core/version_id.h) the content was made from: the one it
  // loaded, and after a merge also the one merged with; what the next save
  // records as its parents in the lineage (core/lineage.h). Empty for content
  // made from nothing known (Assign).
  const std::vector<VersionId>& MadeFrom() const { return made_from_; }
  void SetMadeFrom(std::vector<VersionId> versions) { made_from_ = std::move(versions); }

  // Length of the records array: max(RecordCount, 1).
  int32_t ArrayLength() const { return records_.size(); }
  bool WithinArray(int32_t index) const { return index >= 1 && index <= ArrayLength(); }
  // Record `index`, 1 <= index <= ArrayLength().
  const RepairRecord& Record(int32_t index) const { return records_[index - 1]; }
  // Records `index` and on that lie one after another in memory, up to the
  // end of a block or to RecordCount; 1 <= index <= RecordCount. Scans and
  // writes go through the records run by run.
  std::span<const RepairRecord> RecordRun(int32_t index) const {
    return records_.RunFrom(index - 1);
  }

  // Start-up load of DataFileName (set to "BASE.DAT" first): opens it with
  // OpenDataFile and loads it as LoadFile does. On an open failure the status
  // carries the system code of the read-only attempt. The file is only read.
  //
  // Every load of a journal (this one and LoadFile) reads it through
  // JournalReader (core/journal_reader.h), plain or compressed by what the
  // file is, and follows one rule. The store's former content is let go
  // first (its memory free for the read). Every whole record is read
  // straight into the record blocks; bytes after the last one are not kept.
  // On success DataFileName is the file, absolute; LoadedStamp is the file
  // as the reader found it while open (core/file_stamp.h: no pass over the
  // file; of a compressed version, the file it was made from as its header
  // keeps it) and MadeFrom the version of the records loaded (hashed in
  // memory). A failed or short read fails with Op::kRead (a short read with
  // syserr::kHandleEof), a damaged compressed version with Op::kDamaged; a
  // journal larger than Env::AvailableMemory, or one whose blocks cannot all
  // be had, gives Op::kOutOfMemory before anything is read. On any failure
  // the store is left empty: no records, no stamp, no MadeFrom. The file is
  // closed when this returns.
  //
  // With `saved`, a store whose content a save (SaveRecords) has just written
  // to the data file, its stamp and MadeFrom as that save left them (a
  // merge's at start-up): when the data file is still the file that save
  // wrote (by its stamp, with a known time) and holds records, that store is
  // taken instead, as the load would have given it (DataFileName absolute, the
  // first record current, the stamp taken now), and nothing is read.
  // `*saved` is left empty either way, its memory given back before a read.
  Status LoadRecords(Env& env, RecordStore* saved = nullptr);
  // The load of the journal file `path` (the companion tool's, a session
  // log's, a merge's, a history version's), opened read-only: a missing file
  // is a failure, never created. `path` becomes DataFileName, absolute when
  // it is a bare name, also on a failure.
  Status LoadFile(Env& env, const std::string& path);

  // Adds a zero-filled record after the last one; CurrentIndex becomes the new
  // RecordCount. On an empty store the spare record becomes record 1. Fails
  // with Op::kOutOfMemory, leaving the store as it was.
  Status AppendRecord();

  // Stores the four texts into record `index` by the field storing rule when
  // the index is within the array; otherwise no record changes. Sets Modified.
  void UpdateRecord(int32_t index, std::string_view device, std::string_view symptom,
                    std::string_view technician, std::string_view diagnosis);

  // Gives record `index` (1 <= index <= ArrayLength) the bytes of `record`,
  // as a session log replays a change. Sets Modified.
  void ReplaceRecord(int32_t index, const RepairRecord& record);
  // A save holds the records now.
  void ClearModified() { modified_ = false; }

  // Removes record `index`, 1 <= index <= RecordCount: later records move
  // down, CurrentIndex = min(CurrentIndex, RecordCount). Sets Modified.
  void DeleteRecord(int32_t index);

  // Puts records 1..RecordCount into the exit save's order (core/sort.h).
  void SortRecords();

  // Replaces the whole content (tests, benchmarks); throws std::bad_alloc
  // when memory runs out. MadeFrom is left to the caller.
  void Assign(const std::vector<RepairRecord>& records);

  // For a merge that builds its result in place (core/merge.h), without a
  // second copy of the journal. Resize makes RecordCount `n` (0 <= n),
  // keeping records 1..min(n, RecordCount) and adding zero-filled ones; false
  // without the memory, the store unchanged. None of them sets Modified.
  bool Resize(int32_t n);
  RepairRecord& MutableRecord(int32_t index) { return records_[index - 1]; }
  // Adds the records of `block` after the last, without a copy
  // (RecordBlocks::AppendBlock): RecordCount a multiple of
  // RecordBlocks::kBlockRecords, 0 < block.size() <= kBlockRecords. Throws
  // std::bad_alloc when memory runs out, the store unchanged.
  void AppendBlock(std::vector<RepairRecord>&& block);
  std::span<RepairRecord> MutableRun(int32_t index) { return records_.RunFrom(index - 1); }

 private:
  // Empties the store (the spare record only), its stamp and MadeFrom too.
  void Clear();
  // The load's one rule: Clear, `open` the journal (once more when it was
  // replaced while being opened), LoadFrom.
  Status Load(Env& env, const std::function<Status(JournalReader&)>& open);
  // Reads the open `reader`, DataFileName's journal, into the store; closes it.
  Status LoadFrom(Env& env, JournalReader& reader);
  // LoadRecords' taking of `saved`; false, nothing changed, when it may not.
  bool TakeSaved(Env& env, RecordStore& saved);

  RecordBlocks records_;
  int32_t record_count_ = 0;
  int32_t current_index_ = 0;
  bool modified_ = false;
  std::string data_file_name_ = kDefaultDataFile;
  FileStamp loaded_stamp_;
  std::vector<VersionId> made_from_;
};

}  // namespace vardek

#endif  // VARDEK_CORE_RECORD_STORE_H_
