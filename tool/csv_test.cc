#include "tool/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/text_codec.h"

namespace vardek::tool {
namespace {

std::string Field(std::string_view bytes1251, char separator) {
  std::string out(CsvFieldBound(bytes1251.size()), '\0');
  out.resize(static_cast<size_t>(CsvFieldWriter(separator).Write(out.data(), bytes1251) - out.data()));
  return out;
}

TEST(CsvWriteTest, QuotesOnlyWhereAFieldNeedsIt) {
  const struct {
    std::string field;
    char separator;
    std::string written;
  } cases[] = {
      {"plain text", ';', "plain text"},
      {"", ';', ""},
      {"a;b", ';', "\"a;b\""},
      {"a,b", ';', "a,b"},
      {"a,b", ',', "\"a,b\""},
      {"a\tb", '\t', "\"a\tb\""},
      {"5\" screen", ';', "\"5\"\" screen\""},
      {"\"\"", ';', "\"\"\"\"\"\""},
      {"line1\r\nline2", ';', "\"line1\r\nline2\""},
      {"lone\n", ';', "\"lone\n\""},
      {"\xcf\xf0\xe8\xed\xf2\xe5\xf0", ';', "Принтер"},
  };
  for (const auto& c : cases) EXPECT_EQ(Field(c.field, c.separator), c.written) << c.field;
}

// Groups of eight letters or eight ASCII bytes go at once; every byte in
// every position must still come out as the code page's character, and a
// byte that needs quotes after such a group must still quote the field.
TEST(CsvWriteTest, EveryBytePositionAndGroupMatchesTheCodePage) {
  std::string letters, ascii;
  for (int b = 0xC0; b <= 0xFF; ++b) letters += static_cast<char>(b);
  for (int b = 0x20; b < 0x80; ++b) {
    if (b != '"' && b != ';') ascii += static_cast<char>(b);
  }
  const std::string mixed = letters.substr(0, 11) + "ab " + ascii.substr(0, 13) + "\xa8\xb9" +
                            letters.substr(40) + ascii;
  for (const std::string& text : {letters, ascii, mixed}) {
    for (size_t from = 0; from < 9; ++from) {
      const std::string part = text.substr(from);
      EXPECT_EQ(Field(part, ';'), Utf8From1251(part)) << from;
      for (const char special : {';', '"', '\r', '\n'}) {
        const std::string quoted = part + special + part.substr(0, 9);
        std::string want = Utf8From1251(quoted);
        if (special == '"') want.insert(want.find('"'), "\"");
        EXPECT_EQ(Field(quoted, ';'), "\"" + want + "\"") << from << " " << int{special};
      }
    }
  }
}

TEST(CsvDetectTest, SeparatorOfTheFirstRecord) {
  const struct {
    std::string text;
    char separator;
  } cases[] = {
      {"1;a;b;c;d\r\n", ';'},
      {"1,a,b,c,d\r\n", ','},
      {"1\ta\tb\tc\td\n", '\t'},
      {"1;a, b, c;b;c;d\r\n", ';'},        // five fields by ';', more by ','
      {"1,\"a;b;c;d\",b,c,d\n", ','},      // quoted separators do not count
      {"\r\n\n1,a,b,c,d\n", ','},          // leading empty lines skipped
      {"1;2;3\n1,2,3,4,5\n", ';'},         // first record only; then the most frequent
      {"nothing here\n", ';'},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectSeparator(c.text, 5), c.separator) << c.text;
}

struct Row {
  int row;
  std::vector<std::string> fields;
  bool operator==(const Row&) const = default;
};

bool Read(std::string_view text, char separator, std::vector<Row>* rows, CsvError* error) {
  return ReadCsv(
      text, separator,
      [rows](int row, const std::vector<std::string>& fields, size_t) {
        rows->push_back({row, fields});
        return std::string();
      },
      error);
}

// Rows as the spreadsheet numbers them: a cell of several lines is one row,
// an empty line an empty row.
TEST(CsvReadTest, RecordsWithTheirRows) {
  const std::string text =
      "a;b\r\n"
      "\"x;y\";\"say \"\"hi\"\"\"\r\n"
      "\r\n"
      "\"two\r\nlines\";\"lf\nonly\"\n"  // lines 4 and 5 of the file, row 4
      ";\n"
      "last;\"\"";
  std::vector<Row> rows;
  CsvError error;
  ASSERT_TRUE(Read(text, ';', &rows, &error)) << error.message;
  const std::vector<Row> expected = {
      {1, {"a", "b"}},
      {2, {"x;y", "say \"hi\""}},
      {3, {""}},
      {4, {"two\r\nlines", "lf\nonly"}},
      {5, {"", ""}},
      {6, {"last", ""}},
  };
  EXPECT_EQ(rows, expected);
  // RowOf, over the text up to a place, gives the same rows.
  const struct {
    std::string at;
    int row;
  } places[] = {{"a;b", 1}, {"x;y", 2}, {"\r\n\"two", 3}, {"lines", 4}, {";\n", 5}, {"last", 6}};
  for (const auto& p : places) EXPECT_EQ(RowOf(text, text.find(p.at)), p.row) << p.at;
}

TEST(CsvReadTest, FaultsNameTheirRow) {
  const struct {
    std::string text;
    int row;
    std::string message_part;
  } cases[] = {
      {"a;b\n\"open;c\nmore\n", 2, "не закрыта"},
      {"a;b\nc;\"d\"x\n", 2, "после закрывающей кавычки"},
      {"a;b\n\"two\nlines\"x;y\n", 2, "после закрывающей кавычки"},
      {"a;b\nc;d\"e\n", 2, "кавычка внутри поля"},
      {"a;b\r\"open\rmore\r", 2, "не закрыта"},
      {"a;b\r\"x\ry\"z\n", 2, "после закрывающей кавычки"},
      // Line 5 of the file, under a cell of three lines.
      {"a;b\nc;\"1\n2\n3\"\nd\"e\n", 3, "кавычка внутри поля"},
  };
  for (const auto& c : cases) {
    std::vector<Row> rows;
    CsvError error;
    EXPECT_FALSE(Read(c.text, ';', &rows, &error)) << c.text;
    EXPECT_EQ(error.row, c.row) << c.text;
    EXPECT_NE(error.message.find(c.message_part), std::string::npos) << error.message;
  }
}

TEST(CsvReadTest, HandlerRefusalStopsAtTheRowOfTheRecord) {
  CsvError error;
  int calls = 0;
  const bool ok = ReadCsv(
      "a;b\n\"x\ny\";z\nnever;read\n", ';',
      [&](int row, const std::vector<std::string>&, size_t) {
        ++calls;
        return row == 2 ? std::string("refused") : std::string();
      },
      &error);
  EXPECT_FALSE(ok);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(error.row, 2);
  EXPECT_EQ(error.message, "refused");
}

// CR alone ends a line too (spreadsheets of older systems write it); inside
// quotes it stays part of the field, and rows are counted the same.
TEST(CsvReadTest, EveryLineEndGivesTheSameRecordsAndRows) {
  for (const std::string eol : {"\r\n", "\n", "\r"}) {
    const std::string text = "a;\"b" + eol + "c\"" + eol + eol + "d;e" + eol + "f;\"\"";
    std::vector<Row> rows;
    CsvError error;
    ASSERT_TRUE(Read(text, ';', &rows, &error)) << error.message;
    const std::vector<Row> expected = {
        {1, {"a", "b" + eol + "c"}}, {2, {""}}, {3, {"d", "e"}}, {4, {"f", ""}}};
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(RowOf(text, text.find('f')), 4);
    EXPECT_EQ(DetectSeparator("x,1;2" + eol + "y;z", 2), ';');
  }
}

}  // namespace
}  // namespace vardek::tool
