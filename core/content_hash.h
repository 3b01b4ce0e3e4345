// A fast 64-bit content hash, used to tell whether a file still holds what was
// loaded or written. Not cryptographic: it guards against accidents (another
// copy of the program saving in between, a bad read-back), not against intent.
#ifndef VARDEK_CORE_CONTENT_HASH_H_
#define VARDEK_CORE_CONTENT_HASH_H_

#include <cstddef>
#include <cstdint>

namespace vardek {

// Streaming: feeding the same bytes in any split gives the same Final().
class ContentHash {
 public:
  void Update(const void* data, size_t n);
  uint64_t Final() const;

 private:
  void Block(const uint8_t* p);
  uint64_t lanes_[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                        0x27D4EB2F165667C5ull};
  uint8_t pending_[32] = {};
  size_t pending_size_ = 0;
  uint64_t total_ = 0;
};

uint64_t HashBytes(const void* data, size_t n);

}  // namespace vardek

#endif  // VARDEK_CORE_CONTENT_HASH_H_
