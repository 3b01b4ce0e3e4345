#include "core/error_table.h"

#include <iterator>

namespace vardek {
namespace {

struct CodeRow {
  int first_code;
  int last_code;  // inclusive
  int number;
};

// System error code ranges and the error number each shows.
constexpr CodeRow kCodeRows[] = {
    {87, 87, 5},                                               //
    {8, 8, 7},    {14, 14, 7},                                 //
    {6, 6, 51},   {11, 13, 51},   {22, 22, 51}, {24, 24, 51},  //
    {2, 2, 53},   {18, 18, 53},                                //
    {39, 39, 61}, {112, 112, 61},                              //
    {38, 38, 62},                                              //
    {4, 4, 67},                                                //
    {15, 15, 68}, {20, 20, 68},                                //
    {5, 5, 70},   {19, 19, 70},   {32, 33, 70}, {36, 36, 70},  //
    {21, 21, 71},                                              //
    {23, 23, 72}, {25, 31, 72},   {34, 35, 72},                //
    {17, 17, 74},                                              //
    {1, 1, 75},   {16, 16, 75},   {37, 37, 75},                //
    {3, 3, 76},                                                //
    {7, 7, 241},  {9, 10, 241},                                //
};
// Every code without a row: those of 40 or more, and 0 or negative ones.
constexpr int kOtherCodesNumber = 75;

struct TextRow {
  int number;
  const char* text;
};

constexpr TextRow kTextRows[] = {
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
};

}  // namespace

int SystemErrorNumber(int system_code) {
  for (const CodeRow& r : kCodeRows) {
    if (system_code >= r.first_code && system_code <= r.last_code) return r.number;
  }
  return kOtherCodesNumber;  // the general access error
}

const char* ErrorText(int error_number) {
  for (const TextRow& r : kTextRows) {
    if (r.number == error_number) return r.text;
  }
  return "";
}

}  // namespace vardek
