/*
 * Turns the changes of an import into two texts at once: a full list written to a file in large
 * pieces, and a short beginning kept in memory for the console. AddEdit formats an edited record,
 * counts its changed fields and kinds of change, and passes the lines to Add, which feeds both
 * texts. The first file failure is kept in a shared status that stops further writing but not the
 * counting or the console text. Finish comes last: it appends the summary, closes the file and
 * words the outcome.
 */
#include "tool/change_report.h"

#include <algorithm>
#include <string>

#include "core/user_text.h"
#include "tool/failure_text.h"
#include "tool/text_codec.h"

namespace vardek::tool {
namespace {

// What goes to the file at once, so that a long list takes little memory.
constexpr size_t kWriteBytes = size_t{1} << 20;
// The file's text is UTF-8 with a byte-order mark (kUtf8Bom) and CR LF line
// ends, as a Windows editor reads it.

std::string Quoted(std::string_view bytes1251) { return QuotedText(bytes1251, Utf8From1251); }

int LinesIn(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  // At the last line without "\n", find gives npos, which min cuts to the size; `at` then passes
  // the end and the loop stops. "a\nb" becomes "a\r\nb", with no line end added.
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    out.append(text, at, end - at);
    if (end < text.size()) out += "\r\n";
    at = end + 1;
  }
  return out;
}

}  // namespace

ChangeReport::ChangeReport(Env& env, const std::string& table_path, std::string title)
    : env_(env), path_(ChangeListPath(table_path)), title_(std::move(title)) {}

ChangeReport::~ChangeReport() {
  // A list begun and not finished (the import stopped) would tell less than
  // it seems to: not left behind.
  if (!file_) return;
  file_->Close();
  env_.Delete(path_);
}

void ChangeReport::Write(const std::string& text) {
  pending_ += text;
  if (pending_.size() >= kWriteBytes) Flush();
}

// The file is opened at the first flush only, so an import without changes creates none.
void ChangeReport::Flush() {
  if (failure_.ok() && !file_) {
    failure_ = env_.Open(path_, OpenMode::kReadWriteCreate, &file_);
    if (failure_.ok()) failure_ = file_->Truncate();
    if (failure_.ok()) failure_ = WriteAll(*file_, kUtf8Bom);
  }
  if (failure_.ok()) failure_ = WriteAll(*file_, WithCrLf(pending_));
  // Cleared after a failure too, or the text of a long import would pile up in memory.
  pending_.clear();
}

void ChangeReport::Add(const std::string& lines) {
  if (changes_++ == 0) Write(title_ + "\n");
  Write(lines);
  // Once one change does not fit, none is shown after it, so the screen holds the first shown_
  // changes without gaps. With 18 lines shown, a change of 3 is left out, and so is a later one of
  // 1.
  const int n = LinesIn(lines);
  // The first change is shown whatever its length.
  if (!screen_full_ && (shown_ == 0 || screen_lines_ + n <= kScreenLines)) {
    screen_ += lines;
    screen_lines_ += n;
    ++shown_;
  } else {
    screen_full_ = true;
  }
}

void ChangeReport::AddEdit(const std::string& heading, const RepairRecord& old,
                           const RepairRecord& now, const std::string& notes) {
  std::string lines = heading + "\n";
  for (const Field f : kFields) {
    const std::string_view before = FieldTextView(old, f), after = FieldTextView(now, f);
    // KindOfCellChange expects texts that differ, so equal fields must be skipped before it.
    if (before == after) continue;
    const std::string change = Quoted(before) + " → " + Quoted(after);
    lines += std::string("  ") + FieldName(f) + ": " + change + "\n";
    ++by_field_[static_cast<int>(f)];
    Kind& kind = kinds_[static_cast<int>(KindOfCellChange(before, after))];
    if (kind.cells++ == 0) kind.example = change;
  }
  Add(lines + notes);
}

std::string ChangeReport::Summary() const {
  std::string fields;
  for (const Field f : kFields) {
    const int64_t n = by_field_[static_cast<int>(f)];
    if (n > 0)
      fields +=
          (fields.empty() ? "" : ", ") + std::string(FieldName(f)) + " — " + std::to_string(n);
  }
  if (fields.empty()) return "";
  std::string out = "Изменено записей по полям: " + fields + ".\nЧто стало с ячейками:\n";
  bool converted = false;
  for (int k = 0; k < kCellChangeKinds; ++k) {
    const Kind& kind = kinds_[k];
    if (kind.cells == 0) continue;
    const auto which = static_cast<CellChange>(k);
    converted = converted || IsSpreadsheetConversion(which);
    out += std::string("  ") + CellChangeName(which) + " — " + std::to_string(kind.cells) +
           ", например " + kind.example + "\n";
  }
  if (converted) {
    out +=
        "Так меняет ячейки программа электронных таблиц, открывшая таблицу двойным щелчком. "
        "Чтобы ячейки остались как есть, откройте таблицу через импорт текста, задав всем "
        "столбцам тип «Текст».\n";
  }
  return out;
}

std::string ChangeReport::Finish() {
  if (changes_ == 0) return "";
  const std::string summary = Summary();
  if (!summary.empty()) Write("\nИтог:\n" + summary);
  Flush();
  if (file_) {
    const Status closed = file_->Close();
    // An earlier failure is the cause to report; the result of closing counts only without one.
    if (failure_.ok()) failure_ = closed;
    // An empty file_ tells the destructor that the list is finished and must stay.
    file_.reset();
  }
  const std::string where = failure_.ok()
                                ? "весь список — в файле " + path_
                                : "весь список в файл не записан: " + FailureText(failure_);
  const std::string head = shown_ == changes_
                               ? "Изменения (" + where + "):\n"
                               : "Первые изменения, " + std::to_string(shown_) + " из " +
                                     std::to_string(changes_) + " (" + where + "):\n";
  return head + screen_;
}

}  // namespace vardek::tool
