#include "core/record_store.h"

#include <algorithm>
#include <climits>
#include <new>
#include <utility>

#include "core/env.h"
#include "core/journal_reader.h"
#include "core/sort.h"

namespace vardek {

Status OpenDataFile(Env& env, const std::string& name, std::unique_ptr<File>* out) {
  if (env.Open(name, OpenMode::kReadWriteCreate, out).ok()) return Status::OK();
  return env.Open(name, OpenMode::kReadCreate, out);
}

RecordStore::RecordStore() {
  if (!records_.Grow(1)) throw std::bad_alloc();  // the spare record
}

Status RecordStore::LoadRecords(Env& env, RecordStore* saved) {
  data_file_name_ = kDefaultDataFile;
  if (saved != nullptr) {
    RecordStore taken;
    std::swap(taken, *saved);
    if (TakeSaved(env, taken)) return Status::OK();
  }  // not taken: its memory is free again for the read
  return Load(env, [&](JournalReader& reader) {
    std::unique_ptr<File> file;
    Status s = OpenDataFile(env, data_file_name_, &file);
    return s.ok() ? reader.Open(env, data_file_name_, std::move(file)) : s;
  });
}

bool RecordStore::TakeSaved(Env& env, RecordStore& saved) {
  // The stamp is the one a save took of the file it renamed into place, and
  // SameFile is the exit save's own test of "nobody replaced it since": then
  // the file holds exactly these records, and reading them back would only
  // give them again (and their version, hashed again).
  const FileStamp& stamp = saved.loaded_stamp_;
  const std::string dir = env.CurrentDirectory();
  const std::string name = InDirectory(dir, data_file_name_);
  FileInfo info;
  if (saved.record_count_ <= 0 || InDirectory(dir, saved.data_file_name_) != name ||
      !stamp.existed || stamp.path != saved.data_file_name_ ||
      stamp.modified == FileStamp::kUnknownTime ||
      !env.Identify(name, &info).ok() || !SameFile(stamp, info) ||
      info.size != static_cast<uint64_t>(saved.record_count_) * kRecordSize) {
    return false;
  }
  records_ = std::move(saved.records_);
  record_count_ = saved.record_count_;
  current_index_ = 1;
  modified_ = false;
  data_file_name_ = name;  // as LoadFrom makes it, for the same reason
  loaded_stamp_ = StampOf(name, info);
  made_from_ = std::move(saved.made_from_);
  return true;
}

Status RecordStore::LoadFile(Env& env, const std::string& path) {
  data_file_name_ = InDirectory(env.CurrentDirectory(), path);
  return Load(env, [&](JournalReader& reader) { return reader.Open(env, path); });
}

Status RecordStore::Load(Env& env, const std::function<Status(JournalReader&)>& open) {
  Clear();
  JournalReader reader;
  Status s = open(reader);
  // Replaced between the open and the look at its name (a save renamed its
  // new file over it): the new file is the journal now.
  if (s.op() == Status::Op::kChanged) s = open(reader);
  return s.ok() ? LoadFrom(env, reader) : s;
}

void RecordStore::Clear() {
  records_.Shrink(1);
  records_[0] = RepairRecord{};  // the spare record
  record_count_ = 0;
  current_index_ = 0;
  modified_ = false;
  loaded_stamp_ = FileStamp{};
  made_from_.clear();
}

Status RecordStore::LoadFrom(Env& env, JournalReader& reader) {
  // Memory is checked and taken for the whole journal before a byte is read:
  // a journal too large is refused at once, not after a long read.
  const uint64_t n = reader.RecordCount();
  RecordBlocks records;
  if (n > static_cast<uint64_t>(INT32_MAX) || reader.Original().size > env.AvailableMemory() ||
      !records.Grow(static_cast<int32_t>(n))) {
    reader.Close();
    return Status::OutOfMemory(reader.path());
  }
  for (int32_t k = 0; k < records.size();) {
    const std::span<RepairRecord> run = records.RunFrom(k);
    Status s = reader.ReadRecords(run.data(), run.size());
    if (!s.ok()) {
      reader.Close();
      return s;
    }
    k += static_cast<int32_t>(run.size());
  }
  Status s = reader.Close();
  if (!s.ok()) return s;

  // From here on the journal is the file in the folder it was loaded from: the
  // open-file dialog may change the current directory during the run, and the
  // exit save must not follow it into another folder.
  data_file_name_ = InDirectory(env.CurrentDirectory(), data_file_name_);
  if (n > 0) {
    records_ = std::move(records);
    record_count_ = static_cast<int32_t>(n);
    current_index_ = 1;
  }
  // The file as the reader found it while open: no pass over it.
  loaded_stamp_ = StampOf(data_file_name_, reader.Original());
  made_from_ = {VersionOf(*this)};
  return Status::OK();
}

Status RecordStore::AppendRecord() {
  if (record_count_ <= 0) {
    // The spare record becomes record 1.
    record_count_ = 1;
    current_index_ = 1;
    return Status::OK();
  }
  if (!records_.Grow(1)) return Status::OutOfMemory();
  ++record_count_;
  current_index_ = record_count_;
  return Status::OK();
}

void RecordStore::UpdateRecord(int32_t index, std::string_view device, std::string_view symptom,
                               std::string_view technician, std::string_view diagnosis) {
  if (WithinArray(index)) {
    RepairRecord& r = records_[index - 1];
    StoreFieldText(r, Field::kDevice, device);
    StoreFieldText(r, Field::kSymptom, symptom);
    StoreFieldText(r, Field::kTechnician, technician);
    StoreFieldText(r, Field::kDiagnosis, diagnosis);
  }
  modified_ = true;
}

void RecordStore::ReplaceRecord(int32_t index, const RepairRecord& record) {
  if (WithinArray(index)) records_[index - 1] = record;
  modified_ = true;
}

void RecordStore::DeleteRecord(int32_t index) {
  if (index < 1 || index > record_count_) return;
  if (record_count_ == 1) {
    records_[0] = RepairRecord{};  // the zero-filled spare record
  } else {
    records_.Erase(index - 1);
  }
  --record_count_;
  current_index_ = std::min(current_index_, record_count_);
  modified_ = true;
}

void RecordStore::SortRecords() {
  if (record_count_ > 0) SortRecordBlocks(records_);
}

void RecordStore::Assign(const std::vector<RepairRecord>& records) {
  const int32_t n = static_cast<int32_t>(records.size());
  RecordBlocks blocks;
  if (!blocks.Grow(std::max(n, 1))) throw std::bad_alloc();
  for (int32_t k = 0; k < n; ++k) blocks[k] = records[k];
  records_ = std::move(blocks);
  record_count_ = n;
  current_index_ = record_count_ > 0 ? 1 : 0;
}

void RecordStore::AppendBlock(std::vector<RepairRecord>&& block) {
  if (record_count_ == 0) {
    // The spare record of an empty store is no block of records.
    RecordBlocks first;
    first.AppendBlock(std::move(block));
    records_ = std::move(first);
  } else {
    records_.AppendBlock(std::move(block));
  }
  record_count_ = records_.size();
  if (current_index_ == 0) current_index_ = 1;
}

bool RecordStore::Resize(int32_t n) {
  const int32_t length = std::max(n, 1);
  if (length > records_.size()) {
    if (!records_.Grow(length - records_.size())) return false;
  } else {
    records_.Shrink(length);
  }
  if (n == 0) records_[0] = RepairRecord{};  // the spare record
  record_count_ = n;
  current_index_ = std::min(std::max(current_index_, n > 0 ? 1 : 0), n);
  return true;
}

}  // namespace vardek
