#include "core/version_id.h"

#include <cstdio>
#include <new>
#include <span>
#include <vector>

#include "core/history.h"
#include "core/job_runner.h"
#include "core/journal_reader.h"
#include "core/record_store.h"

namespace vardek {
namespace {

constexpr int kHexDigits = 16;
// Threads that hash a large journal's blocks besides the caller's.
constexpr int kHashingThreads = 3;

// A bijective 64-bit finaliser: RecordHash's halves are independent 32-bit
// hashes, and summing them unmixed would let differences in one half cancel
// against the other.
uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

std::string VersionText(const VersionId& id) {
  char hex[kHexDigits + 1];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(id.sum));
  return std::to_string(id.records) + "-" + hex;
}

bool ParseVersionId(std::string_view text, VersionId* id) {
  const size_t dash = text.find('-');
  if (dash == 0 || dash == std::string_view::npos || text.size() - dash - 1 != kHexDigits ||
      dash > 19) {
    return false;
  }
  VersionId v;
  for (size_t k = 0; k < dash; ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
    v.records = v.records * 10 + static_cast<uint64_t>(text[k] - '0');
  }
  for (size_t k = dash + 1; k < text.size(); ++k) {
    const char c = text[k];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else {
      return false;
    }
    v.sum = v.sum << 4 | static_cast<uint64_t>(d);
  }
  // One text per version: no leading zeros in the count.
  if (VersionText(v) != text) return false;
  *id = v;
  return true;
}

void VersionHasher::AddHash(uint64_t record_hash) {
  ++id_.records;
  id_.sum += Mix(record_hash);
}

namespace {

// The version of the store's records, a block at a time on a few threads
// for a large journal: the version is a sum, taken in any order. Throws
// std::bad_alloc when memory runs out.
VersionId VersionOnThreads(const RecordStore& store) {
  std::vector<std::span<const RepairRecord>> runs;
  for (int32_t i = 1; i <= store.RecordCount();) {
    runs.push_back(store.RecordRun(i));
    i += static_cast<int32_t>(runs.back().size());
  }
  std::vector<VersionHasher> parts(runs.size());
  {
    JobRunner hashing(runs.size() > 1 ? JobRunner::ThreadsFor(kHashingThreads) : 0,
                      kHashingThreads);
    for (size_t k = 0; k < runs.size(); ++k) {
      hashing.Add([&parts, &runs, k] { parts[k].Add(runs[k]); });
    }
  }
  VersionId id;
  for (const VersionHasher& part : parts) {
    id.records += part.id().records;
    id.sum += part.id().sum;
  }
  return id;
}

}  // namespace

VersionId VersionOf(const RecordStore& store) {
  try {
    return VersionOnThreads(store);
  } catch (const std::bad_alloc&) {
    // Without memory for the parts: one after another.
    VersionHasher h;
    for (int32_t i = 1; i <= store.RecordCount();) {
      const std::span<const RepairRecord> run = store.RecordRun(i);
      h.Add(run);
      i += static_cast<int32_t>(run.size());
    }
    return h.id();
  }
}

Status VersionOfFile(Env& env, const std::string& path, VersionId* id) {
  *id = VersionId{};
  JournalReader reader;
  Status s = reader.Open(env, path);
  if (!s.ok()) return s;
  VersionHasher h;
  s = ForEachRecord(reader, [&h](uint32_t, const RepairRecord& r) { h.Add(r); });
  if (s.ok()) *id = h.id();
  return s;
}

}  // namespace vardek
