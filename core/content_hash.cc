#include "core/content_hash.h"

#include <cstring>

namespace vardek {
namespace {

constexpr uint64_t kMul1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kMul2 = 0xC2B2AE3D27D4EB4Full;

inline uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint64_t Mix(uint64_t lane, uint64_t word) {
  lane += word * kMul2;
  return Rotl(lane, 31) * kMul1;
}

}  // namespace

void ContentHash::Block(const uint8_t* p) {
  // Four independent lanes keep the multiplier busy.
  lanes_[0] = Mix(lanes_[0], Load64(p));
  lanes_[1] = Mix(lanes_[1], Load64(p + 8));
  lanes_[2] = Mix(lanes_[2], Load64(p + 16));
  lanes_[3] = Mix(lanes_[3], Load64(p + 24));
}

void ContentHash::Update(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  total_ += n;
  if (pending_size_ > 0) {
    const size_t take = n < 32 - pending_size_ ? n : 32 - pending_size_;
    std::memcpy(pending_ + pending_size_, p, take);
    pending_size_ += take;
    p += take;
    n -= take;
    if (pending_size_ < 32) return;
    Block(pending_);
    pending_size_ = 0;
  }
  // Lanes in locals: stores through `this` could alias the input.
  uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
  for (; n >= 32; p += 32, n -= 32) {
    a = Mix(a, Load64(p));
    b = Mix(b, Load64(p + 8));
    c = Mix(c, Load64(p + 16));
    d = Mix(d, Load64(p + 24));
  }
  lanes_[0] = a;
  lanes_[1] = b;
  lanes_[2] = c;
  lanes_[3] = d;
  std::memcpy(pending_, p, n);
  pending_size_ = n;
}

uint64_t ContentHash::Final() const {
  uint64_t h = Rotl(lanes_[0], 1) + Rotl(lanes_[1], 7) + Rotl(lanes_[2], 12) + Rotl(lanes_[3], 18);
  h ^= total_ * kMul1;
  for (size_t k = 0; k < pending_size_; ++k) h = (h ^ pending_[k]) * 0x100000001B3ull;
  h ^= h >> 33;
  h *= kMul2;
  h ^= h >> 29;
  h *= kMul1;
  h ^= h >> 32;
  return h;
}

uint64_t HashBytes(const void* data, size_t n) {
  ContentHash h;
  h.Update(data, n);
  return h.Final();
}

}  // namespace vardek
