#include "core/version_delta.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/coding.h"
#include "core/env.h"
#include "core/filename.h"
#include "core/history.h"
#include "core/journal_reader.h"
#include "core/record.h"

namespace vardek {
namespace {

constexpr char kMagic[8] = {'V', 'r', 'd', 'k', 'D', 'l', 't', '1'};
constexpr size_t kFixedHeader = 8 + 8 + 8 + 8 + 16 + 8 + 16 + 2;
constexpr size_t kStepBytes = 9;
// Records a step moves at once, and at most in one 'I' step.
constexpr size_t kRun = 256;
// How far ahead of the base's next record an 'A' step reaches: the records a
// reader holds read ahead (a save's sort moves records of equal keys about
// within their run).
constexpr size_t kWindow = 1024;
// A chain longer than the bounds ever leave (core/history.h) is damage (a
// delta that names itself through others), not a history.
constexpr int kMaxChain = 4 * (kKeepNewest + kKeepDays);
constexpr int kLevel = Z_BEST_SPEED;

Status Corrupt(const std::string& path) { return Status::Error(Status::Op::kDamaged, 0, path); }

struct Inflater {
  z_stream z{};
  bool live = false;
  ~Inflater() {
    if (live) inflateEnd(&z);
  }
};

struct Deflater {
  z_stream z{};
  bool live = false;
  ~Deflater() {
    if (live) deflateEnd(&z);
  }
};

std::string EncodeHeader(const DeltaHeader& h) {
  std::string out(kFixedHeader, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  std::memcpy(p, kMagic, 8);
  EncodeFixed64(p + 8, h.length);
  EncodeFixed64(p + 16, h.size);
  EncodeFixed64(p + 24, h.crc);
  EncodeFixed64(p + 32, h.version.records);
  EncodeFixed64(p + 40, h.version.sum);
  EncodeFixed64(p + 48, h.base_size);
  EncodeFixed64(p + 56, h.base_version.records);
  EncodeFixed64(p + 64, h.base_version.sum);
  p[72] = static_cast<uint8_t>(h.base_name.size());
  p[73] = static_cast<uint8_t>(h.base_name.size() >> 8);
  return out + h.base_name;
}

// Reads the header from the start of `file`, leaving it at the steps.
Status ReadHeader(File& file, const std::string& path, DeltaHeader* h) {
  uint8_t p[kFixedHeader];
  size_t got = 0;
  Status s = file.Read(p, sizeof p, &got);
  if (!s.ok()) return s;
  if (got < sizeof p || std::memcmp(p, kMagic, 8) != 0) return Corrupt(path);
  h->length = DecodeFixed64(p + 8);
  h->size = DecodeFixed64(p + 16);
  h->crc = static_cast<uint32_t>(DecodeFixed64(p + 24));
  h->version = {DecodeFixed64(p + 32), DecodeFixed64(p + 40)};
  h->base_size = DecodeFixed64(p + 48);
  h->base_version = {DecodeFixed64(p + 56), DecodeFixed64(p + 64)};
  const size_t name = p[72] | size_t{p[73]} << 8;
  h->base_name.assign(name, '\0');
  s = file.Read(h->base_name.data(), name, &got);
  if (!s.ok()) return s;
  // A name of the delta's own folder, never a path.
  if (got < name || name == 0 || h->base_name.find_first_of("/\\") != std::string::npos) {
    return Corrupt(path);
  }
  return Status::OK();
}

// Opens the base `header` names, beside the delta `path`, `chain` deltas down.
Status OpenBase(Env& env, const std::string& path, const DeltaHeader& header, int chain,
                JournalReader* base) {
  const std::string file = StoredVersionFile(env, DirName(path), header.base_name);
  if (file.empty()) return Corrupt(path);  // its base is gone
  std::unique_ptr<File> opened;
  Status s = env.Open(file, OpenMode::kRead, &opened);
  if (s.ok()) s = base->Open(env, file, std::move(opened), chain + 1);
  if (!s.ok()) return s;
  if (base->Original().size != header.base_size) return Corrupt(path);
  return Status::OK();
}

// The base's records read ahead by 'A' steps and not taken yet, in the
// base's order: taking one from the middle marks it, moving nothing.
class ReadAhead {
 public:
  bool empty() const { return held_ == 0; }
  size_t size() const { return held_; }
  void Append(const std::vector<RepairRecord>& records) {
    records_.insert(records_.end(), records.begin(), records.end());
    taken_.resize(records_.size(), false);
    held_ += records.size();
  }
  // The k-th record held (0: the first), taken out.
  RepairRecord Take(size_t k) {
    size_t at = first_;
    for (;; ++at) {
      if (!taken_[at] && k-- == 0) break;
    }
    taken_[at] = true;
    --held_;
    const RepairRecord record = records_[at];
    while (first_ < records_.size() && taken_[first_]) ++first_;
    // Amortized: what is taken goes once it is the larger part, wherever it
    // is (a record left at the front while those after it are taken).
    if (records_.size() > 2 * held_ + kRun) {
      size_t kept = 0;
      for (size_t k = first_; k < records_.size(); ++k) {
        if (!taken_[k]) records_[kept++] = records_[k];
      }
      records_.resize(kept);
      taken_.assign(kept, false);
      first_ = 0;
    }
    return record;
  }

 private:
  std::vector<RepairRecord> records_;
  std::vector<bool> taken_;
  size_t first_ = 0;  // the first not taken
  size_t held_ = 0;
};

// The journal a delta makes, checked as it is read (see the header comment).
class DeltaSource : public ByteSource {
 public:
  DeltaSource(std::unique_ptr<File> file, std::string path, DeltaHeader header)
      : file_(std::move(file)), path_(std::move(path)), h_(std::move(header)), in_(64 << 10) {}

  Status Init(Env& env, int chain) {
    if (inflateInit2(&inflater_.z, -MAX_WBITS) != Z_OK) return Status::OutOfMemory(path_);
    inflater_.live = true;
    Status s = OpenBase(env, path_, h_, chain, &base_);
    // A version of no whole record is read whole (and checked) at once: a
    // reader of records never asks for it.
    if (s.ok() && whole_ == 0) s = Refill();
    return s;
  }

  Status Read(void* buf, size_t n, size_t* got) override {
    *got = 0;
    auto* out = static_cast<uint8_t*>(buf);
    while (*got < n) {
      if (at_ == pending_.size()) {
        if (ended_) break;
        Status s = Refill();
        if (!s.ok()) return s;
        continue;
      }
      const size_t take = std::min(n - *got, pending_.size() - at_);
      std::memcpy(out + *got, pending_.data() + at_, take);
      at_ += take;
      *got += take;
    }
    return Status::OK();
  }

  Status Close() override {
    base_.Close();
    return file_->Close();
  }

 private:
  // The next bytes of the version in pending_. Once every whole record is
  // made, the rest is made too, to the end and its checks, before the last
  // records are handed out: a reader of records alone stops there, and
  // would take them unchecked.
  Status Refill() {
    pending_.clear();
    at_ = 0;
    while (!ended_ && (pending_.empty() || made_ >= whole_)) {
      Status s = Produce();
      if (!s.ok()) return s;
    }
    return Status::OK();
  }

  // The next step's bytes of the version after pending_'s (none for a pass
  // over the base's records, or the end).
  Status Produce() {
    const size_t from = pending_.size();
    if (left_ == 0) {
      uint8_t step[kStepBytes];
      Status s = Inflate(step, sizeof step);
      if (!s.ok()) return s;
      kind_ = static_cast<char>(step[0]);
      left_ = DecodeFixed64(step + 1);
      if (kind_ == 'E') return Finish();
      if (kind_ == 'A') {
        if (tail_seen_ || left_ >= kWindow) return Corrupt(path_);
        made_records_.resize(1);
        Status s = TakeAhead(static_cast<size_t>(left_), made_records_.data());
        left_ = 0;
        return s.ok() ? Made(from) : s;
      }
      if ((kind_ != 'C' && kind_ != 'S' && kind_ != 'I' && kind_ != 'T') || left_ == 0 ||
          tail_seen_ || (kind_ == 'T' && left_ >= kRecordSize)) {
        return Corrupt(path_);
      }
    }
    if (kind_ == 'T') {
      pending_.resize(from + left_);
      Status s = Inflate(pending_.data() + from, left_);
      left_ = 0;
      tail_seen_ = true;
      return s.ok() ? Account(from) : s;
    }
    // The base's next records: those read ahead first, one at a time.
    const size_t k =
        kind_ != 'I' && !ahead_.empty() ? 1 : static_cast<size_t>(std::min<uint64_t>(left_, kRun));
    left_ -= k;
    std::vector<RepairRecord>& records = kind_ == 'S' ? passed_ : made_records_;
    records.resize(k);
    Status s =
        kind_ == 'I' ? Inflate(records.data(), k * kRecordSize) : TakeNext(k, records.data());
    if (!s.ok()) return s;
    return kind_ == 'S' ? Status::OK() : Made(from);
  }

  // The base's next k records (k = 1 where some are read ahead), hashed as
  // read from the base.
  Status TakeNext(size_t k, RepairRecord* out) {
    if (!ahead_.empty()) {
      *out = ahead_.Take(0);
      return Status::OK();
    }
    Status s = base_.ReadRecords(out, k);
    if (!s.ok()) return s;
    base_read_ += k;
    base_hash_.Add(std::span<const RepairRecord>(out, k));
    return Status::OK();
  }

  // The base's record `k` after its next, read ahead to it (and a little
  // further: the steps that follow take from what is read ahead first).
  Status TakeAhead(size_t k, RepairRecord* out) {
    while (ahead_.size() <= k) {
      const uint64_t left = h_.base_version.records - base_read_;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kRun / 4));
      if (n == 0) return Corrupt(path_);  // the base ends before it
      passed_.resize(n);
      Status s = base_.ReadRecords(passed_.data(), n);
      if (!s.ok()) return s;
      base_read_ += n;
      base_hash_.Add(passed_);
      ahead_.Append(passed_);
    }
    *out = ahead_.Take(k);
    return Status::OK();
  }

  // made_records_ after pending_'s bytes, counted into the version.
  Status Made(size_t from) {
    made_hash_.Add(made_records_);
    const auto* bytes = reinterpret_cast<const uint8_t*>(made_records_.data());
    pending_.insert(pending_.end(), bytes, bytes + made_records_.size() * kRecordSize);
    return Account(from);
  }

  // pending_ from `from` on counted into the version's size and CRC.
  Status Account(size_t from) {
    made_ += pending_.size() - from;
    crc_ = ExtendCrc32(crc_, pending_.data() + from, pending_.size() - from);
    return made_ > h_.size ? Corrupt(path_) : Status::OK();
  }

  Status Finish() {
    ended_ = true;
    uint8_t more = 0;
    z_stream& z = inflater_.z;
    z.next_out = &more;
    z.avail_out = 1;
    Status s = FillIfEmpty();
    const int r = s.ok() ? inflate(&z, Z_NO_FLUSH) : Z_OK;
    if (!s.ok()) return s;
    if (r != Z_STREAM_END || !ahead_.empty() || base_read_ != h_.base_version.records ||
        base_hash_.id() != h_.base_version || made_ != h_.size || crc_ != h_.crc ||
        made_hash_.id() != h_.version) {
      return Corrupt(path_);
    }
    return Status::OK();
  }

  Status FillIfEmpty() {
    z_stream& z = inflater_.z;
    if (z.avail_in > 0) return Status::OK();
    size_t got = 0;
    Status s = file_->Read(in_.data(), in_.size(), &got);
    if (!s.ok()) return s;
    z.next_in = in_.data();
    z.avail_in = static_cast<uInt>(got);
    return Status::OK();
  }

  // Exactly n bytes of the steps.
  Status Inflate(void* dst, size_t n) {
    z_stream& z = inflater_.z;
    z.next_out = static_cast<uint8_t*>(dst);
    z.avail_out = static_cast<uInt>(n);
    while (z.avail_out > 0) {
      Status s = FillIfEmpty();
      if (!s.ok()) return s;
      if (z.avail_in == 0) return Corrupt(path_);  // ends inside the steps
      const int r = inflate(&z, Z_NO_FLUSH);
      if (r == Z_STREAM_END && z.avail_out > 0) return Corrupt(path_);
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return Corrupt(path_);
    }
    return Status::OK();
  }

  std::unique_ptr<File> file_;
  std::string path_;
  DeltaHeader h_;
  std::vector<uint8_t> in_;
  Inflater inflater_;
  JournalReader base_;
  // Bytes of the version's whole records: once made, the rest is made too.
  const uint64_t whole_ = RecordsInLength(h_.size) * kRecordSize;
  std::vector<uint8_t> pending_;
  std::vector<RepairRecord> made_records_, passed_;
  ReadAhead ahead_;
  size_t at_ = 0;
  char kind_ = 0;
  uint64_t left_ = 0;
  bool tail_seen_ = false;
  bool ended_ = false;
  uint64_t base_read_ = 0;
  VersionHasher base_hash_, made_hash_;
  uint64_t made_ = 0;
  uint32_t crc_ = 0;
};


// The records of the base, as hashes: position -> hash, and the positions
// sorted by hash, to find where a record of the version stands in the base.
struct BaseIndex {
  std::vector<uint64_t> hashes;
  std::vector<std::pair<uint64_t, uint32_t>> sorted;
  VersionId version;
  uint64_t size = 0;

  // The first position at or after `from` whose record hashes to `h`, or
  // hashes.size().
  size_t Find(uint64_t h, size_t from) const {
    const auto at = std::lower_bound(sorted.begin(), sorted.end(),
                                     std::make_pair(h, static_cast<uint32_t>(from)));
    return at != sorted.end() && at->first == h ? at->second : hashes.size();
  }
};

bool Cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

DeltaWrite Failed(Status s, Status* failure) {
  *failure = std::move(s);
  return DeltaWrite::kFailed;
}

// The hashes of the records of the journal `path`, in order; *size, when
// asked, gets the journal's size.
DeltaWrite HashVersion(Env& env, const std::string& path, const std::atomic<bool>* cancel,
                       std::vector<uint64_t>* hashes, Status* failure,
                       uint64_t* size = nullptr) {
  JournalReader reader;
  Status s = reader.Open(env, path);
  if (!s.ok()) return Failed(s, failure);
  if (reader.RecordCount() >= UINT32_MAX) return Failed(Status::OutOfMemory(path), failure);
  if (size != nullptr) *size = reader.Original().size;
  hashes->reserve(reader.RecordCount());
  std::vector<RepairRecord> block;
  for (;;) {
    if (Cancelled(cancel)) return DeltaWrite::kCancelled;
    s = reader.Next(kRun * 4, &block);
    if (!s.ok()) return Failed(s, failure);
    if (block.empty()) break;
    for (const RepairRecord& r : block) hashes->push_back(RecordHash(r));
  }
  s = reader.Close();
  if (!s.ok()) return Failed(s, failure);
  return DeltaWrite::kWritten;
}

DeltaWrite IndexBase(Env& env, const std::string& base, const std::atomic<bool>* cancel,
                     BaseIndex* index, Status* failure) {
  const DeltaWrite read = HashVersion(env, base, cancel, &index->hashes, failure, &index->size);
  if (read != DeltaWrite::kWritten) return read;
  VersionHasher version;
  for (const uint64_t h : index->hashes) version.AddHash(h);
  index->version = version.id();
  index->sorted.reserve(index->hashes.size());
  for (size_t k = 0; k < index->hashes.size(); ++k) {
    index->sorted.emplace_back(index->hashes[k], static_cast<uint32_t>(k));
  }
  std::sort(index->sorted.begin(), index->sorted.end());
  return DeltaWrite::kWritten;
}

// The steps, deflated into a file as they come.
class StepWriter {
 public:
  StepWriter(File& out, const std::string& path) : out_(out), path_(path), buf_(64 << 10) {}

  Status Init() {
    if (deflateInit2(&z_, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return Status::OutOfMemory(path_);
    }
    deflater_.live = true;
    return Status::OK();
  }

  // A step of `kind`; runs of one kind join, up to kRun records in an 'I'
  // step, whose records are given to Literal.
  Status Step(char kind, uint64_t n) {
    if (kind == 'A') {  // one record, n its place: never joined
      Status s = Flush();
      return s.ok() ? Put(Encode(kind, n)) : s;
    }
    if (kind == kind_ && (kind != 'I' || count_ + n <= kRun)) {
      count_ += n;
      return Status::OK();
    }
    Status s = Flush();
    kind_ = kind;
    count_ = n;
    return s;
  }
  void Literal(const void* bytes, size_t n) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    literal_.insert(literal_.end(), p, p + n);
  }
  Status End(const std::string& tail) {
    Status s = Flush();
    if (s.ok() && !tail.empty()) {
      s = Put(Encode('T', tail.size()));
      if (s.ok()) s = Put(tail);
    }
    if (s.ok()) s = Put(Encode('E', 0));
    if (s.ok()) s = Deflate(Z_FINISH);
    return s;
  }

 private:
  static std::string Encode(char kind, uint64_t n) {
    std::string step(kStepBytes, '\0');
    step[0] = kind;
    EncodeFixed64(reinterpret_cast<uint8_t*>(step.data() + 1), n);
    return step;
  }

  Status Flush() {
    if (count_ == 0) return Status::OK();
    Status s = Put(Encode(kind_, count_));
    if (s.ok() && kind_ == 'I')
      s = Put({reinterpret_cast<char*>(literal_.data()), literal_.size()});
    literal_.clear();
    count_ = 0;
    kind_ = 0;
    return s;
  }

  Status Put(std::string_view bytes) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z_.avail_in = static_cast<uInt>(bytes.size());
    return Deflate(Z_NO_FLUSH);
  }

  Status Deflate(int flush) {
    int r = Z_OK;
    do {
      z_.next_out = buf_.data();
      z_.avail_out = static_cast<uInt>(buf_.size());
      r = deflate(&z_, flush);
      Status s = WriteAll(out_, buf_.data(), buf_.size() - z_.avail_out);
      if (!s.ok()) return s;
    } while (z_.avail_in > 0 || z_.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
    return Status::OK();
  }

  File& out_;
  const std::string& path_;
  Deflater deflater_;
  z_stream& z_ = deflater_.z;
  std::vector<uint8_t> buf_;
  char kind_ = 0;
  uint64_t count_ = 0;
  std::vector<uint8_t> literal_;
};

// Where the records of the version stand in the base, as the steps take
// them: which of the base's records the version holds too (as many of each
// record as both hold, the first ones), and which are taken already.
class BaseMatch {
 public:
  // `version` the hashes of the version's records, in any order.
  BaseMatch(const BaseIndex& base, std::vector<uint64_t> version)
      : base_(base),
        used_(base.hashes.size(), false),
        taken_(base.hashes.size(), false),
        tree_(base.hashes.size() + 1, 0),
        cursor_(base.sorted.size(), 0) {
    std::sort(version.begin(), version.end());
    for (size_t g = 0; g < base.sorted.size();) {
      const uint64_t h = base.sorted[g].first;
      size_t end = g;
      while (end < base.sorted.size() && base.sorted[end].first == h) ++end;
      const auto [lo, hi] = std::equal_range(version.begin(), version.end(), h);
      const size_t both = std::min<size_t>(end - g, static_cast<size_t>(hi - lo));
      for (size_t k = g; k < g + both; ++k) used_[base.sorted[k].second] = true;
      cursor_[g] = g;
      g = end;
    }
  }

  // Passes over the base's records at the front that the version does not
  // hold ('S'), to the first it does; false when none is left.
  Status PassUnused(StepWriter& steps) {
    while (front_ < taken_.size() && (taken_[front_] || !used_[front_])) {
      if (!taken_[front_]) {
        Take(front_);
        Status s = steps.Step('S', 1);
        if (!s.ok()) return s;
      }
      ++front_;
    }
    return Status::OK();
  }

  // The step for a record of the version hashing to `h`: 'C' (the base's
  // next), 'A' k (k records after it), or 'I' (not within reach: given whole).
  std::pair<char, uint64_t> StepFor(uint64_t h) {
    const auto group =
        std::lower_bound(base_.sorted.begin(), base_.sorted.end(), std::make_pair(h, uint32_t{0}));
    if (group == base_.sorted.end() || group->first != h) return {'I', 0};
    const size_t g = static_cast<size_t>(group - base_.sorted.begin());
    size_t& at = cursor_[g];
    while (at < base_.sorted.size() && base_.sorted[at].first == h &&
           (taken_[base_.sorted[at].second] || !used_[base_.sorted[at].second])) {
      ++at;
    }
    if (at == base_.sorted.size() || base_.sorted[at].first != h) return {'I', 0};
    const size_t p = base_.sorted[at].second;
    const size_t before = (p - front_) - (TakenBelow(p) - TakenBelow(front_));
    if (before >= kWindow) {
      used_[p] = false;  // passed over when the front reaches it
      return {'I', 0};
    }
    Take(p);
    return before == 0 ? std::make_pair('C', uint64_t{1}) : std::make_pair('A', uint64_t{before});
  }

  // The base's records left, passed over.
  Status PassRest(StepWriter& steps) {
    for (; front_ < taken_.size(); ++front_) {
      if (taken_[front_]) continue;
      Status s = steps.Step('S', 1);
      if (!s.ok()) return s;
    }
    return Status::OK();
  }

 private:
  void Take(size_t p) {
    taken_[p] = true;
    for (size_t i = p + 1; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
  }
  // How many of positions 0..p-1 are taken.
  size_t TakenBelow(size_t p) const {
    size_t n = 0;
    for (size_t i = p; i > 0; i -= i & (~i + 1)) n += tree_[i];
    return n;
  }

  const BaseIndex& base_;
  std::vector<bool> used_, taken_;
  std::vector<uint32_t> tree_;  // a Fenwick tree of taken_
  std::vector<size_t> cursor_;  // per group of one hash in base_.sorted: its next
  size_t front_ = 0;            // the base's next record not taken
};

// The steps that make the journal `version` from `base`, written to `out`;
// *header gets what the version is. Each record of the version is taken from
// the base where the base holds it within reach (kWindow) of its next record,
// else given whole; the base's records the version does not hold are passed
// over. Journals saved by the program are sorted, so a save's changes make
// few steps, and records of equal keys that its sort moves about stay within
// reach.
DeltaWrite WriteSteps(Env& env, const std::string& version, const BaseIndex& base, File& out,
                      const std::atomic<bool>* cancel, DeltaHeader* header, Status* failure) {
  std::vector<uint64_t> hashes;
  DeltaWrite w = HashVersion(env, version, cancel, &hashes, failure);
  if (w != DeltaWrite::kWritten) return w;
  BaseMatch match(base, std::move(hashes));
  JournalReader reader;
  Status s = reader.Open(env, version);
  if (!s.ok()) return Failed(s, failure);
  StepWriter steps(out, version);
  s = steps.Init();
  if (!s.ok()) return Failed(s, failure);
  std::vector<RepairRecord> block;
  VersionHasher made;
  uint32_t crc = 0;
  for (;;) {
    if (Cancelled(cancel)) return DeltaWrite::kCancelled;
    s = reader.Next(kRun * 4, &block);
    if (!s.ok()) return Failed(s, failure);
    if (block.empty()) break;
    crc = ExtendCrc32(crc, block.data(), block.size() * kRecordSize);
    for (const RepairRecord& r : block) {
      const uint64_t h = RecordHash(r);
      made.AddHash(h);
      s = match.PassUnused(steps);
      if (!s.ok()) return Failed(s, failure);
      const auto [kind, n] = match.StepFor(h);
      s = steps.Step(kind, kind == 'I' ? 1 : n);
      if (kind == 'I') steps.Literal(&r, kRecordSize);
      if (!s.ok()) return Failed(s, failure);
    }
  }
  std::string tail(reader.TrailingBytes(), '\0');
  size_t got = 0;
  if (!tail.empty()) s = reader.ReadBytes(tail.data(), tail.size(), &got);
  if (s.ok() && got != tail.size()) s = Corrupt(version);
  crc = ExtendCrc32(crc, tail.data(), tail.size());
  if (s.ok()) s = match.PassRest(steps);
  if (s.ok()) s = steps.End(tail);
  const Status closed = reader.Close();
  if (s.ok()) s = closed;
  if (!s.ok()) return Failed(s, failure);
  header->size = reader.Original().size;
  header->crc = static_cast<uint32_t>(crc);
  header->version = made.id();
  return DeltaWrite::kWritten;
}

// The delta `path` read through to its end: every check of a read passed.
Status ReadBack(Env& env, const std::string& path, const std::atomic<bool>* cancel) {
  JournalReader reader;
  Status s = reader.Open(env, path);
  std::vector<uint8_t> buf(kRun * 4 * kRecordSize);
  for (size_t got = buf.size(); s.ok() && got == buf.size() && !Cancelled(cancel);) {
    s = reader.ReadBytes(buf.data(), buf.size(), &got);
  }
  const Status closed = reader.Close();
  return s.ok() ? closed : s;
}

}  // namespace

Status ReadDeltaHeader(Env& env, const std::string& path, DeltaHeader* header) {
  std::unique_ptr<File> file;
  Status s = env.Open(path, OpenMode::kRead, &file);
  if (!s.ok()) return s;
  s = ReadHeader(*file, path, header);
  file->Close();
  return s;
}

Status OpenDelta(Env& env, std::unique_ptr<File> file, const std::string& path, int chain,
                 FileInfo* original, std::optional<VersionId>* version, bool* whole_end,
                 std::unique_ptr<ByteSource>* source) {
  if (chain > kMaxChain) return Corrupt(path);
  DeltaHeader header;
  Status s = ReadHeader(*file, path, &header);
  uint64_t length = 0;
  if (s.ok()) s = file->Size(&length);
  if (!s.ok()) return s;
  *whole_end = length == header.length;
  *original = FileInfo{};
  original->size = header.size;
  original->modified = FileStamp::kUnknownTime;  // never taken for a loaded file's
  *version = header.version;
  auto delta = std::make_unique<DeltaSource>(std::move(file), path, std::move(header));
  s = delta->Init(env, chain);
  if (!s.ok()) return s;
  *source = std::move(delta);
  return Status::OK();
}

bool LooksDelta(std::span<const uint8_t> head) {
  return head.size() >= sizeof kMagic && std::memcmp(head.data(), kMagic, sizeof kMagic) == 0;
}


std::string StoredVersionFile(Env& env, const std::string& dir, const std::string& plain_name) {
  const std::string plain = JoinPath(dir, plain_name);
  for (const std::string& path : {plain, DeltaVersionPath(plain), CompressedVersionPath(plain)}) {
    FileInfo info;
    if (env.Stat(path, &info).ok()) return path;
  }
  return {};
}

DeltaWrite WriteDelta(Env& env, const std::string& version, const std::string& base,
                      const std::string& base_name, const std::string& out,
                      const std::atomic<bool>* cancel, Status* failure,
                      const CommitDelta& commit) {
  BaseIndex index;
  DeltaWrite w = IndexBase(env, base, cancel, &index, failure);
  if (w != DeltaWrite::kWritten) return w;
  std::unique_ptr<File> file;
  std::string temp;
  Status s = CreateUnderFreeName(
      env, [&](int k) { return CopyingPath(out, k); }, kMaxNameTries, &file, &temp);
  if (!s.ok()) return Failed(s, failure);
  DeltaHeader header;
  header.base_size = index.size;
  header.base_version = index.version;
  header.base_name = base_name;
  // The header tells the version, known once all is read: written last, in
  // place of this one of the same length.
  s = WriteAll(*file, EncodeHeader(header));
  w = s.ok() ? WriteSteps(env, version, index, *file, cancel, &header, failure)
             : Failed(s, failure);
  if (w == DeltaWrite::kWritten) {
    s = file->Size(&header.length);
    if (s.ok()) s = file->Seek(0);
    if (s.ok()) s = WriteAll(*file, EncodeHeader(header));
    if (s.ok()) s = file->Sync();
    if (!s.ok()) w = Failed(s, failure);
  }
  const Status closed = file->Close();
  if (w == DeltaWrite::kWritten && !closed.ok()) w = Failed(closed, failure);
  if (w == DeltaWrite::kWritten) {
    // Whole and giving the version back before it takes a version's name.
    s = ReadBack(env, temp, cancel);
    if (Cancelled(cancel)) w = DeltaWrite::kCancelled;
    if (w == DeltaWrite::kWritten && !s.ok()) w = Failed(s, failure);
  }
  if (w == DeltaWrite::kWritten) {
    s = commit ? commit(temp) : env.Rename(temp, out);
    if (!s.ok()) w = Failed(s, failure);
  }
  if (w != DeltaWrite::kWritten) {
    file.reset();
    env.Delete(temp);
    return w;
  }
  env.SyncDir(DirName(out));
  return w;
}

}  // namespace vardek
