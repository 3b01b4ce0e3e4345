// The records of a journal in memory, in blocks of a few thousand.
//
// Record k (0-based) is record k % kBlockRecords of block k / kBlockRecords,
// and every block but the last is full. No block is larger than 5.4 MiB, so a
// journal grows, loads and shrinks without one contiguous piece of memory of
// its own size, which a 32-bit process does not find for a large journal, and
// without a second copy of it at any moment.
#ifndef VARDEK_CORE_RECORD_BLOCKS_H_
#define VARDEK_CORE_RECORD_BLOCKS_H_

#include <cstdint>
#include <span>
#include <vector>

#include "core/record.h"

namespace vardek {

class RecordBlocks {
 public:
  static constexpr int kBlockShift = 12;
  static constexpr int32_t kBlockRecords = int32_t{1} << kBlockShift;

  int32_t size() const { return size_; }

  // 0 <= k < size().
  RepairRecord& operator[](int32_t k) { return blocks_[k >> kBlockShift][k & kInBlock]; }
  const RepairRecord& operator[](int32_t k) const {
    return blocks_[k >> kBlockShift][k & kInBlock];
  }

  // Records k up to the last one of k's block (or the last of all), one after
  // another in memory; 0 <= k < size().
  std::span<RepairRecord> RunFrom(int32_t k);
  std::span<const RepairRecord> RunFrom(int32_t k) const;

  // Adds n zero-filled records at the end, n >= 0. A new block gets memory
  // for exactly what it takes at once, a partly filled last one grows by
  // doubling. Without the memory returns false and holds what it held before.
  bool Grow(int32_t n);

  // Adds the records of `block` at the end as a block of their own, taken
  // as they are, without a copy: for records made a block at a time.
  // Requires size() a multiple of kBlockRecords and 0 < block.size() <=
  // kBlockRecords.
  void AppendBlock(std::vector<RepairRecord>&& block);

  // Removes record k, 0 <= k < size(): the later records move down by one,
  // across the blocks. Takes no memory.
  void Erase(int32_t k);

  // Keeps records 0..n-1, 0 <= n <= size(), and gives back the memory of
  // whole blocks beyond them.
  void Shrink(int32_t n);

 private:
  static constexpr int32_t kInBlock = kBlockRecords - 1;
  std::vector<std::vector<RepairRecord>> blocks_;
  int32_t size_ = 0;
};

}  // namespace vardek

#endif  // VARDEK_CORE_RECORD_BLOCKS_H_
