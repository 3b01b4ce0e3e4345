/*
 * Packs integers into bytes and back by shifting, so the layout does not depend on the machine's
 * own byte order, and runs zlib's CRC-32 over a buffer of any size_t length.
 */
#include "core/coding.h"

#include <zlib.h>

#include <climits>

namespace vardek {

void EncodeFixed32(uint8_t* dst, uint32_t value) {
  for (int k = 0; k < 4; ++k) dst[k] = static_cast<uint8_t>(value >> (8 * k));
}

void EncodeFixed64(uint8_t* dst, uint64_t value) {
  for (int k = 0; k < 8; ++k) dst[k] = static_cast<uint8_t>(value >> (8 * k));
}

uint32_t DecodeFixed32(const uint8_t* src) {
  uint32_t v = 0;
  // Goes from the most significant byte down: 01 02 03 04 gives 0x04, 0x0403, 0x040302, then
  // 0x04030201.
  for (int k = 3; k >= 0; --k) v = (v << 8) | src[k];
  return v;
}

uint64_t DecodeFixed64(const uint8_t* src) {
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | src[k];
  return v;
}

void PutFixed32(std::string* dst, uint32_t value) {
  uint8_t b[4];
  EncodeFixed32(b, value);
  dst->append(reinterpret_cast<const char*>(b), sizeof b);
}

void PutFixed64(std::string* dst, uint64_t value) {
  uint8_t b[8];
  EncodeFixed64(b, value);
  dst->append(reinterpret_cast<const char*>(b), sizeof b);
}

uint32_t ExtendCrc32(uint32_t crc, const void* bytes, size_t n) {
  const auto* p = static_cast<const Bytef*>(bytes);
  uLong c = crc;
  // zlib takes a uInt length: long runs in pieces.
  while (n > 0) {
    // Capped before the cast, which would otherwise drop the high bits of n and leave bytes out of
    // the CRC.
    const uInt take = n > UINT_MAX ? UINT_MAX : static_cast<uInt>(n);
    c = crc32(c, p, take);
    p += take;
    n -= take;
  }
  return static_cast<uint32_t>(c);
}

uint32_t Crc32(std::string_view bytes) { return ExtendCrc32(0, bytes.data(), bytes.size()); }

}  // namespace vardek
