#include "tool/table_columns.h"

#include <algorithm>

#include "core/search_pattern.h"
#include "tool/text_codec.h"

namespace vardek::tool {
namespace {

// Headings an office gives the number column besides the export's own.
constexpr const char* kNumberHeadings[] = {"№", "N", "#", "No"};
// Blank rows the note names by their rows; the rest it counts.
constexpr size_t kBlankRowsNamed = 5;

// A heading as compared: Windows-1251, lower case, blanks at the ends removed.
std::string Lowered1251(std::string_view utf8) {
  std::string b = To1251FromUtf8(utf8);
  const size_t first = b.find_first_not_of(' ');
  const size_t last = b.find_last_not_of(' ');
  b = first == std::string::npos ? "" : b.substr(first, last - first + 1);
  for (char& c : b) c = static_cast<char>(CaseTableLower(static_cast<uint8_t>(c)));
  return b;
}

bool IsBlankCell(std::string_view cell) { return cell.find_first_not_of(' ') == cell.npos; }

// The spreadsheet's letters of column `index` (0-based): A … Z, AA, AB, ….
std::string ColumnLetters(size_t index) {
  std::string letters;
  for (size_t n = index + 1; n > 0; n = (n - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return letters;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

std::string Guillemets(std::string_view text) { return "«" + std::string(text) + "»"; }

// A column left out, for a message: its heading and letters.
std::string ColumnLabel(size_t index, const std::string& heading) {
  return (heading.empty() ? "без названия" : Guillemets(heading)) + " (столбец " +
         ColumnLetters(index) + ")";
}

std::string Where(int row) { return "строка " + std::to_string(row) + ": "; }

}  // namespace

uint64_t NumberOf(std::string_view utf8) {
  const std::string b = Lowered1251(utf8);
  if (b.empty() || b.size() > 9 || b.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoull(b);
}

std::string SeparatorName(char separator) {
  return separator == '\t' ? "табуляция" : Guillemets(std::string(1, separator));
}

std::vector<int> TableColumns::NamedColumns(const std::vector<std::string>& cells) {
  std::vector<int> named(cells.size(), -1);
  for (size_t c = 0; c < cells.size(); ++c) {
    const std::string heading = Lowered1251(cells[c]);
    for (int k = 0; k < kColumnCount; ++k) {
      if (heading == Lowered1251(kColumnNames[k])) named[c] = k;
    }
    for (const char* number : kNumberHeadings) {
      if (heading == Lowered1251(number)) named[c] = 0;
    }
  }
  return named;
}

RowKind TableColumns::Take(int row, const std::vector<std::string>& cells) {
  fault_cells_ = cells.size();
  if (IsBlank(cells)) {
    ++blank_rows_;
    if (first_blank_rows_.size() < kBlankRowsNamed) first_blank_rows_.push_back(row);
    return RowKind::kBlank;
  }
  // The first row; or, under another spreadsheet's header, one that names
  // the columns.
  if (!records_seen_ && !columns_.by_names) {
    const std::vector<int> named = NamedColumns(cells);
    if (std::any_of(named.begin(), named.end(), [](int k) { return k >= 1; })) {
      return TakeNamesHeader(row, cells, named);
    }
    const std::string first = Lowered1251(cells[0]);
    if (positional_header_row_ == 0 && first.find_first_not_of("0123456789") != first.npos) {
      positional_header_row_ = row;
      return cells.size() == columns_.count ? RowKind::kHeader : Refuse(Fault::kCellCount);
    }
  }
  if (cells.size() != columns_.count) return Refuse(Fault::kCellCount);
  records_seen_ = true;
  return RowKind::kRecord;
}

RowKind TableColumns::TakeNamesHeader(int row, const std::vector<std::string>& cells,
                                      const std::vector<int>& named) {
  columns_ = Columns{};
  columns_.count = cells.size();
  columns_.number = -1;
  std::fill(std::begin(columns_.field), std::end(columns_.field), -1);
  columns_.by_names = true;
  names_header_row_ = row;
  for (size_t c = 0; c < cells.size(); ++c) {
    if (named[c] < 0) {
      left_out_.emplace_back(c, cells[c]);
      continue;
    }
    int& slot = named[c] == 0 ? columns_.number : columns_.field[named[c] - 1];
    if (slot >= 0) {
      fault_column_ = cells[c];
      return Refuse(Fault::kRepeatedColumn);
    }
    slot = static_cast<int>(c);
  }
  const bool all_fields = std::none_of(std::begin(columns_.field), std::end(columns_.field),
                                       [](int c) { return c < 0; });
  if (!left_out_.empty() && !all_fields) return Refuse(Fault::kFieldsMissing);
  return RowKind::kHeader;
}

bool TableColumns::IsBlank(const std::vector<std::string>& cells) const {
  if (cells.size() != columns_.count) return std::all_of(cells.begin(), cells.end(), IsBlankCell);
  if (columns_.number >= 0 && !IsBlankCell(cells[columns_.number])) return false;
  return std::all_of(std::begin(columns_.field), std::end(columns_.field),
                     [&](int c) { return c < 0 || IsBlankCell(cells[c]); });
}

RowKind TableColumns::Refuse(Fault fault) {
  fault_ = fault;
  return RowKind::kFault;
}

std::vector<std::string> TableColumns::Notes() const {
  std::vector<std::string> notes;
  if (positional_header_row_ != 0) {
    notes.push_back(Where(positional_header_row_) + "заголовок, не запись");
  }
  if (names_header_row_ != 0) {
    const std::string where = Where(names_header_row_);
    notes.push_back(where + "заголовок, не запись; столбцы по его названиям");
    for (const std::string& field : MissingFields()) {
      notes.push_back(where + "столбца " + field + " нет: это поле записей остаётся пустым");
    }
    const std::vector<std::string> left_out = LeftOutColumns();
    if (!left_out.empty()) {
      notes.push_back(where +
                      (left_out.size() == 1 ? "столбец не из журнала пропущен: "
                                            : "столбцы не из журнала пропущены: ") +
                      Joined(left_out));
    }
  }
  if (blank_rows_ > 0) notes.push_back(BlankRowsNote());
  return notes;
}

std::vector<std::string> TableColumns::MissingFields() const {
  std::vector<std::string> missing;
  for (const Field f : kFields) {
    if (columns_.field[static_cast<int>(f)] < 0) missing.push_back(Guillemets(FieldName(f)));
  }
  return missing;
}

std::vector<std::string> TableColumns::LeftOutColumns() const {
  std::vector<std::string> labels;
  for (const auto& [index, heading] : left_out_) labels.push_back(ColumnLabel(index, heading));
  return labels;
}

std::string TableColumns::BlankRowsNote() const {
  std::vector<std::string> rows;
  for (const int row : first_blank_rows_) rows.push_back(std::to_string(row));
  if (static_cast<size_t>(blank_rows_) > rows.size()) rows.push_back("…");
  return "пустых строк пропущено: " + std::to_string(blank_rows_) +
         (blank_rows_ == 1 ? " (строка " : " (строки ") + Joined(rows) + ")";
}

std::string TableColumns::FaultText(char separator) const {
  switch (fault_) {
    case Fault::kRepeatedColumn:
      return "в заголовке дважды столбец " + Guillemets(fault_column_);
    case Fault::kFieldsMissing:
      return FieldsMissingText();
    case Fault::kCellCount:
      if (columns_.by_names) {
        return "полей " + std::to_string(fault_cells_) + ", а в заголовке столбцов " +
               std::to_string(columns_.count);
      }
      return "полей " + std::to_string(fault_cells_) + ", а нужно " +
             std::to_string(kColumnCount) + " (номер, устройство, признак, фамилия, диагноз; " +
             "разделитель " + SeparatorName(separator) +
             "); другие столбцы — только с первой строкой-заголовком из их названий";
    case Fault::kNone:
      break;
  }
  return "";
}

std::string TableColumns::FieldsMissingText() const {
  const std::vector<std::string> missing = MissingFields(), unknown = LeftOutColumns();
  std::vector<std::string> names(std::begin(kColumnNames), std::end(kColumnNames));
  const bool one = missing.size() == 1;
  return "в заголовке нет " + std::string(one ? "столбца " : "столбцов ") + Joined(missing) +
         ", а " + Joined(unknown) + " — не из названий столбцов журнала (" + Joined(names) +
         "). Переименуйте " + (unknown.size() == 1 ? "его" : "их") + " или добавьте " +
         (one ? "столбец " : "столбцы ") + Joined(missing) +
         ": столбцы не из журнала пропускаются, только когда есть все четыре поля";
}

}  // namespace vardek::tool
