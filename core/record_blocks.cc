#include "core/record_blocks.h"

#include <algorithm>
#include <new>

namespace vardek {

std::span<RepairRecord> RecordBlocks::RunFrom(int32_t k) {
  std::vector<RepairRecord>& block = blocks_[k >> kBlockShift];
  return std::span<RepairRecord>(block).subspan(k & kInBlock);
}

std::span<const RepairRecord> RecordBlocks::RunFrom(int32_t k) const {
  const std::vector<RepairRecord>& block = blocks_[k >> kBlockShift];
  return std::span<const RepairRecord>(block).subspan(k & kInBlock);
}

bool RecordBlocks::Grow(int32_t n) {
  try {
    for (int32_t left = n; left > 0;) {
      if (blocks_.empty() || blocks_.back().size() == kBlockRecords) blocks_.emplace_back();
      std::vector<RepairRecord>& last = blocks_.back();
      const size_t take = std::min<size_t>(kBlockRecords - last.size(), left);
      const size_t want = last.size() + take;
      if (want > last.capacity()) {
        last.reserve(std::min<size_t>(kBlockRecords, std::max(want, 2 * last.capacity())));
      }
      last.resize(want);
      left -= static_cast<int32_t>(take);
    }
  } catch (const std::bad_alloc&) {
    Shrink(size_);  // size_ is still the count before
    return false;
  }
  size_ += n;
  return true;
}

void RecordBlocks::AppendBlock(std::vector<RepairRecord>&& block) {
  const auto n = static_cast<int32_t>(block.size());
  blocks_.push_back(std::move(block));  // unchanged, block too, should it throw
  size_ += n;
}

void RecordBlocks::Erase(int32_t k) {
  size_t b = static_cast<size_t>(k >> kBlockShift);
  blocks_[b].erase(blocks_[b].begin() + (k & kInBlock));
  // Each later block hands its first record down; the block below was full,
  // so it has the room and nothing is allocated.
  for (++b; b < blocks_.size(); ++b) {
    blocks_[b - 1].push_back(blocks_[b].front());
    blocks_[b].erase(blocks_[b].begin());
  }
  if (blocks_.back().empty()) blocks_.pop_back();
  --size_;
}

void RecordBlocks::Shrink(int32_t n) {
  const size_t blocks = (static_cast<size_t>(n) + kBlockRecords - 1) >> kBlockShift;
  blocks_.resize(blocks);
  if (blocks > 0) blocks_.back().resize(n - ((blocks - 1) << kBlockShift));
  size_ = n;
}

}  // namespace vardek
