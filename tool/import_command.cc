// vardek-tool import: a spreadsheet's table brought into the journal, either
// as an edit of the version of the journal it was exported from (edited
// cells, deleted rows, new rows, applied through the three-way merge) or as
// new records; written by the exit save either way.
#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/exit_save.h"
#include "core/history.h"
#include "core/merge.h"
#include "core/merge_base.h"
#include "core/merge_guard.h"
#include "core/record_store.h"
#include "core/user_text.h"
#include "tool/commands.h"
#include "tool/csv.h"
#include "tool/failure_text.h"
#include "tool/journal_file.h"
#include "tool/table_columns.h"
#include "tool/text_codec.h"
#include "tool/tool.h"
#include "tool/workbook.h"

namespace vardek::tool {
namespace {

constexpr size_t kRecordsPerBlock = 1024;
// The last line of a failure that stops the import before anything is written.
constexpr char kNothingImported[] = "Ничего не импортировано, журнал не изменён.";

// Diagnosis lines are stored with CR LF; a spreadsheet may end them with LF
// (or CR) alone.
std::string DiagnosisLines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      ++i;
    } else if (c == '\r' || c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// A text for the list of changes, one line.
std::string Quoted(std::string_view bytes1251) { return QuotedText(bytes1251, Utf8From1251); }

// One row of the table, as a record.
struct TableRow {
  int line = 0;         // its row, as the spreadsheet numbers them (tool/csv.h)
  uint64_t number = 0;  // of its number column; 0 when none, or not a number
  RepairRecord record;  // its texts by the storing rule
  // Where control characters became blanks: the texts as the row has them,
  // so that a row left as exported still is its record of the journal.
  // Null for most rows.
  std::shared_ptr<const RepairRecord> as_typed;
  // Whether the row is record r, as stored or as typed.
  bool Is(const RepairRecord& r) const { return record == r || (as_typed && *as_typed == r); }
  // What storing changed: cut texts, replaced characters; one line each.
  std::vector<std::string> notes;
};

// The table read: its rows and what was changed on the way.
struct Table {
  std::string encoding_line;
  char separator = kDefaultSeparator;
  TableColumns columns;
  std::vector<TableRow> rows;
  std::vector<std::string> notes;  // about the header and the rows skipped
};

// Field f's text of a row as the journal stores it, with notes of what that
// changed; `typed` the text before control characters became blanks.
std::string FieldOfRow(Field f, const std::string& cell, TableRow* row, std::string* typed) {
  const std::string where = std::string("столбец «") + FieldName(f) + "»: ";
  std::vector<std::string> unmappable;
  std::string bytes = To1251FromUtf8(cell, &unmappable);
  if (f == Field::kDiagnosis) bytes = DiagnosisLines(bytes);
  if (!unmappable.empty()) {
    std::string list;
    for (const std::string& ch : unmappable) list += (list.empty() ? "" : " ") + ch;
    row->notes.push_back(where + "нет в Windows-1251, заменено на «?»: " + list);
  }
  *typed = bytes;
  std::string seen;  // control characters found, once each
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (!IsStrayControl(*typed, i, f)) continue;
    if (seen.find(bytes[i]) == std::string::npos) seen += bytes[i];
    bytes[i] = ' ';
  }
  if (!seen.empty()) {
    row->notes.push_back(where + "управляющие символы " + ByteCodes(seen) + " заменены пробелами");
  }
  const size_t width = LayoutOf(f).width;
  if (bytes.size() > width) {
    row->notes.push_back(where + "длиннее поля (" + Counted(width, "знак", "знака", "знаков") +
                         "), отрезано " + Quoted(std::string_view(bytes).substr(width)));
  }
  return bytes;
}

std::string TakeRow(int line, const std::vector<std::string>& cells, Table* table) {
  switch (table->columns.Take(line, cells)) {
    case RowKind::kFault:
      return table->columns.FaultText(table->separator);
    case RowKind::kHeader:
    case RowKind::kBlank:
      return "";
    case RowKind::kRecord:
      break;
  }
  const Columns& columns = table->columns.columns();
  TableRow row;
  row.line = line;
  if (columns.number >= 0) row.number = NumberOf(cells[columns.number]);
  RepairRecord as_typed;
  bool differs = false;
  for (const Field f : kFields) {
    const int column = columns.field[static_cast<int>(f)];
    std::string typed;
    const std::string text = column < 0 ? "" : FieldOfRow(f, cells[column], &row, &typed);
    StoreFieldText(row.record, f, text);
    StoreFieldText(as_typed, f, column < 0 ? "" : typed);
    differs = differs || text != typed;
  }
  try {
    if (differs) row.as_typed = std::make_shared<const RepairRecord>(as_typed);
    table->rows.push_back(std::move(row));
  } catch (const std::bad_alloc&) {
    return "недостаточно памяти";
  }
  return "";
}

// Reads and converts the whole table, in the encoding `forced` when given;
// false after its message.
bool ReadTable(Context& ctx, const std::string& path, const TextEncoding* forced, Table* table) {
  std::string text;
  Status s = ReadWholeFile(ctx.env, path, &text);
  if (!s.ok()) {
    Fail(ctx, "таблица не прочитана: " + FailureText(s));
    return false;
  }
  if (const WorkbookKind kind = DetectWorkbook(text); kind != WorkbookKind::kNone) {
    Fail(ctx, WorkbookAdvice(kind, path) + "\n" + kNothingImported);
    return false;
  }
  TextEncoding encoding;
  bool bom = false;
  std::string how;
  if (forced != nullptr) {
    encoding = *forced;
    how = "задана --encoding";
  } else {
    encoding = DetectEncoding(text, &bom);
    how = bom                               ? "по метке в начале файла"
          : encoding == TextEncoding::kUtf8 ? "без метки"
                                            : "текст не в UTF-8";
  }
  if (!DecodeToUtf8(&text, encoding)) {
    Fail(ctx, path + ", строка " + std::to_string(RowOf(text, text.size())) +
                  ": байты, которые не являются текстом " + EncodingName(encoding) +
                  " (другую кодировку задаёт --encoding)\n" + kNothingImported);
    return false;
  }
  table->separator = DetectSeparator(text, kColumnCount);
  table->encoding_line = "Таблица " + path + ": кодировка " + EncodingName(encoding) + " (" + how +
                         "), разделитель " + SeparatorName(table->separator) + ".\n";
  CsvError error;
  bool read;
  {
    const auto rows = static_cast<uint64_t>(RowOf(text, text.size()));
    ProgressLine progress(ctx.console, "Импорт", rows);
    read = ReadCsv(
        text, table->separator,
        [&](int line, const std::vector<std::string>& cells) {
          if ((line & 0xFFF) == 0) progress.Update(static_cast<uint64_t>(line));
          return TakeRow(line, cells, table);
        },
        &error);
  }
  if (!read) {
    Fail(ctx, path + ", строка " + std::to_string(error.row) + ": " + error.message + "\n" +
                  kNothingImported);
  }
  table->notes = table->columns.Notes();
  return read;
}

// How the table's rows came to the records of the version it is an edit of.
struct Edit {
  // For each row, the record of the base it is unchanged (base index, 0-based),
  // or -1: a new text (paired with `old` when it replaces one) or a new record.
  std::vector<int64_t> same;
  std::vector<int64_t> old;
  // Rows whose new text the journal already holds beyond the base's copies
  // (the same change made in the program, or this table imported before):
  // not added again.
  std::vector<bool> held;
  std::vector<bool> removed;  // records of the base no row is, nor replaces
  int64_t edited = 0, deleted = 0, added = 0;
};

// Records of a store by hash, for finding equal ones; `taken` marks those
// already found.
class RecordIndex {
 public:
  explicit RecordIndex(const RecordStore& store) : store_(store) {
    const auto n = static_cast<size_t>(store.RecordCount());
    keys_.reserve(n);
    for (size_t k = 0; k < n; ++k) keys_.push_back({RecordHash(Record(k)), k});
    std::sort(keys_.begin(), keys_.end());
    taken_.assign(n, false);
  }
  const RepairRecord& Record(size_t k) const { return store_.Record(static_cast<int32_t>(k + 1)); }
  bool Taken(size_t k) const { return taken_[k]; }
  void Take(size_t k) { taken_[k] = true; }
  // A record equal to r not yet taken, or -1.
  int64_t Find(const RepairRecord& r) const {
    const uint64_t h = RecordHash(r);
    for (auto it = std::lower_bound(keys_.begin(), keys_.end(), std::make_pair(h, size_t{0}));
         it != keys_.end() && it->first == h; ++it) {
      if (!taken_[it->second] && Record(it->second) == r) return static_cast<int64_t>(it->second);
    }
    return -1;
  }

 private:
  const RecordStore& store_;
  std::vector<std::pair<uint64_t, size_t>> keys_;
  std::vector<bool> taken_;
};

// Pairs rows with the base's records: first a row and the record its number
// names, when it is that record; then rows and records equal by content; then
// a row whose number names a record left unpaired replaces that record; the
// rest are new records, and records left are deleted. A new text that the
// journal `theirs` holds more often than the base does is held already.
Edit PairRows(const Table& table, const RecordStore& base, const RecordStore& theirs) {
  const size_t n = table.rows.size();
  const auto records = static_cast<size_t>(base.RecordCount());
  Edit e;
  e.same.assign(n, -1);
  e.old.assign(n, -1);
  e.held.assign(n, false);
  RecordIndex index(base);
  for (size_t k = 0; k < n; ++k) {
    const uint64_t number = table.rows[k].number;
    if (number >= 1 && number <= records && !index.Taken(number - 1) &&
        table.rows[k].Is(index.Record(number - 1))) {
      e.same[k] = static_cast<int64_t>(number - 1);
      index.Take(number - 1);
    }
  }
  for (size_t k = 0; k < n; ++k) {
    if (e.same[k] >= 0) continue;
    const TableRow& row = table.rows[k];
    int64_t b = index.Find(row.record);
    if (b < 0 && row.as_typed) b = index.Find(*row.as_typed);
    if (b >= 0) {
      e.same[k] = b;
      index.Take(static_cast<size_t>(b));
    }
  }
  // The journal's records beyond the base's: each base record takes one of
  // its equals there first.
  RecordIndex held(theirs);
  for (size_t b = 0; b < records; ++b) {
    const int64_t t = held.Find(index.Record(b));
    if (t >= 0) held.Take(static_cast<size_t>(t));
  }
  for (size_t k = 0; k < n; ++k) {
    if (e.same[k] >= 0) continue;
    const uint64_t number = table.rows[k].number;
    if (number >= 1 && number <= records && !index.Taken(number - 1)) {
      e.old[k] = static_cast<int64_t>(number - 1);
      index.Take(number - 1);
    }
    const int64_t t = held.Find(table.rows[k].record);
    if (t >= 0) {
      held.Take(static_cast<size_t>(t));
      e.held[k] = true;
    } else {
      ++(e.old[k] >= 0 ? e.edited : e.added);
    }
  }
  e.removed.resize(records);
  for (size_t b = 0; b < records; ++b) {
    e.removed[b] = !index.Taken(b);
    e.deleted += e.removed[b];
  }
  return e;
}

std::string RecordFields(const RepairRecord& r) { return RecordFieldsText(r, Utf8From1251); }

// What storing changed in a row's texts, under its line in the list.
std::string RowNotes(const TableRow& row) {
  std::string out;
  for (const std::string& note : row.notes) out += "  " + note + "\n";
  return out;
}

// A row that is a new record; `held` when the journal holds it already.
std::string NewRecordLine(const TableRow& row, const std::string& held = "") {
  return "строка " + std::to_string(row.line) + " таблицы — новая запись" + held + ": " +
         RecordFields(row.record) + "\n" + RowNotes(row);
}

// The list of changes, record by record: every field a row changes (old →
// new), the records deleted, the new ones.
std::string ChangeList(const Table& table, const RecordStore& base, const Edit& e) {
  std::string out;
  for (size_t k = 0; k < table.rows.size(); ++k) {
    const TableRow& row = table.rows[k];
    if (e.same[k] >= 0) continue;
    const std::string held = e.held[k] ? " — так уже в журнале, не добавляется" : "";
    if (e.old[k] < 0) {
      out += NewRecordLine(row, held);
      continue;
    }
    const RepairRecord& old = base.Record(static_cast<int32_t>(e.old[k] + 1));
    out += "запись " + std::to_string(e.old[k] + 1) + " (строка " + std::to_string(row.line) +
           " таблицы)" + held + ":\n";
    for (const Field f : kFields) {
      const std::string_view before = FieldTextView(old, f), after = FieldTextView(row.record, f);
      if (before != after) {
        out +=
            std::string("  ") + FieldName(f) + ": " + Quoted(before) + " → " + Quoted(after) + "\n";
      }
    }
    out += RowNotes(row);
  }
  for (size_t b = 0; b < e.removed.size(); ++b) {
    if (!e.removed[b]) continue;
    out += "запись " + std::to_string(b + 1) + " удалена (её строки нет в таблице): " +
           RecordFields(base.Record(static_cast<int32_t>(b + 1))) + "\n";
  }
  return out;
}

std::string Notes(const Table& table) {
  std::string out;
  for (const std::string& note : table.notes) out += note + "\n";
  return out;
}

constexpr char kDryRunNote[] = "Пробный прогон (--dry-run): журнал не изменён.\n";

// The rows added to the journal as new records.
int AddRows(Context& ctx, const Invocation& inv, const Table& table, const std::string& why) {
  const std::string& journal_path = inv.operands[1];
  RecordStore store;
  Status s = LoadJournal(ctx.env, journal_path, true, &store);
  if (!s.ok()) return Fail(ctx, "журнал не прочитан: " + FailureText(s));
  const bool created = !store.LoadedStamp().existed;
  std::string list;
  for (const TableRow& row : table.rows) list += NewRecordLine(row);
  std::string head = table.encoding_line + Notes(table) + list;
  if (table.rows.empty() && !created) {
    ctx.console.Out(head + "В таблице нет записей; журнал не изменён.\n");
    return kExitOk;
  }
  const std::string added = "новых записей: " + std::to_string(table.rows.size());
  if (inv.Has("--dry-run")) {
    ctx.console.Out(head + "Строки таблицы были бы добавлены новыми записями (" + why + "); " +
                    added + ".\n" + kDryRunNote);
    return kExitOk;
  }
  for (const TableRow& row : table.rows) {
    s = store.AppendRecord();
    if (!s.ok()) return Fail(ctx, FailureText(s) + "\n" + kNothingImported);
    const RepairRecord& r = row.record;
    store.UpdateRecord(store.CurrentIndex(), FieldTextView(r, Field::kDevice),
                       FieldTextView(r, Field::kSymptom), FieldTextView(r, Field::kTechnician),
                       FieldTextView(r, Field::kDiagnosis));
  }
  ConsoleSaveUi ui;
  {
    ProgressLine saving(ctx.console, "Запись журнала", static_cast<uint64_t>(store.RecordCount()));
    saving.Busy();
    s = SaveRecords(ctx.env, store, ui, {}, SaveKind::kImport);
  }
  if (!s.ok()) {
    return Fail(ctx, "журнал не записан: " + FailureText(s) + "\nЖурнал " + journal_path +
                         " остался прежним, ничего не импортировано.");
  }
  if (ui.rescued()) {
    return Fail(ctx, "журнал не записан: " + FailureText(ui.why()) + "\nЖурнал " + journal_path +
                         " остался прежним. Все его записи вместе с новыми сохранены в файл " +
                         ui.rescue_path());
  }
  ctx.console.Out(head + ui.notes() + "Строки таблицы добавлены новыми записями (" + why + "); " +
                  added + "; в журнале " + journal_path + (created ? " (создан)" : "") +
                  " теперь записей: " + std::to_string(store.RecordCount()) + ".\n");
  return kExitOk;
}

// The table applied as an edit of the version `base_path`: merged three ways
// with the journal as it is now, so that what was changed there since the
// export stays.
int ApplyEdit(Context& ctx, const Invocation& inv, const Table& table, const std::string& base_path,
              const std::string& why) {
  const std::string journal = AbsolutePath(ctx.env, inv.operands[1]);
  RecordStore base;
  Status s = base.LoadFile(ctx.env, base_path);
  if (!s.ok()) return Fail(ctx, "исходная версия не прочитана: " + FailureText(s));
  RecordStore mine;
  Edit e;
  try {
    {
      // The journal as it is now, only for what it holds already: let go
      // before the merge reads it again.
      RecordStore theirs;
      s = theirs.LoadFile(ctx.env, journal);
      if (!s.ok()) return Fail(ctx, "журнал не прочитан: " + FailureText(s));
      e = PairRows(table, base, theirs);
    }
    // What the journal holds already is left out of mine, so that the merge
    // does not add it once more.
    std::vector<RepairRecord> records;
    records.reserve(table.rows.size());
    for (size_t k = 0; k < table.rows.size(); ++k) {
      if (e.same[k] >= 0) {
        records.push_back(base.Record(static_cast<int32_t>(e.same[k] + 1)));
      } else if (!e.held[k]) {
        records.push_back(table.rows[k].record);
      }
    }
    mine.Assign(records);
  } catch (const std::bad_alloc&) {
    return Fail(ctx, "не импортировано: недостаточно памяти\nЖурнал не изменён.");
  }
  MergeResult merged;
  s = MergeIntoJournal(ctx, base_path, mine, journal, &merged);
  if (!s.ok()) return Fail(ctx, "не импортировано: " + FailureText(s) + "\nЖурнал не изменён.");
  const MergeCounts& counts = merged.counts;

  const std::string head = table.encoding_line + Notes(table) + ChangeList(table, base, e);
  const std::string what = "изменено записей: " + std::to_string(e.edited) +
                           ", удалено: " + std::to_string(e.deleted) +
                           ", новых: " + std::to_string(e.added);
  const bool since = base_path != journal;
  const std::string edit = (since ? "Таблица — правка версии журнала " + base_path
                                  : "Таблица — правка журнала " + journal + " в нынешнем виде") +
                           " (" + why + "); ";
  const std::string kept =
      since ? "Изменения, сделанные в журнале после выгрузки, сохраняются; объединение:\n" +
                  MergeCountsText(counts, "\n", Utf8From1251) + "\n"
            : "";
  // What the table deletes, not the texts its edits replace, is what may be
  // lost: of those, what the merge removes from the journal as it is now.
  const int64_t deleted = std::min(e.deleted, counts.removed);
  const int64_t records = mine.RecordCount() - counts.added + counts.removed;
  const std::string removal =
      IsMassRemoval(deleted, records)
          ? MassRemovalText("При импорте таблицы " + inv.operands[0], journal, deleted, records) +
                ". Так бывает, когда таблица сохранена после отбора строк."
          : "";
  if (inv.Has("--dry-run")) {
    const std::string stop = removal.empty() || inv.Has(kAllowRemoval)
                                 ? ""
                                 : removal + " Без " + kAllowRemoval +
                                       " импорт остановится, не изменив журнал.\n";
    ctx.console.Out(head + edit + "она была бы применена: " + what + ".\n" + kept + stop +
                    kDryRunNote);
    return kExitOk;
  }
  if (!removal.empty() && !inv.Has(kAllowRemoval)) {
    return Fail(ctx, removal + "\nСписок изменений покажет --dry-run; если эти записи и правда "
                               "удалены, внесите правку с " + kAllowRemoval +
                         ".\n" + kNothingImported);
  }
  if (!counts.ChangesTheirs()) {
    ctx.console.Out(head + edit + "в ней нет изменений, которых не было бы в журнале " + journal +
                    "; журнал не изменён.\n");
    return kExitOk;
  }
  int32_t saved = 0;
  std::string notes;
  if (SaveMergedJournal(ctx, journal, mine, merged.theirs_stamp, &saved, &notes) != kExitOk) {
    return kExitError;
  }
  ctx.console.Out(head + edit + "применена: " + what + ".\n" + kept + notes + "В журнале " +
                  journal + " теперь записей: " + std::to_string(saved) + ".\n");
  return kExitOk;
}

// Rows of the table at their numbers in one journal file: row n is record n
// there (`same`), or, edited, has at least half its fields' texts in common
// with it (`kin`, the same rows counted too).
struct AtNumbers {
  uint64_t same = 0;
  uint64_t kin = 0;
  bool operator<(const AtNumbers& o) const { return kin != o.kin ? kin < o.kin : same < o.same; }
};

// The row is r edited (IsEditByFields), as stored or as typed field by field.
bool IsKin(const TableRow& row, const RepairRecord& r) {
  int same = 0;
  for (const Field f : kFields) {
    same += SameFieldText(row.record, r, f) || (row.as_typed && SameFieldText(*row.as_typed, r, f));
  }
  return IsEditByFields(same);
}

// `numbered` holds (number, row) for every row with a number, sorted.
Status RowsAtTheirNumbers(Env& env, const std::string& path, const Table& table,
                          const std::vector<std::pair<uint64_t, size_t>>& numbered, AtNumbers* at) {
  *at = AtNumbers{};
  JournalReader reader;
  Status s = reader.Open(env, path);
  if (!s.ok()) return s;
  std::vector<RepairRecord> block;
  uint64_t n = 0;
  auto next = numbered.begin();
  while (next != numbered.end()) {
    s = reader.Next(kRecordsPerBlock, &block);
    if (!s.ok() || block.empty()) break;
    for (const RepairRecord& r : block) {
      ++n;
      for (; next != numbered.end() && next->first <= n; ++next) {
        const TableRow& row = table.rows[next->second];
        if (next->first != n) continue;
        at->same += row.Is(r);
        at->kin += IsKin(row, r);
      }
    }
  }
  reader.Close();
  return s;
}

// The version the table was exported from, and how many of its rows come
// from that version (*related). By content (core/merge_base.h) it is the
// closest; but an edited export can be as close to a later version, or
// closer (one that holds the edits already: after this table was imported
// once), and a spreadsheet that turned a value in every row into another
// (0123 into 123) leaves no row equal to its record. The numbers tell: each
// row is record `number` of the version it came from, or that record edited,
// and hardly so of any other version, since each save sorts anew. So where
// rows carry numbers, the version that holds the most rows at their numbers
// is taken (the closest by content among equals).
Status ChooseBase(Context& ctx, const std::string& journal, const Table& table,
                  const RecordHashes& hashes, MergeBase* found, uint64_t* related) {
  *related = found->shared;
  std::vector<std::pair<uint64_t, size_t>> numbered;
  for (size_t k = 0; k < table.rows.size(); ++k) {
    if (table.rows[k].number > 0) numbered.push_back({table.rows[k].number, k});
  }
  if (numbered.empty()) return Status::OK();
  std::sort(numbered.begin(), numbered.end());
  std::vector<HistoryVersion> versions;
  Status s = ListHistory(ctx.env, journal, &versions);
  if (!s.ok()) return s;
  std::vector<std::string> candidates = {journal};
  for (const HistoryVersion& v : versions) candidates.push_back(v.path);
  AtNumbers best, closest;
  std::vector<std::string> holders;  // of the most rows at their numbers
  for (const std::string& path : candidates) {
    AtNumbers at;
    if (!RowsAtTheirNumbers(ctx.env, path, table, numbered, &at).ok()) continue;
    if (path == found->path) closest = at;
    if (best < at) holders.clear();
    if (!(at < best) && at.kin > 0) holders.push_back(path);
    best = std::max(best, at);
  }
  // The closest by content stays unless some version holds more rows at
  // their numbers (each holder holds `best`).
  const bool keep = found->outcome == MergeBase::Outcome::kFound && !(closest < best);
  if (holders.empty() || keep) {
    *related = std::max(found->shared, closest.kin);
    return Status::OK();
  }
  // Versions of one content hold the same rows; of different ones, the
  // numbers cannot tell either.
  RecordHashes theirs, other;
  s = HashJournalFile(ctx.env, holders[0], &theirs);
  if (!s.ok()) return s;
  for (size_t k = 1; k < holders.size(); ++k) {
    s = HashJournalFile(ctx.env, holders[k], &other);
    if (!s.ok()) return s;
    if (other != theirs) return Status::OK();
  }
  const HashComparison c = CompareHashes(hashes, theirs);
  found->outcome = MergeBase::Outcome::kFound;
  found->path = holders[0];
  found->shared = c.shared;
  found->differing = c.differing;
  *related = std::max(c.shared, best.kin);
  return Status::OK();
}

}  // namespace

int RunImport(Context& ctx, const Invocation& inv) {
  if (inv.Has("--add") && (inv.Has("--update") || inv.Has("--base"))) {
    return Fail(ctx, "--add и --update (--base) исключают друг друга");
  }
  TextEncoding forced;
  if (inv.Has("--encoding") && !EncodingFromName(inv.options.at("--encoding"), &forced)) {
    return Fail(ctx, "кодировка может быть utf-8, utf-16le, utf-16be или windows-1251, а не «" +
                         inv.options.at("--encoding") + "»");
  }
  Table table;
  if (!ReadTable(ctx, inv.operands[0], inv.Has("--encoding") ? &forced : nullptr, &table)) {
    return kExitError;
  }
  if (inv.Has("--add")) return AddRows(ctx, inv, table, "задано --add");
  // Nothing to apply: an edit that empties the journal is not guessed from a
  // table without rows.
  if (table.rows.empty()) return AddRows(ctx, inv, table, "в таблице нет записей");

  const std::string journal = AbsolutePath(ctx.env, inv.operands[1]);
  const size_t rows = table.rows.size();
  std::string base;
  std::string why;
  if (inv.Has("--base")) {
    base = AbsolutePath(ctx.env, inv.options.at("--base"));
    why = "задано --base";
  } else {
    // A row as typed is what the table says: a journal that holds a control
    // character from before holds that very record.
    RecordHashes hashes;
    hashes.reserve(rows);
    for (const TableRow& row : table.rows) {
      hashes.push_back(RecordHash(row.as_typed ? *row.as_typed : row.record));
    }
    std::sort(hashes.begin(), hashes.end());
    MergeBase found;
    uint64_t related = 0;
    Status s;
    {
      ProgressLine progress(ctx.console, "Поиск исходной версии", rows);
      progress.Busy();
      s = FindMergeBase(ctx.env, journal, hashes, MergeBaseQuery{}, &found);
      if (s.ok()) s = ChooseBase(ctx, journal, table, hashes, &found, &related);
    }
    if (!s.ok()) return Fail(ctx, "история журнала не прочитана: " + FailureText(s));
    // Rows of the version: equal to its records, or at their numbers there.
    const std::string count = std::to_string(related) + " из " + std::to_string(rows);
    const std::string common = "строк из версии " + found.path + ": " + count;
    const bool forced = inv.Has("--update");
    if (!forced && (found.outcome == MergeBase::Outcome::kNone || related == 0)) {
      return AddRows(ctx, inv, table,
                     found.outcome == MergeBase::Outcome::kNone
                         ? "журнал новый"
                         : "ни одной общей записи с журналом и версиями из его истории");
    }
    const bool most = 2 * related > rows;
    if (!forced && !most) {
      return Fail(ctx, "таблица " + inv.operands[0] +
                           " — не правка выгрузки и не только новые записи: " + common +
                           ".\nУкажите, что сделать:\n"
                           "  --update  применить её как правку этой версии (изменённые, "
                           "удалённые и новые строки);\n"
                           "  --add     добавить все её строки новыми записями.\n"
                           "Журнал не изменён.");
    }
    if (found.outcome == MergeBase::Outcome::kNone) {
      return Fail(ctx, "у журнала " + journal +
                           " нет ни одной версии, правкой которой могла бы быть таблица; "
                           "добавить её строки новыми записями: --add. Журнал не изменён.");
    }
    if (found.outcome == MergeBase::Outcome::kTie) {
      return Fail(ctx, "таблица одинаково близка к нескольким версиям журнала (" + common +
                           ").\nУкажите исходную: --base ВЕРСИЯ (версии — vardek-tool history " +
                           inv.operands[1] + "). Журнал не изменён.");
    }
    base = found.path;
    why = std::string(forced ? "задано --update; " : "") + "строк из неё: " + count;
  }
  return ApplyEdit(ctx, inv, table, base, why);
}

}  // namespace vardek::tool
