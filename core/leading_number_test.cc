#include "core/leading_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vardek {
namespace {

TEST(LeadingNumberValue, Table) {
  struct Case {
    std::string text;
    double value;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"220V power unit", 220},
      {"  \t\n42", 42},
      {"\r42", 0},  // only blank, tab and line feed are skipped
      {"0.5", 0.5},
      {".5x", 0.5},
      {"+3", 3},
      {"-3", -3},
      {"0abc", 0},
      {"1.2.3", 1.2},
      {".", 0},
      {"+", 0},
      {"1E3", 1000},
      {"1e-1", 0.1},
      {"2D2", 200},
      {"2d+1", 20},
      {"5E", 5},
      {"5E+", 5},
      {"1e999", HUGE_VAL},
      {"&H1F", 31},
      {"&hff", 255},
      {"&B101", 5},
      {"&b2", 0},
      {"&O17", 15},
      {"&Q17", 15},
      {"&q8", 0},
      {"&17", 15},
      {"&9", 0},
      {"&", 0},
      {"&H", 0},
      {"&HFFFFFFFFFFFFFFFF", 18446744073709551615.0},
      {"&H10000000000000000", 0},  // beyond 64 bits
      {"\xC0\xE1\xE2", 0},         // Cyrillic letters
      {"1 2", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text: \"" + c.text + "\"");
    EXPECT_DOUBLE_EQ(LeadingNumberValue(c.text), c.value);
  }
}

}  // namespace
}  // namespace vardek
