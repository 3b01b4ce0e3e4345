#include "core/error_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vardek {
namespace {

TEST(SystemErrorNumberTest, EveryRow) {
  struct Row {
    int number;
    std::vector<int> codes;
  };
  const Row rows[] = {
      {5, {87}},
      {7, {8, 14}},
      {51, {6, 11, 12, 13, 22, 24}},
      {53, {2, 18}},
      {61, {39, 112}},
      {62, {38}},
      {67, {4}},
      {68, {15, 20}},
      {70, {5, 19, 32, 33, 36}},
      {71, {21}},
      {72, {23, 25, 26, 27, 28, 29, 30, 31, 34, 35}},
      {74, {17}},
      {75, {1, 16, 37, 40, 41, 80, 86, 88, 111, 113, 183, 1117, 0x7FFFFFFF}},
      {76, {3}},
      {241, {7, 9, 10}},
  };
  std::vector<int> seen(40, 0);
  for (const Row& r : rows) {
    for (int code : r.codes) {
      SCOPED_TRACE(code);
      EXPECT_EQ(SystemErrorNumber(code), r.number);
      if (code < 40) ++seen[code];
    }
  }
  // Every code from 1 to 39 has exactly one row.
  for (int code = 1; code < 40; ++code) EXPECT_EQ(seen[code], 1) << code;
  for (int code = 40; code < 5000; ++code) {
    if (code != 87 && code != 112) {
      ASSERT_EQ(SystemErrorNumber(code), 75) << code;
    }
  }
}

// Every number an open can be refused with has its text; a few texts stand
// here as the user sees them, and numbers without a row have none.
TEST(ErrorTextTest, EveryShownNumberHasItsText) {
  for (int code = -1; code < 5000; ++code) {
    SCOPED_TRACE(code);
    EXPECT_STRNE(ErrorText(SystemErrorNumber(code)), "");
  }
  const std::pair<int, const char*> rows[] = {
      {0, "No Error"},          {53, "File not found"},
      {70, "Permission denied"}, {75, "Path/file access error"},
      {242, "String space corrupt"}, {1, ""},
      {8, ""},                  {100, ""},
      {243, ""},                {-1, ""},
  };
  for (const auto& [number, text] : rows) {
    SCOPED_TRACE(number);
    EXPECT_EQ(std::string(ErrorText(number)), text);
  }
}

}  // namespace
}  // namespace vardek
