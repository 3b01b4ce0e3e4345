#include "core/record_store.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/env.h"
#include "core/sort.h"

namespace vardek {
namespace {

// Reads are done in blocks of this size straight into the records array.
constexpr size_t kLoadBlock = size_t{1} << 20;
constexpr int kHandleEof = 38;

// Reads exactly n bytes into `dst`.
Status ReadExactly(File& file, uint8_t* dst, uint64_t n, const std::string& name) {
  while (n > 0) {
    const size_t want = n < kLoadBlock ? static_cast<size_t>(n) : kLoadBlock;
    size_t got = 0;
    Status s = file.Read(dst, want, &got);
    if (!s.ok()) return s;
    if (got < want) return Status::Error(Status::Op::kRead, kHandleEof, name);
    dst += got;
    n -= got;
  }
  return Status::OK();
}

}  // namespace

Status OpenDataFile(Env& env, const std::string& name, std::unique_ptr<File>* out) {
  if (env.Open(name, OpenMode::kReadWriteCreate, out).ok()) return Status::OK();
  return env.Open(name, OpenMode::kReadCreate, out);
}

RecordStore::RecordStore() : records_(1) {}

Status RecordStore::LoadRecords(Env& env) {
  data_file_name_ = kDefaultDataFile;
  const std::string name = data_file_name_;
  std::unique_ptr<File> file;
  Status s = OpenDataFile(env, name, &file);
  if (!s.ok()) return s;

  uint64_t length = 0;
  s = file->Size(&length);
  if (!s.ok()) return s;
  const uint64_t n = RecordsInLength(length);
  if (n > static_cast<uint64_t>(INT32_MAX)) {
    return Status::Error(Status::Op::kOutOfMemory, syserr::kNotEnoughMemory, name);
  }

  std::vector<RepairRecord> records;
  try {
    records.reserve(static_cast<size_t>(n));
    records.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return Status::Error(Status::Op::kOutOfMemory, syserr::kNotEnoughMemory, name);
  } catch (const std::length_error&) {
    return Status::Error(Status::Op::kOutOfMemory, syserr::kNotEnoughMemory, name);
  }

  s = ReadExactly(*file, reinterpret_cast<uint8_t*>(records.data()), n * kRecordSize, name);
  if (!s.ok()) return s;

  // From here on the journal is the file in the folder it was loaded from: the
  // open-file dialog may change the current directory during the run, and the
  // exit save must not follow it into another folder.
  const std::string dir = env.CurrentDirectory();
  if (!dir.empty() && DirName(name).empty()) data_file_name_ = JoinPath(dir, name);

  // Stamped while still open; without its identity the size read is compared.
  FileStamp stamp;
  if (!StampFile(env, data_file_name_, &stamp).ok() || stamp.size != length) {
    stamp = FileStamp{};
    stamp.path = data_file_name_;
    stamp.existed = true;
    stamp.size = length;
  }
  s = file->Close();
  if (!s.ok()) return s;
  file.reset();

  if (n > 0) {
    records_ = std::move(records);
    record_count_ = static_cast<int32_t>(n);
    current_index_ = 1;
  }
  loaded_stamp_ = std::move(stamp);
  return Status::OK();
}

Status RecordStore::AppendRecord() {
  if (record_count_ <= 0) {
    // The spare record becomes record 1.
    record_count_ = 1;
    current_index_ = 1;
    return Status::OK();
  }
  try {
    if (records_.size() == records_.capacity()) {
      // Grow by half when memory allows, else by exactly one record: a 32-bit
      // process may not find a block twice the size of a large journal.
      const size_t n = records_.size();
      try {
        records_.reserve(n + std::max<size_t>(n / 2, 1));
      } catch (const std::bad_alloc&) {
        records_.reserve(n + 1);
      }
    }
    records_.emplace_back();
  } catch (const std::bad_alloc&) {
    return Status::Error(Status::Op::kOutOfMemory, syserr::kNotEnoughMemory);
  } catch (const std::length_error&) {
    return Status::Error(Status::Op::kOutOfMemory, syserr::kNotEnoughMemory);
  }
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

void RecordStore::DeleteRecord(int32_t index) {
  if (index < 1 || index > record_count_) return;
  records_.erase(records_.begin() + (index - 1));
  if (records_.empty()) records_.emplace_back();  // the zero-filled spare record
  --record_count_;
  current_index_ = std::min(current_index_, record_count_);
  modified_ = true;
}

void RecordStore::SortRecords() {
  if (record_count_ > 0) SortRecordArray(records_.data(), record_count_);
}

Status RecordStore::Assign(std::vector<RepairRecord> records) {
  record_count_ = static_cast<int32_t>(records.size());
  records_ = std::move(records);
  if (records_.empty()) records_.emplace_back();
  current_index_ = record_count_ > 0 ? 1 : 0;
  return Status::OK();
}

}  // namespace vardek
