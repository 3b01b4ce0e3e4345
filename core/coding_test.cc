#include "core/coding.h"

#include <gtest/gtest.h>

#include <string>

namespace vardek {
namespace {

// The byte order the formats on disk were written with, and the CRC that gzip
// and the session logs already written carry.
TEST(CodingTest, LittleEndianAndTheGzipCrc) {
  std::string out;
  PutFixed32(&out, 0x04030201u);
  PutFixed64(&out, 0x0c0b0a0908070605ull);
  EXPECT_EQ(out, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12));
  const auto* p = reinterpret_cast<const uint8_t*>(out.data());
  EXPECT_EQ(DecodeFixed32(p), 0x04030201u);
  EXPECT_EQ(DecodeFixed64(p + 4), 0x0c0b0a0908070605ull);
  EXPECT_EQ(DecodeFixed64(reinterpret_cast<const uint8_t*>("\xff\xff\xff\xff\xff\xff\xff\xff")),
            UINT64_MAX);

  EXPECT_EQ(Crc32(""), 0u);
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);  // the check value of CRC-32
  EXPECT_EQ(ExtendCrc32(Crc32("12345"), "6789", 4), 0xCBF43926u);
}

}  // namespace
}  // namespace vardek
