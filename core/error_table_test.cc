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

TEST(ErrorTextTest, EveryNumberAndUnknownOnes) {
  const std::pair<int, const char*> rows[] = {
      {0, "No Error"},
      {5, "Illegal function call"},
      {6, "Overflow"},
      {7, "Out of memory"},
      {9, "Subscript/Pointer out of range"},
      {11, "Division by zero"},
      {24, "Device timeout"},
      {51, "Internal error"},
      {52, "Bad file name or number"},
      {53, "File not found"},
      {54, "Bad file mode"},
      {55, "File is open"},
      {57, "Device I/O error"},
      {58, "File already exists"},
      {61, "Disk full"},
      {62, "Input past end"},
      {63, "Bad record number"},
      {64, "Bad file name"},
      {67, "Too many files"},
      {68, "Device unavailable"},
      {69, "Comm error"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {72, "Disk media error"},
      {74, "Rename across disks"},
      {75, "Path/file access error"},
      {76, "Path not found"},
      {99, "Object error"},
      {241, "Global memory corrupt"},
      {242, "String space corrupt"},
      {1, ""},
      {8, ""},
      {100, ""},
      {243, ""},
      {-1, ""},
  };
  for (const auto& [number, text] : rows) {
    SCOPED_TRACE(number);
    EXPECT_EQ(std::string(ErrorText(number)), text);
  }
}

}  // namespace
}  // namespace vardek
