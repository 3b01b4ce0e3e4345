// What the history's stored forms (core/history.h: gzip; core/version_delta.h:
// delta) are written with: little-endian numbers, and zlib streams owned for
// their life.
#ifndef VARDEK_CORE_STORED_BYTES_H_
#define VARDEK_CORE_STORED_BYTES_H_

#include <zlib.h>

#include <cstdint>

namespace vardek {

inline void Put64(uint8_t* p, uint64_t v) {
  for (int k = 0; k < 8; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

inline uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | p[k];
  return v;
}

// A z_stream ended once `live` (set after a successful init) when it goes.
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

}  // namespace vardek

#endif  // VARDEK_CORE_STORED_BYTES_H_
