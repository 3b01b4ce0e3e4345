// How the program's own file formats store numbers and check their bytes:
// fixed-width integers least significant byte first, and zlib's CRC-32 (the
// one of gzip and PNG). One codec for the session log, the history's
// compressed versions and the lineage.
#ifndef VARDEK_CORE_CODING_H_
#define VARDEK_CORE_CODING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vardek {

void EncodeFixed32(uint8_t* dst, uint32_t value);
void EncodeFixed64(uint8_t* dst, uint64_t value);
uint32_t DecodeFixed32(const uint8_t* src);
uint64_t DecodeFixed64(const uint8_t* src);

// Appended to `dst`.
void PutFixed32(std::string* dst, uint32_t value);
void PutFixed64(std::string* dst, uint64_t value);

// The CRC-32 of `bytes`; ExtendCrc32 goes on from the CRC of what came before
// (0 for nothing).
uint32_t Crc32(std::string_view bytes);
uint32_t ExtendCrc32(uint32_t crc, const void* bytes, size_t n);

}  // namespace vardek

#endif  // VARDEK_CORE_CODING_H_
