// The spreadsheet files of export and import: RFC 4180 comma-separated values
// with a choice of separator, UTF-8 text (import turns other encodings into
// UTF-8 first: tool/text_codec.h DecodeToUtf8).
//
// Writing quotes a field only when it holds the separator, a quote, CR or LF;
// quotes inside are doubled. Reading accepts CR LF, LF and CR line ends (the
// last from spreadsheets of older systems) and quoted fields with line breaks
// inside. Rows are numbered as the spreadsheet numbers them, not by the
// file's lines: a cell of three lines is one row. A quote inside an unquoted
// field, anything but a separator or a line end after a closing quote, or a
// quote left open is broken quoting and stops the reading with its row.
#ifndef VARDEK_TOOL_CSV_H_
#define VARDEK_TOOL_CSV_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tool/text_codec.h"

namespace vardek::tool {

inline constexpr char kCsvLineEnd[] = "\r\n";
inline constexpr char kDefaultSeparator = ';';
// The separators export writes and import detects, in order of preference.
inline constexpr char kSeparators[] = {';', ',', '\t'};

// Most bytes CsvFieldWriter::Write can write for a field of n Windows-1251 bytes.
constexpr size_t CsvFieldBound(size_t n) { return 3 * n + 2; }

// Writes fields for one separator.
class CsvFieldWriter {
 public:
  explicit CsvFieldWriter(char separator);
  // Writes Windows-1251 `field` as UTF-8 at `out`, quoted when it needs it;
  // returns the end. `out` must have room for CsvFieldBound(field.size()).
  char* Write(char* out, std::string_view field) const;

 private:
  // The UTF-8 form of each byte; kNeedsQuotes marks the length of the bytes
  // that make a field quoted.
  static constexpr uint8_t kNeedsQuotes = 0x80;
  char* WriteQuoted(char* out, std::string_view field) const;
  char separator_;
  Utf8Form forms_[256];
};

// The separator of `text` (UTF-8): the candidate that
// splits its first record into `fields` fields, else the one found most often
// in it outside quotes, else kDefaultSeparator.
char DetectSeparator(std::string_view text, size_t fields);

// One step of reading a table: a record, the end, or a fault of quoting.
enum class CsvStep {
  kRecord,          // the next record was read
  kEnd,             // all of the text was read
  kOpenQuote,       // a quote left open to the end of the text
  kTextAfterQuote,  // something other than a separator or a line end after a closing quote
  kQuoteInField,    // a quote inside a field that does not begin with one
};

// The records of `text`, well-formed UTF-8 without a byte-order mark, one at
// a time, each with its row as a spreadsheet numbers them: one row per
// record, the first 1, an empty line a row of one empty field (a spreadsheet
// shows it as an empty row), a line end that ends the text none.
class CsvTokenizer {
 public:
  CsvTokenizer(std::string_view text, char separator);
  // Reads the next record into *fields (UTF-8, unquoted; the vector's
  // strings are reused). After a fault, calling again is not allowed.
  CsvStep Next(std::vector<std::string>* fields);
  // The row of the record Next read last, or of the one with the fault.
  int row() const { return row_; }
  // How many bytes of the text are read.
  size_t position() const { return pos_; }

 private:
  CsvStep Field(std::string* field);
  CsvStep QuotedField(std::string* field);
  CsvStep PlainField(std::string* field);

  std::string_view text_;
  char separator_;
  size_t pos_ = 0;
  int row_ = 0;
  bool ends_field_[256] = {};  // the separator, the quote, CR and LF
};

// What a fault of quoting is, in Russian (UTF-8), for a message about its row.
std::string CsvFaultText(CsvStep fault);

// One failure of reading: the row it is in (1-based, CsvTokenizer::row) and
// what is wrong, in Russian (UTF-8).
struct CsvError {
  int row = 0;
  std::string message;
};

// Called for each record with its row, its fields (UTF-8, unquoted) and how
// many bytes of the text are read with it (for progress). A non-empty return
// stops the reading with that message.
using CsvRowHandler =
    std::function<std::string(int row, const std::vector<std::string>& fields, size_t read)>;

// Reads all of `text` (as CsvTokenizer) into `row`. Returns false with
// `*error` at the first fault of quoting or refusal of `row`.
bool ReadCsv(std::string_view text, char separator, const CsvRowHandler& row, CsvError* error);

// The row of text[pos] (1-based, as CsvTokenizer counts them) of a table
// read up to there: one more than the line ends before it outside quotes.
int RowOf(std::string_view text, size_t pos);

}  // namespace vardek::tool

#endif  // VARDEK_TOOL_CSV_H_
