// A spreadsheet's own file given where import wants a table in CSV: told by
// its first bytes, so that the user learns how to save the table as CSV
// instead of reading of broken quotes or a wrong number of fields, which is
// what its bytes read as text would give.
#ifndef VARDEK_TOOL_WORKBOOK_H_
#define VARDEK_TOOL_WORKBOOK_H_

#include <string>
#include <string_view>

namespace vardek::tool {

// What a file is, by its bytes.
enum class WorkbookKind {
  kNone,     // not a workbook: read it as text
  kXlsx,     // a zip archive (PK 03 04) holding xl/workbook…: Excel 2007 and later
  kOds,      // a zip archive whose mimetype is an OpenDocument spreadsheet
  kXls,      // an OLE2 compound file (D0 CF 11 E0 A1 B1 1A E1) with a Workbook
             // or Book stream: Excel 97-2003, Excel 5
  kArchive,  // another zip archive or compound file (a document, a packed table)
};

WorkbookKind DetectWorkbook(std::string_view bytes);

// What the file is and how to save its table as CSV in LibreOffice Calc and
// in Excel, in Russian (UTF-8), several lines without the last line end;
// `path` the file as the user named it. Only for a kind other than kNone.
std::string WorkbookAdvice(WorkbookKind kind, const std::string& path);

}  // namespace vardek::tool

#endif  // VARDEK_TOOL_WORKBOOK_H_
