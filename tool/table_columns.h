// The header and row checks of a table being imported: which of its columns
// is the record number and which each field, and what each row is. A table
// is taken as an office makes it in a spreadsheet:
//
// - A header row names the columns as export does ("Номер", "Устройство",
//   "Признак", "Фамилия", "Диагноз"; any case, any order), the number column
//   also by its usual short headings ("№", "N", "#", "No"). Once some cell
//   names a field, the row is the header: a field without a column stays
//   empty, and a column of the office's own ("Стоимость") is left out, but
//   only when all four fields have their columns; else the table is
//   refused, naming the fields missing (such a column may be one of them
//   under another name, and leaving it out would lose its texts).
// - A first row that names no field but whose first cell is not a number is
//   another spreadsheet's header over the export's five columns; a header by
//   names right under it (a spreadsheet's "Column1;Column2;…") is taken too.
// - Without a header by names, every row has the export's five columns.
// - A row with nothing in any column the journal reads (blanks only), also
//   an empty line, is skipped: the window never makes a record without a
//   number and with every field empty. A row with a number stays: it is an
//   empty record of the journal, exported.
#ifndef VARDEK_TOOL_TABLE_COLUMNS_H_
#define VARDEK_TOOL_TABLE_COLUMNS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tool/commands.h"

namespace vardek::tool {

// Where the columns of the table are: from its header, or the export's order.
struct Columns {
  size_t count = kColumnCount;            // cells in every row
  int number = 0;                         // the number column, -1 when there is none
  int field[kFieldCount] = {1, 2, 3, 4};  // each field's column, -1 when there is none
  bool by_names = false;                  // a header named them
};

// What a row of the table is.
enum class RowKind {
  kRecord,  // a record, its cells where columns() says
  kHeader,  // a header, not a record
  kBlank,   // nothing in the columns the journal reads: skipped
  kFault,   // the table is refused: FaultText
};

// Takes the rows of one table in order and tells what each is.
class TableColumns {
 public:
  // The next row: `row` as CsvTokenizer numbers it, `cells` UTF-8.
  RowKind Take(int row, const std::vector<std::string>& cells);
  const Columns& columns() const { return columns_; }
  // For the output, one line each: the header rows, the fields without a
  // column, the columns left out, the blank rows skipped.
  std::vector<std::string> Notes() const;
  // What is wrong with the row Take refused, in Russian (UTF-8); `separator`
  // the table's.
  std::string FaultText(char separator) const;

 private:
  enum class Fault { kNone, kRepeatedColumn, kFieldsMissing, kCellCount };
  // The column each cell names: an index of kColumnNames, -1 for none.
  static std::vector<int> NamedColumns(const std::vector<std::string>& cells);
  RowKind TakeNamesHeader(int row, const std::vector<std::string>& cells,
                          const std::vector<int>& named);
  bool IsBlank(const std::vector<std::string>& cells) const;
  RowKind Refuse(Fault fault);
  // For the texts: the fields the header by names has no column for, the
  // columns it leaves out, one label each.
  std::vector<std::string> MissingFields() const;
  std::vector<std::string> LeftOutColumns() const;
  std::string BlankRowsNote() const;
  std::string FieldsMissingText() const;

  Columns columns_;
  bool records_seen_ = false;
  int positional_header_row_ = 0;  // 0: none
  int names_header_row_ = 0;       // 0: none
  // Columns of the header by names that name nothing: index and heading.
  std::vector<std::pair<size_t, std::string>> left_out_;
  int64_t blank_rows_ = 0;
  std::vector<int> first_blank_rows_;  // the first few, for the note
  Fault fault_ = Fault::kNone;
  size_t fault_cells_ = 0;   // of the row refused
  std::string fault_column_;  // the heading given twice
};

// The record number in a cell: 1 to 999999999 in digits (blanks around
// allowed), else 0.
uint64_t NumberOf(std::string_view utf8);

// A separator as the output names it: «;», «,», табуляция.
std::string SeparatorName(char separator);

}  // namespace vardek::tool

#endif  // VARDEK_TOOL_TABLE_COLUMNS_H_
