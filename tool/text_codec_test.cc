#include "tool/text_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vardek::tool {
namespace {

TEST(TextCodecTest, EveryByteSurvivesUtf8AndBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = Utf8From1251(all);
  EXPECT_EQ(ValidUtf8Prefix(utf8), utf8.size());
  std::vector<std::string> unmappable;
  EXPECT_EQ(To1251FromUtf8(utf8, &unmappable), all);
  EXPECT_TRUE(unmappable.empty());
}

TEST(TextCodecTest, KnownCharacters) {
  const struct {
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {"\xc0\xff", "Ая"},
      {"\xa8\xb8", "Ёё"},
      {"\xb9", "№"},
      {"\x88", "€"},
      {"\x98", "\xc2\x98"},  // undefined in the code page: U+0098
      {"\xa0", "\xc2\xa0"},  // no-break space
      {"\x96\x97", "–—"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  std::string reused = "left from before";
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8From1251(c.bytes), c.utf8);
    EXPECT_EQ(To1251FromUtf8(c.utf8), c.bytes);
    // A long text, in memory used again.
    To1251FromUtf8(std::string(9, 'a') + c.utf8 + c.utf8, &reused);
    EXPECT_EQ(reused, std::string(9, 'a') + c.bytes + c.bytes);
  }
}

TEST(TextCodecTest, CharactersOutsideTheCodePageBecomeQuestionMarksListedOnce) {
  std::vector<std::string> unmappable;
  EXPECT_EQ(To1251FromUtf8("é☺Я😀é?", &unmappable), "??\xdf???");
  EXPECT_EQ(unmappable, (std::vector<std::string>{"é", "☺", "😀"}));
}

TEST(TextCodecTest, ValidUtf8PrefixStopsAtTheFirstIllFormedSequence) {
  const struct {
    std::string text;
    size_t valid;
  } cases[] = {
      {"abc", 3},
      {"Я😀", 6},
      {"a\xff", 1},
      {"a\xc0\x80", 1},          // overlong NUL
      {"a\xe0\x80\xaf", 1},      // overlong
      {"a\xed\xa0\x80", 1},      // surrogate
      {"a\xf4\x90\x80\x80", 1},  // above U+10FFFF
      {"ab\xd0", 2},             // cut short
      {"\xd0\x90\x41\x80", 3},   // lone continuation byte
      // Past a run of ASCII or of letters, read a word at a time.
      {"0123456789abcdef\xff", 16},
      {"0123456789abcdef\xd0", 16},
      {"ЖЖЖЖЖЖЖЖЖЖ\x80ЖЖ", 20},
      {"0123456\xd0\x90" + std::string(8, 'x') + "\xe2\x80", 17},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidUtf8Prefix(c.text), c.valid) << c.text;
}

// A text of a few megabytes is checked in parts: sequences across the
// parts' ends are whole, and the first fault is found wherever it is.
TEST(TextCodecTest, ValidUtf8PrefixOfALargeTextFindsTheFirstFault) {
  std::string text;
  while (text.size() < (7u << 19)) text += "Ж€a";  // 6 bytes: ends fall inside sequences
  EXPECT_EQ(ValidUtf8Prefix(text), text.size());
  const size_t mb = size_t{1} << 20;
  // Where an 'a' is (every sixth byte from the fifth), near the parts' ends.
  const auto a_near = [](size_t at) { return at - at % 6 + 5; };
  for (const size_t at : {a_near(mb) - 6, a_near(mb), a_near(2 * mb), a_near(text.size() - 7)}) {
    for (const char fault : {'\xff', '\x80'}) {
      std::string faulty = text;
      faulty[at] = fault;
      faulty[a_near(3 * mb)] = '\xff';  // a later fault too
      EXPECT_EQ(ValidUtf8Prefix(faulty), std::min(at, a_near(3 * mb))) << at;
    }
  }
}

}  // namespace
}  // namespace vardek::tool
