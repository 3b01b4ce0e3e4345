#include "core/content_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vardek {
namespace {

TEST(ContentHashTest, AnySplitGivesTheSameHash) {
  std::string bytes(3 * 1384 + 7, '\0');
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 131 + 7);
  const uint64_t whole = HashBytes(bytes.data(), bytes.size());
  for (size_t first : {0, 1, 5, 31, 32, 33, 64, 1000, 1384}) {
    for (size_t second : {0, 3, 32, 100}) {
      SCOPED_TRACE(::testing::Message() << first << " + " << second);
      ContentHash h;
      h.Update(bytes.data(), first);
      h.Update(bytes.data() + first, second);
      h.Update(bytes.data() + first + second, bytes.size() - first - second);
      EXPECT_EQ(h.Final(), whole);
    }
  }
}

TEST(ContentHashTest, SmallChangesChangeTheHash) {
  const std::string base(2 * 1384, ' ');
  std::vector<uint64_t> seen = {HashBytes(base.data(), base.size())};
  std::vector<std::string> variants = {base + " ", base.substr(1), std::string(2 * 1384, '\0')};
  for (size_t pos : {0, 1, 31, 32, 1383, 2767}) {
    std::string v = base;
    v[pos] = '!';
    variants.push_back(v);
  }
  std::string swapped = base;  // two records exchanged
  swapped.replace(0, 1, "A");
  variants.push_back(swapped);
  swapped = base;
  swapped.replace(1384, 1, "A");
  variants.push_back(swapped);
  for (const std::string& v : variants) seen.push_back(HashBytes(v.data(), v.size()));
  for (size_t a = 0; a < seen.size(); ++a) {
    for (size_t b = a + 1; b < seen.size(); ++b) EXPECT_NE(seen[a], seen[b]) << a << " " << b;
  }
}

}  // namespace
}  // namespace vardek
