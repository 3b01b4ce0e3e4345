#include "tool/workbook.h"

namespace vardek::tool {
namespace {

constexpr std::string_view kZip("PK\x03\x04", 4);
constexpr std::string_view kCompoundFile("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
// An OpenDocument archive begins with its mimetype entry, stored: the type
// lies in the first bytes.
constexpr std::string_view kOdsMimeType("application/vnd.oasis.opendocument.spreadsheet");
constexpr size_t kMimeTypeWithin = 128;
// Entry names lie in the archive plain, in each entry's header and again in
// the directory at its end.
constexpr std::string_view kXlsxWorkbook("xl/workbook.");
// Stream names of a compound file are UTF-16 LE, ended by a zero character.
constexpr std::string_view kXlsStreams[] = {
    std::string_view("W\0o\0r\0k\0b\0o\0o\0k\0\0\0", 18),  // Excel 97 and later
    std::string_view("B\0o\0o\0k\0\0\0", 10),              // Excel 5
};

// How to save the table as CSV, with the menu names of the guide
// (docs/guide.md, "Как открыть таблицу, чтобы все столбцы были текстом").
constexpr char kSaveAsCsv[] =
    "Откройте её и сохраните лист с таблицей как CSV, потом импортируйте файл .csv:\n"
    "  LibreOffice Calc: «Файл → Сохранить как…», «Тип файла» — «Текст CSV (.csv)»,\n"
    "    «Сохранить», «Использовать формат Текст CSV»;\n"
    "  Excel: «Файл → Сохранить как», тип файла «CSV UTF-8 (разделители — запятые)»\n"
    "    или «CSV (разделители — запятые)».\n"
    "В файл CSV попадает только открытый лист.";

const char* KindText(WorkbookKind kind) {
  switch (kind) {
    case WorkbookKind::kXlsx:
      return "книга Excel (.xlsx)";
    case WorkbookKind::kOds:
      return "книга LibreOffice Calc (.ods)";
    case WorkbookKind::kXls:
      return "книга Excel 97–2003 (.xls)";
    case WorkbookKind::kArchive:
      return "архив ZIP или документ Office, не текст";
    case WorkbookKind::kNone:
      break;
  }
  return "";
}

}  // namespace

WorkbookKind DetectWorkbook(std::string_view bytes) {
  if (bytes.starts_with(kZip)) {
    if (bytes.substr(0, kMimeTypeWithin).find(kOdsMimeType) != bytes.npos) return WorkbookKind::kOds;
    if (bytes.find(kXlsxWorkbook) != bytes.npos) return WorkbookKind::kXlsx;
    return WorkbookKind::kArchive;
  }
  if (bytes.starts_with(kCompoundFile)) {
    for (const std::string_view stream : kXlsStreams) {
      if (bytes.find(stream) != bytes.npos) return WorkbookKind::kXls;
    }
    return WorkbookKind::kArchive;
  }
  return WorkbookKind::kNone;
}

std::string WorkbookAdvice(WorkbookKind kind, const std::string& path) {
  return path + " — " + KindText(kind) + ", а импорт читает таблицу в виде текста CSV.\n" +
         kSaveAsCsv;
}

}  // namespace vardek::tool
