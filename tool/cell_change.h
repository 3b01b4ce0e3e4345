// What became of a cell between export and import: a spreadsheet that opens a
// table by double-click reads each cell as the value it looks like and writes
// that value back in its own form («0123» → «123», «1/2» → «01/02/26»); a
// person edits the rest. The import's list of changes counts each kind, so
// that a table a spreadsheet converted is told apart from one edited by hand.
#ifndef VARDEK_TOOL_CELL_CHANGE_H_
#define VARDEK_TOOL_CELL_CHANGE_H_

#include <string_view>

namespace vardek::tool {

enum class CellChange {
  kLeadingZeros,  // «0123» → «123»
  kDate,          // became a date, or a date in another form: «1/2» → «01/02/26»
  kTime,          // a time in another form: «12:30» → «12:30:00 PM»
  kNumber,        // one number in another form: «1e5» → «1.00E+05», «50%» → «50.00%»
  kFormula,       // a text that starts with «=» replaced by its value
  kOther,         // anything else: an edit
};
inline constexpr int kCellChangeKinds = static_cast<int>(CellChange::kOther) + 1;

// The kind of change from `before` to `after` (field texts, Windows-1251;
// different).
CellChange KindOfCellChange(std::string_view before, std::string_view after);

// The kind in words, for the import's summary (UTF-8).
const char* CellChangeName(CellChange kind);

// Whether a spreadsheet makes this kind of change by itself.
constexpr bool IsSpreadsheetConversion(CellChange kind) { return kind != CellChange::kOther; }

}  // namespace vardek::tool

#endif  // VARDEK_TOOL_CELL_CHANGE_H_
