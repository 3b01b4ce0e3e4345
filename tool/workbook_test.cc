#include "tool/workbook.h"

#include <gtest/gtest.h>

#include <string>

namespace vardek::tool {
namespace {

// The first bytes of each kind as LibreOffice and Excel write them (the
// real files are made by LibreOffice in spreadsheet_round_trip_test.sh).
TEST(WorkbookTest, KindByTheFirstBytes) {
  const std::string zip("PK\x03\x04\x14\x00\x00\x08", 8);
  const std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  const std::string padding(600, '\0');
  const struct {
    std::string bytes;
    WorkbookKind kind;
  } cases[] = {
      {zip + "mimetypeapplication/vnd.oasis.opendocument.spreadsheetPK", WorkbookKind::kOds},
      {zip + "_rels/.rels" + padding + "PK\x03\x04xl/workbook.xml", WorkbookKind::kXlsx},
      {zip + "[Content_Types].xml" + padding + "xl/workbook.bin", WorkbookKind::kXlsx},
      {zip + "mimetypeapplication/vnd.oasis.opendocument.text", WorkbookKind::kArchive},
      {zip + "word/document.xml", WorkbookKind::kArchive},
      {ole + padding + std::string("W\0o\0r\0k\0b\0o\0o\0k\0\0\0", 18), WorkbookKind::kXls},
      {ole + padding + std::string("B\0o\0o\0k\0\0\0", 10), WorkbookKind::kXls},
      {ole + padding + std::string("W\0o\0r\0d\0D\0o\0c\0\0\0", 16), WorkbookKind::kArchive},
      // Tables: text, also one that starts with the letters of a signature.
      {"Номер;Устройство;Признак;Фамилия;Диагноз\r\n", WorkbookKind::kNone},
      {"PK;xl/workbook.xml;b;c;d\r\n", WorkbookKind::kNone},
      {std::string("\xFF\xFE\x31\x00;\x00", 6), WorkbookKind::kNone},
      {"", WorkbookKind::kNone},
      {zip.substr(0, 3), WorkbookKind::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectWorkbook(c.bytes), c.kind) << c.bytes.substr(8, 40);
}

}  // namespace
}  // namespace vardek::tool
