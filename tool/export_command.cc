// vardek-tool export: the journal as a spreadsheet.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tool/commands.h"
#include "tool/csv.h"
#include "tool/failure_text.h"
#include "tool/journal_file.h"
#include "tool/tool.h"

namespace vardek::tool {
namespace {

// Records read per block, and bytes gathered before each write.
constexpr size_t kRecordsPerBlock = 64;
constexpr size_t kOutBlock = size_t{1} << 20;
// Most bytes one row can take: the number, the fields, separators, line end.
constexpr size_t kMaxRow = 16 + CsvFieldBound(kRecordSize) + kColumnCount + sizeof kCsvLineEnd - 1;

bool SeparatorFromName(const std::string& name, char* separator) {
  if (name == ";" || name == ",") {
    *separator = name[0];
    return true;
  }
  if (name == "tab" || name == "\t") {
    *separator = '\t';
    return true;
  }
  return false;
}

char* WriteRow(char* p, uint64_t number, const RepairRecord& r, const CsvFieldWriter& fields,
               char separator) {
  p = std::to_chars(p, p + 20, number).ptr;
  for (const Field f : kFields) {
    *p++ = separator;
    p = fields.Write(p, FieldTextView(r, f));
  }
  p = std::copy_n(kCsvLineEnd, sizeof kCsvLineEnd - 1, p);
  return p;
}

// A write failure names the table.
Status WriteTable(File& file, const char* p, size_t n, const std::string& path) {
  return WriteAll(file, p, n).NamingFile(path);
}

Status Export(Context& ctx, JournalReader& journal, File& out, const std::string& out_path,
              char separator) {
  std::string buffer(kOutBlock + kMaxRow, '\0');
  char* const begin = buffer.data();
  char* p = begin;
  p = std::copy_n(kUtf8Bom, sizeof kUtf8Bom - 1, p);
  for (int k = 0; k < kColumnCount; ++k) {
    if (k > 0) *p++ = separator;
    p = std::copy_n(kColumnNames[k], std::strlen(kColumnNames[k]), p);
  }
  p = std::copy_n(kCsvLineEnd, sizeof kCsvLineEnd - 1, p);

  const CsvFieldWriter fields(separator);
  ProgressLine progress(ctx.console, "Выгрузка", journal.RecordCount());
  std::vector<RepairRecord> block;
  uint64_t number = 0;
  for (;;) {
    Status s = journal.Next(kRecordsPerBlock, &block);
    if (!s.ok()) return s;
    if (block.empty()) break;
    for (const RepairRecord& r : block) {
      p = WriteRow(p, ++number, r, fields, separator);
      if (static_cast<size_t>(p - begin) >= kOutBlock) {
        s = WriteTable(out, begin, static_cast<size_t>(p - begin), out_path);
        if (!s.ok()) return s;
        p = begin;
      }
    }
    progress.Update(number);
  }
  return WriteTable(out, begin, static_cast<size_t>(p - begin), out_path);
}

}  // namespace

int RunExport(Context& ctx, const Invocation& inv) {
  char separator = kDefaultSeparator;
  if (inv.Has("--separator") && !SeparatorFromName(inv.options.at("--separator"), &separator)) {
    return Fail(ctx, "разделитель может быть «;», «,» или tab, а не «" +
                         inv.options.at("--separator") + "»");
  }
  const std::string& journal_path = inv.operands[0];
  const std::string& out_path = inv.operands[1];
  JournalReader journal;
  Status s = journal.Open(ctx.env, journal_path);
  if (!s.ok()) return Fail(ctx, "журнал не прочитан: " + FailureText(s));
  // The journal stays open meanwhile, shared with nobody: a table named like
  // the journal itself cannot be opened and so never overwrites it.
  std::unique_ptr<File> out;
  s = ctx.env.Open(out_path, OpenMode::kReadWriteCreate, &out);
  if (s.ok()) s = out->Truncate();
  if (!s.ok()) return Fail(ctx, "таблица не записана: " + FailureText(s));
  s = Export(ctx, journal, *out, out_path, separator);
  const Status closed = out->Close();
  if (s.ok()) s = closed;
  journal.Close();
  if (!s.ok()) {
    out.reset();
    const Status deleted = DeletePlainFile(ctx.env, out_path);
    return Fail(ctx, FailureText(s) + "\nНеполная таблица " + out_path +
                         (deleted.ok() ? " удалена." : " не удалена: " + FailureText(deleted)));
  }
  if (journal.TrailingBytes() > 0) {
    Warn(ctx, "после записи " + std::to_string(journal.RecordCount()) +
                  ", последней целой, в журнале ещё " + std::to_string(journal.TrailingBytes()) +
                  " байт неполной записи; они не выгружены (см. vardek-tool check)");
  }
  ctx.console.Out("Выгружено записей: " + std::to_string(journal.RecordCount()) + " в " + out_path +
                  "\n");
  return kExitOk;
}

}  // namespace vardek::tool
