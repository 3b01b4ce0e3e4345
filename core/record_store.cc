#include "core/record_store.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/content_hash.h"
#include "core/env.h"

namespace vardek {
namespace {

// Reads are done in blocks of this size straight into the records array; each
// block is hashed while it is still in the cache.
constexpr size_t kLoadBlock = size_t{1} << 20;
constexpr int kHandleEof = 38;

// Reads exactly n bytes into `dst`, feeding them to `hash`.
Status ReadExactly(File& file, uint8_t* dst, uint64_t n, ContentHash& hash,
                   const std::string& name) {
  while (n > 0) {
    const size_t want = n < kLoadBlock ? static_cast<size_t>(n) : kLoadBlock;
    size_t got = 0;
    Status s = file.Read(dst, want, &got);
    if (!s.ok()) return s;
    hash.Update(dst, got);
    if (got < want) return Status::Error(Status::Op::kRead, kHandleEof, name);
    dst += got;
    n -= got;
  }
  return Status::OK();
}

// The records being sorted, seen either directly or through an index array.
// Both views give the same sequence of comparisons and exchanges, so the same
// final order; the index view moves 16 bytes per exchange instead of 1384 and
// settles most comparisons on the first 8 key bytes held beside the index.
struct DirectView {
  using Elem = RepairRecord;
  static bool Less(const Elem& a, const Elem& b) {
    return std::memcmp(a.data(), b.data(), kKeySize) < 0;
  }
};

// The first 8 key bytes as one number that orders like the bytes do.
inline uint64_t KeyPrefix(const RepairRecord& r) {
  uint64_t v = 0;
  for (int k = 0; k < 8; ++k) v = (v << 8) | r.bytes[k];
  return v;
}

struct IndexedKey {
  uint64_t prefix;
  int32_t index;
};

struct IndexView {
  using Elem = IndexedKey;
  const RepairRecord* records;
  bool Less(const Elem& a, const Elem& b) const {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return std::memcmp(records[a.index].data() + 8, records[b.index].data() + 8, kKeySize - 8) < 0;
  }
};

// One pass of the middle-pivot exchange procedure over [lo, hi] (0-based,
// inclusive). Leaves i and j where the procedure leaves them: the two parts
// still to sort are [lo, j] and [i, hi], with j < i.
template <typename View>
void Partition(const View& v, typename View::Elem* r, int32_t lo, int32_t hi, int32_t* out_i,
               int32_t* out_j) {
  // A copy: the record at the middle may be exchanged during the pass.
  const typename View::Elem p = r[lo + (hi - lo) / 2];
  int32_t i = lo;
  int32_t j = hi;
  while (i <= j) {
    while (v.Less(r[i], p) && i < hi) ++i;
    while (v.Less(p, r[j]) && j > lo) --j;
    if (i > j) break;
    if (i < j) std::swap(r[i], r[j]);
    ++i;
    --j;
  }
  *out_i = i;
  *out_j = j;
}

// The two parts are disjoint, so the order in which they are sorted does not
// change the result: recursing into the smaller one and looping over the
// larger gives the same order as the plain two-call recursion, with a
// recursion depth of at most log2(n).
template <typename View>
void SortRange(const View& v, typename View::Elem* r, int32_t lo, int32_t hi) {
  while (lo < hi) {
    int32_t i, j;
    Partition(v, r, lo, hi, &i, &j);
    if (j - lo < hi - i) {
      if (lo < j) SortRange(v, r, lo, j);
      lo = i;
    } else {
      if (i < hi) SortRange(v, r, i, hi);
      hi = j;
    }
  }
}

// Moves the records so that position k holds the record that was at
// order[k].index; follows each cycle once with one spare record. Destroys
// `order`.
void ApplyOrder(RepairRecord* r, std::vector<IndexedKey>& order) {
  const int32_t n = static_cast<int32_t>(order.size());
  for (int32_t start = 0; start < n; ++start) {
    if (order[start].index == start) continue;
    const RepairRecord spare = r[start];
    int32_t k = start;
    while (order[k].index != start) {
      const int32_t from = order[k].index;
      r[k] = r[from];
      order[k].index = k;
      k = from;
    }
    r[k] = spare;
    order[k].index = k;
  }
}

}  // namespace

void SortByExchange(RepairRecord* records, int32_t count) {
  if (count > 0) SortRange(DirectView{}, records, 0, count - 1);
}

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

  ContentHash hash;
  s = ReadExactly(*file, reinterpret_cast<uint8_t*>(records.data()), n * kRecordSize, hash, name);
  if (!s.ok()) return s;
  // The partial record after the last whole one: part of the stamp only.
  uint8_t tail[kRecordSize];
  s = ReadExactly(*file, tail, length - n * kRecordSize, hash, name);
  if (!s.ok()) return s;
  s = file->Close();
  if (!s.ok()) return s;
  file.reset();

  // From here on the journal is the file in the folder it was loaded from: the
  // open-file dialog may change the current directory during the run, and the
  // exit save must not follow it into another folder.
  const std::string dir = env.CurrentDirectory();
  if (!dir.empty() && DirName(name).empty()) data_file_name_ = JoinPath(dir, name);

  FileStamp stamp;
  stamp.path = data_file_name_;
  stamp.existed = true;
  stamp.size = length;
  stamp.hash = hash.Final();
  FileInfo info;
  if (env.Stat(data_file_name_, &info).ok()) stamp.modified = info.modified;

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
  if (record_count_ <= 0) return;
  std::vector<IndexedKey> order;
  try {
    order.resize(static_cast<size_t>(record_count_));
  } catch (const std::bad_alloc&) {
    // No room for the index: exchange the records themselves.
    SortByExchange(records_.data(), record_count_);
    return;
  }
  for (int32_t k = 0; k < record_count_; ++k) order[k] = {KeyPrefix(records_[k]), k};
  SortRange(IndexView{records_.data()}, order.data(), 0, record_count_ - 1);
  ApplyOrder(records_.data(), order);
}

Status RecordStore::Assign(std::vector<RepairRecord> records) {
  record_count_ = static_cast<int32_t>(records.size());
  records_ = std::move(records);
  if (records_.empty()) records_.emplace_back();
  current_index_ = record_count_ > 0 ? 1 : 0;
  return Status::OK();
}

}  // namespace vardek
