// vardek-tool import: a spreadsheet's table brought into the journal, either
// as an edit of the version of the journal it was exported from (edited
// cells, deleted rows, new rows, applied through the three-way merge) or as
// new records; written by the exit save either way.
//
// The table's rows are converted a block of records at a time on a few
// threads while it is read; the journal as it is now is read once for both
// the search for the version the table edits and the pairing.
//
// Memory: the table's records are held once, in the journal's blocks, and
// become the merge's side and the saved journal; of the version they edit
// only a hash a record is held, and the records the list names (the pairing
// reads it front to back; the merge, core/merge.h, reads it again where it is
// not the journal itself). What the import changes is told as a summary and
// a screenful; the whole list goes to a file beside the table
// (tool/change_report.h).
#include <algorithm>
#include <deque>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/exit_save.h"
#include "core/history.h"
#include "core/job_runner.h"
#include "core/merge.h"
#include "core/merge_base.h"
#include "core/merge_guard.h"
#include "core/record_store.h"
#include "core/user_text.h"
#include "core/version_id.h"
#include "tool/change_report.h"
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
constexpr char kOutOfMemory[] = "недостаточно памяти";
// Threads that convert the table's rows besides the one that reads them.
constexpr int kConvertingThreads = 4;
// Threads that hash and compare a version's records while it is read.
constexpr int kReadingThreads = 3;

// Diagnosis lines are stored with CR LF; a spreadsheet may end them with LF
// (or CR) alone.
void DiagnosisLines(std::string* text) {
  // Most diagnoses, those of an export among them, have CR LF only.
  bool crlf_only = true;
  for (size_t i = 0; i < text->size() && crlf_only; ++i) {
    if ((*text)[i] == '\r') {
      crlf_only = i + 1 < text->size() && (*text)[i + 1] == '\n';
      ++i;
    } else {
      crlf_only = (*text)[i] != '\n';
    }
  }
  if (crlf_only) return;
  std::string out;
  out.reserve(text->size());
  for (size_t i = 0; i < text->size(); ++i) {
    const char c = (*text)[i];
    if (c == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') {
      out += "\r\n";
      ++i;
    } else if (c == '\r' || c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  text->swap(out);
}

// A text for the list of changes, one line.
std::string Quoted(std::string_view bytes1251) { return QuotedText(bytes1251, Utf8From1251); }

// One row of the table; its record is in Table::records.
struct TableRow {
  int line = 0;         // its row, as the spreadsheet numbers them (tool/csv.h)
  uint64_t number = 0;  // of its number column; 0 when none, or not a number
  // Where control characters became blanks: the texts as the row has them,
  // so that a row left as exported still is its record of the journal.
  // Null for most rows.
  std::shared_ptr<const RepairRecord> as_typed;
  // What storing changed: cut texts, replaced characters; one line each.
  std::vector<std::string> notes;
};

// The table read: its rows and what was changed on the way.
struct Table {
  std::string path;  // as given
  std::string encoding_line;
  char separator = kDefaultSeparator;
  TableColumns columns;
  std::vector<TableRow> rows;
  // Row k's texts by the storing rule are record k + 1: in the journal's
  // blocks, so that they become the merge's side without a second copy.
  RecordStore records;
  std::vector<uint64_t> typed_hashes;  // RecordHash of each row as typed (Typed)
  std::vector<std::string> notes;      // about the header and the rows skipped

  const RepairRecord& Record(size_t k) const { return records.Record(static_cast<int32_t>(k + 1)); }
  // Row k as a journal holds it unchanged: as typed where that differs.
  const RepairRecord& Typed(size_t k) const {
    return rows[k].as_typed ? *rows[k].as_typed : Record(k);
  }
  // Whether row k is record r, as stored or as typed.
  bool RowIs(size_t k, const RepairRecord& r) const {
    return Record(k) == r || (rows[k].as_typed && *rows[k].as_typed == r);
  }
};

// The texts of one row as they are converted; their memory is used again
// for each row.
struct RowTexts {
  std::string stored[kFieldCount];  // as the journal stores them
  std::string typed[kFieldCount];   // as the row has them, where that differs
  std::vector<std::string> unmappable;
};

// Field f's text of a row as the journal stores it, into *stored, with notes
// of what that changed. Where control characters became blanks, true with
// *typed the text before.
bool FieldOfRow(Field f, std::string_view cell, TableRow* row, std::string* stored,
                std::string* typed, std::vector<std::string>* unmappable) {
  const auto where = [f] { return std::string("столбец «") + FieldName(f) + "»: "; };
  unmappable->clear();
  To1251FromUtf8(cell, stored, unmappable);
  if (f == Field::kDiagnosis) DiagnosisLines(stored);
  if (!unmappable->empty()) {
    std::string list;
    for (const std::string& ch : *unmappable) list += (list.empty() ? "" : " ") + ch;
    row->notes.push_back(where() + "нет в Windows-1251, заменено на «?»: " + list);
  }
  // Bytes below 0x20 or 0x7F, of which IsStrayControl takes some, are rare;
  // the rule looks at the text as typed.
  std::string& bytes = *stored;
  bool replaced = false;
  std::string seen;  // control characters found, once each
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<uint8_t>(bytes[i]);
    if (c >= 0x20 && c != 0x7F) continue;
    if (!IsStrayControl(replaced ? *typed : bytes, i, f)) continue;
    if (!replaced) *typed = bytes;
    replaced = true;
    if (seen.find(bytes[i]) == std::string::npos) seen += bytes[i];
    bytes[i] = ' ';
  }
  if (!seen.empty()) {
    row->notes.push_back(where() + "управляющие символы " + ByteCodes(seen) +
                         " заменены пробелами");
  }
  const size_t width = LayoutOf(f).width;
  if (bytes.size() > width) {
    row->notes.push_back(where() + "длиннее поля (" + Counted(width, "знак", "знака", "знаков") +
                         "), отрезано " + Quoted(std::string_view(bytes).substr(width)));
  }
  return replaced;
}

// Record rows of the table, a block of the journal's records at a time
// (RecordBlocks::kBlockRecords), as the reading found them and then as
// converted: batches are converted on a few threads (core/job_runner.h)
// while the reading goes on, each reading its rows' cells again from the
// text.
struct RowBatch {
  // Given: each row's line, and where in the text it begins.
  std::vector<int> lines;
  std::vector<size_t> starts;
  // Made: the rows, their records, and the records' hashes as typed.
  std::vector<TableRow> rows;
  std::vector<RepairRecord> records;
  std::vector<uint64_t> typed_hashes;
  bool out_of_memory = false;

  size_t size() const { return lines.size(); }
};

// Converts the rows of `batch`, of the text `text` read with `separator`
// and `columns`, to their records: the job of a thread, which touches
// nothing else.
void ConvertBatch(std::string_view text, char separator, const Columns& columns, RowBatch* batch) {
  try {
    const size_t n = batch->size();
    batch->records.resize(n);
    batch->rows.resize(n);
    batch->typed_hashes.resize(n);
    std::vector<std::string> cells;
    RowTexts texts;
    for (size_t j = 0; j < n; ++j) {
      // The reading read this row without a fault, with these cells.
      CsvTokenizer(text.substr(batch->starts[j]), separator).Next(&cells);
      TableRow& row = batch->rows[j];
      RepairRecord& record = batch->records[j];
      row.line = batch->lines[j];
      if (columns.number >= 0) row.number = NumberOf(cells[columns.number]);
      bool differs[kFieldCount] = {};
      for (const Field f : kFields) {
        const int i = static_cast<int>(f);
        const int column = columns.field[i];
        if (column < 0) {
          texts.stored[i].clear();
        } else {
          differs[i] = FieldOfRow(f, cells[column], &row, &texts.stored[i], &texts.typed[i],
                                  &texts.unmappable);
        }
        StoreFieldText(record, f, texts.stored[i]);
      }
      if (std::find(std::begin(differs), std::end(differs), true) != std::end(differs)) {
        auto as_typed = std::make_shared<RepairRecord>();
        for (const Field f : kFields) {
          const int i = static_cast<int>(f);
          StoreFieldText(*as_typed, f, differs[i] ? texts.typed[i] : texts.stored[i]);
        }
        row.as_typed = std::move(as_typed);
      }
      batch->typed_hashes[j] = RecordHash(row.as_typed ? *row.as_typed : record);
    }
  } catch (const std::bad_alloc&) {
    batch->out_of_memory = true;
    // Their memory goes too (assigning {} would keep it).
    batch->records = std::vector<RepairRecord>();
    batch->rows = std::vector<TableRow>();
  }
}

// The batches, all converted, in order into the table; the line of the
// first row of a batch that lacked the memory, else 0.
int TakeBatches(std::deque<RowBatch>& batches, Table* table) {
  size_t rows = 0;
  for (const RowBatch& batch : batches) rows += batch.size();
  try {
    table->rows.reserve(rows);
    table->typed_hashes.reserve(rows);
  } catch (const std::bad_alloc&) {
    return batches.front().lines.front();
  }
  for (RowBatch& batch : batches) {
    if (batch.out_of_memory) return batch.lines.front();
    try {
      table->records.AppendBlock(std::move(batch.records));
      table->rows.insert(table->rows.end(), std::make_move_iterator(batch.rows.begin()),
                         std::make_move_iterator(batch.rows.end()));
      table->typed_hashes.insert(table->typed_hashes.end(), batch.typed_hashes.begin(),
                                 batch.typed_hashes.end());
    } catch (const std::bad_alloc&) {
      return batch.lines.front();
    }
    batch = RowBatch{};
  }
  return 0;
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
    Fail(ctx, WorkbookAdvice(kind, path) + "\n" + kJournalUnchanged);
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
                  " (другую кодировку задаёт --encoding)\n" + kJournalUnchanged);
    return false;
  }
  table->path = path;
  table->separator = DetectSeparator(text, kColumnCount);
  table->encoding_line = "Таблица " + path + ": кодировка " + EncodingName(encoding) + " (" + how +
                         "), разделитель " + SeparatorName(table->separator) + ".\n";
  CsvError error;
  bool read;
  // Threads convert the batches while the reading goes on.
  std::deque<RowBatch> batches;
  {
    ProgressLine progress(ctx.console, "Импорт", text.size());
    JobRunner converting(JobRunner::ThreadsFor(kConvertingThreads), kConvertingThreads);
    const auto send = [&] {
      RowBatch* batch = &batches.back();
      // The header, if any, is read: the columns are known.
      converting.Add([&text, separator = table->separator, columns = table->columns.columns(),
                      batch] { ConvertBatch(text, separator, columns, batch); });
    };
    size_t row_start = 0;
    read = ReadCsv(
        text, table->separator,
        [&](int line, const std::vector<std::string>& cells, size_t done) {
          if ((line & 0xFFF) == 0) progress.Update(done);
          const size_t start = std::exchange(row_start, done);
          TableColumns& columns = table->columns;
          switch (columns.Take(line, cells)) {
            case RowKind::kFault:
              return columns.FaultText(table->separator);
            case RowKind::kHeader:
            case RowKind::kBlank:
              return std::string();
            case RowKind::kRecord:
              break;
          }
          try {
            if (batches.empty() || batches.back().size() == RecordBlocks::kBlockRecords) {
              if (!batches.empty()) send();
              batches.emplace_back();
            }
            batches.back().lines.push_back(line);
            batches.back().starts.push_back(start);
          } catch (const std::bad_alloc&) {
            return std::string(kOutOfMemory);
          }
          return std::string();
        },
        &error);
    if (read && !batches.empty()) {
      try {
        send();
      } catch (const std::bad_alloc&) {
        read = false;
        error = {batches.back().lines.front(), kOutOfMemory};
      }
    }
  }
  if (read) {
    const int lacking = TakeBatches(batches, table);
    if (lacking != 0) {
      read = false;
      error = {lacking, kOutOfMemory};
    }
  }
  if (!read) {
    Fail(ctx, path + ", строка " + std::to_string(error.row) + ": " + error.message + "\n" +
                  kJournalUnchanged);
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
  // Rows that are their record of the base as typed, not as stored.
  std::vector<bool> typed;
  std::vector<bool> removed;  // records of the base no row is, nor replaces
  int64_t edited = 0, deleted = 0, added = 0;
  // The records of the base the list names (those replaced, those removed),
  // by base index, in its order.
  std::vector<std::pair<int64_t, RepairRecord>> named;
  // The base's version and its file as read, so that a save from the base
  // that is still the journal need not read it again.
  VersionId base_version;
  FileInfo base_file;

  const RepairRecord& Named(int64_t b) const {
    return std::lower_bound(named.begin(), named.end(), b,
                            [](const auto& n, int64_t i) { return n.first < i; })
        ->second;
  }
  // Row k is a new record: neither unchanged nor replacing one, nor held.
  bool IsNew(size_t k) const { return same[k] < 0 && old[k] < 0 && !held[k]; }
};

// What pairing knows of the base while it goes: its records' hashes by index
// and which of them a row took.
struct BaseRecords {
  std::vector<uint64_t> hashes;
  std::vector<bool> taken;
  // Rows paired with a record by hash alone: (base index, row), checked
  // byte for byte on the next read of the base.
  std::vector<std::pair<int64_t, size_t>> by_hash;
  // The records no row took at its number, in base order, while they are few
  // (kFewRecords): all the next read would look at, so it is made in memory.
  std::vector<std::pair<int64_t, RepairRecord>> untaken;
  bool all_untaken = true;
};

// Records kept of the base (BaseRecords::untaken): at most one in 16, or a
// few thousand.
size_t FewRecords(uint64_t records) {
  return std::max<size_t>(4096, static_cast<size_t>(records / 16));
}

// Rows with a number, as (number, row), sorted.
std::vector<std::pair<uint64_t, size_t>> NumberedRows(const Table& table) {
  std::vector<std::pair<uint64_t, size_t>> numbered;
  for (size_t k = 0; k < table.rows.size(); ++k) {
    if (table.rows[k].number > 0) numbered.push_back({table.rows[k].number, k});
  }
  std::sort(numbered.begin(), numbered.end());
  return numbered;
}

// Opens the journal `path` (plain or compressed, core/journal_reader.h) and
// calls visit(b, record) for each of its records (vardek::ForEachRecord);
// *file, when asked, is the journal's file as it was opened.
template <typename Visit>
Status ForEachRecordOf(Env& env, const std::string& path, Visit visit, FileInfo* file = nullptr) {
  JournalReader reader;
  const Status s = reader.Open(env, path);
  if (!s.ok()) return s;
  if (file != nullptr) *file = reader.Original();
  return vardek::ForEachRecord(reader, visit);
}

// Rows of the table at their numbers in one journal file: row n is record n
// there (`same`), or, edited, has at least half its fields' texts in common
// with it (`kin`, the same rows counted too).
struct AtNumbers {
  uint64_t same = 0;
  uint64_t kin = 0;
  bool operator<(const AtNumbers& o) const { return kin != o.kin ? kin < o.kin : same < o.same; }
};

// Row k is r edited (IsEditByFields), as stored or as typed field by field.
bool IsKin(const Table& table, size_t k, const RepairRecord& r) {
  int same = 0;
  for (const Field f : kFields) {
    same += SameFieldText(table.Record(k), r, f) || SameFieldText(table.Typed(k), r, f);
  }
  return IsEditByFields(same);
}

// The rows sized for pairing, none paired.
void StartEdit(size_t rows, Edit* e) {
  e->same.assign(rows, -1);
  e->old.assign(rows, -1);
  e->held.assign(rows, false);
  e->typed.assign(rows, false);
}

// What a block of the base's records tells, worked out on a thread: each
// record's hash, and the row at its number that is it (the first such row
// of the number), as stored or as typed.
struct BaseBlock {
  int64_t first = 0;  // base index of records[0]
  std::vector<RepairRecord> records;
  std::vector<uint64_t> hashes;
  std::vector<int64_t> taker;  // the row, -1 for none
  std::vector<bool> typed;     // the taker is it as typed
  AtNumbers at;                // the block's rows at their numbers

  // The job: `numbered` as NumberedRows; `kin` whether to count kin rows.
  void Tell(const Table& table, const std::vector<std::pair<uint64_t, size_t>>& numbered,
            bool kin) {
    const size_t n = records.size();
    hashes.resize(n);
    taker.assign(n, -1);
    typed.assign(n, false);
    auto next = std::lower_bound(numbered.begin(), numbered.end(),
                                 std::pair<uint64_t, size_t>(static_cast<uint64_t>(first) + 1, 0));
    for (size_t j = 0; j < n; ++j) {
      const RepairRecord& r = records[j];
      hashes[j] = RecordHash(r);
      const auto number = static_cast<uint64_t>(first) + j + 1;
      for (; next != numbered.end() && next->first == number; ++next) {
        const size_t k = next->second;
        const bool is = table.RowIs(k, r);
        at.same += is;
        if (kin) at.kin += IsKin(table, k, r);
        if (!is || taker[j] >= 0) continue;
        taker[j] = static_cast<int64_t>(k);
        typed[j] = !(table.Record(k) == r);
      }
    }
  }
};

// The first read of the base, into `e` (StartEdit) and `base`: each record's
// hash, and each row that is its record at its number takes it (the first
// such row of a number); *at, when asked, counts the rows at their numbers.
// The records are read a few blocks at a time, what each tells worked out on
// a few threads, and taken in order.
Status ReadBase(Env& env, const std::string& path, const Table& table, Edit* e, BaseRecords* base,
                AtNumbers* at = nullptr) {
  const std::vector<std::pair<uint64_t, size_t>> numbered = NumberedRows(table);
  const size_t few = FewRecords(table.rows.size());
  VersionHasher version;
  JournalReader reader;
  Status s = reader.Open(env, path);
  if (!s.ok()) return s;
  e->base_file = reader.Original();
  // Two sets of blocks: one is read while the threads tell the other, which
  // is then taken while they tell the one read.
  const int threads = JobRunner::ThreadsFor(kReadingThreads);
  const size_t per_set = static_cast<size_t>(threads) + 1;
  std::vector<BaseBlock> told(per_set), reading(per_set);
  size_t told_count = 0;
  JobRunner telling(threads, per_set);  // ends before the blocks go
  int64_t read = 0;
  bool end = false;
  const auto read_set = [&](std::vector<BaseBlock>& set, size_t* count) {
    *count = 0;
    while (!end && *count < set.size()) {
      BaseBlock& block = set[*count];
      s = reader.Next(kRecordsPerBlock, &block.records);
      if (!s.ok() || block.records.empty()) {
        end = true;
        break;
      }
      block.first = read;
      block.at = AtNumbers{};
      read += static_cast<int64_t>(block.records.size());
      ++*count;
    }
  };
  const auto tell = [&](std::vector<BaseBlock>& set, size_t count) {
    for (size_t q = 0; q < count; ++q) {
      BaseBlock& block = set[q];
      telling.Add([&table, &numbered, &block, at] { block.Tell(table, numbered, at != nullptr); });
    }
  };
  const auto take = [&](const std::vector<BaseBlock>& set, size_t count) {
    for (size_t q = 0; q < count; ++q) {
      const BaseBlock& block = set[q];
      if (at != nullptr) {
        at->same += block.at.same;
        at->kin += block.at.kin;
      }
      for (size_t j = 0; j < block.records.size(); ++j) {
        const int64_t b = block.first + static_cast<int64_t>(j);
        base->hashes.push_back(block.hashes[j]);
        version.AddHash(block.hashes[j]);
        const bool taken = block.taker[j] >= 0;
        base->taken.push_back(taken);
        if (taken) {
          e->same[static_cast<size_t>(block.taker[j])] = b;
          e->typed[static_cast<size_t>(block.taker[j])] = block.typed[j];
          continue;
        }
        if (!base->all_untaken) continue;
        if (base->untaken.size() < few) {
          base->untaken.push_back({b, block.records[j]});
        } else {
          base->all_untaken = false;
          std::vector<std::pair<int64_t, RepairRecord>>().swap(base->untaken);
        }
      }
    }
  };
  read_set(told, &told_count);
  tell(told, told_count);
  while (told_count > 0) {
    size_t reading_count = 0;
    read_set(reading, &reading_count);
    telling.Wait();
    tell(reading, reading_count);
    take(told, told_count);
    told.swap(reading);
    told_count = reading_count;
  }
  telling.Wait();
  if (!s.ok()) return s;
  e->base_version = version.id();
  return reader.Close();
}

// The first read of a version the base was chosen by (ChooseBase), kept for
// the pairing when it is the base.
struct FirstRead {
  std::string path;  // "" when none was kept
  Edit edit;
  BaseRecords base;
  AtNumbers at;  // the rows at their numbers there
};

// Keys (hash, index) sorted, taken in index order within one hash.
class HashKeys {
 public:
  void Add(uint64_t hash, int64_t index) { keys_.push_back({hash, index}); }
  void Seal() {
    std::sort(keys_.begin(), keys_.end());
    used_.assign(keys_.size(), 0);
  }
  // The first index of `hash` not taken yet, now taken; -1 when none.
  int64_t Take(uint64_t hash) {
    const auto g = std::lower_bound(keys_.begin(), keys_.end(), std::make_pair(hash, int64_t{0}));
    if (g == keys_.end() || g->first != hash) return -1;
    const auto first = static_cast<size_t>(g - keys_.begin());
    uint32_t& used = used_[first];  // of the group that starts here
    if (first + used >= keys_.size() || keys_[first + used].first != hash) return -1;
    return keys_[first + used++].second;
  }

 private:
  std::vector<std::pair<uint64_t, int64_t>> keys_;
  std::vector<uint32_t> used_;
};

// Rows not at their number take an equal record of the base not yet taken,
// as stored or else as typed: by hash here, byte for byte on the next read.
void PairByContent(const Table& table, Edit* e, BaseRecords* base) {
  HashKeys keys;
  for (size_t b = 0; b < base->hashes.size(); ++b) {
    if (!base->taken[b]) keys.Add(base->hashes[b], static_cast<int64_t>(b));
  }
  keys.Seal();
  for (size_t k = 0; k < table.rows.size(); ++k) {
    if (e->same[k] >= 0) continue;
    int64_t b = keys.Take(RecordHash(table.Record(k)));
    if (b < 0 && table.rows[k].as_typed) {
      b = keys.Take(RecordHash(*table.rows[k].as_typed));
      e->typed[k] = b >= 0;
    }
    if (b < 0) continue;
    e->same[k] = b;
    base->taken[static_cast<size_t>(b)] = true;
    base->by_hash.push_back({b, k});
  }
  std::sort(base->by_hash.begin(), base->by_hash.end());
}

// The hashes of the records the journal `journal` holds beyond the base's
// copies (each base record takes one of its equals there first).
Status TheirsBeyondBase(Env& env, const std::string& journal, const BaseRecords& base,
                        HashKeys* beyond) {
  RecordHashes theirs;
  Status s = HashJournalFile(env, journal, &theirs);
  if (!s.ok()) return s;
  RecordHashes ours = base.hashes;
  std::sort(ours.begin(), ours.end());
  RecordHashes extra;
  std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(),
                      std::back_inserter(extra));
  for (const uint64_t h : extra) beyond->Add(h, 0);
  beyond->Seal();
  return Status::OK();
}

// The rows left: a row whose number names a record left unpaired replaces
// that record; a new text the journal holds beyond the base (`beyond`, by
// hash: checked by CheckHeld) is held already; records left are removed.
void PairTheRest(const Table& table, HashKeys* beyond, Edit* e, BaseRecords* base) {
  const auto records = static_cast<uint64_t>(base->hashes.size());
  for (size_t k = 0; k < table.rows.size(); ++k) {
    if (e->same[k] >= 0) continue;
    const uint64_t number = table.rows[k].number;
    if (number >= 1 && number <= records && !base->taken[number - 1]) {
      e->old[k] = static_cast<int64_t>(number - 1);
      base->taken[number - 1] = true;
    }
    e->held[k] = beyond != nullptr && beyond->Take(RecordHash(table.Record(k))) >= 0;
  }
  e->removed.assign(base->hashes.size(), false);
  for (size_t b = 0; b < base->hashes.size(); ++b) e->removed[b] = !base->taken[b];
}

// Rows held by hash that the journal does not hold byte for byte are not held.
Status CheckHeld(Env& env, const std::string& journal, const Table& table, Edit* e) {
  std::vector<std::pair<uint64_t, size_t>> held;  // (hash, row)
  for (size_t k = 0; k < table.rows.size(); ++k) {
    if (e->held[k]) held.push_back({RecordHash(table.Record(k)), k});
  }
  if (held.empty()) return Status::OK();
  std::sort(held.begin(), held.end());
  std::vector<bool> found(table.rows.size(), false);
  Status s = ForEachRecordOf(env, journal, [&](int64_t, const RepairRecord& r) {
    const uint64_t h = RecordHash(r);
    for (auto it = std::lower_bound(held.begin(), held.end(), std::make_pair(h, size_t{0}));
         it != held.end() && it->first == h; ++it) {
      if (!found[it->second] && table.Record(it->second) == r) {
        found[it->second] = true;
        break;
      }
    }
  });
  if (!s.ok()) return s;
  for (const auto& [h, k] : held) e->held[k] = found[k];
  return Status::OK();
}

// The second look at the base, at the records no row took at its number (in
// memory, else read again): a row paired by hash that is not its record is a
// new one after all, and that record is removed; the records the list names
// are kept.
Status ReadNamed(Env& env, const std::string& path, const Table& table, const BaseRecords& base,
                 Edit* e) {
  std::vector<bool> replaced(base.hashes.size(), false);
  for (size_t k = 0; k < table.rows.size(); ++k) {
    if (e->old[k] >= 0) replaced[static_cast<size_t>(e->old[k])] = true;
  }
  auto check = base.by_hash.begin();
  const auto visit = [&](int64_t b, const RepairRecord& r) {
    for (; check != base.by_hash.end() && check->first == b; ++check) {
      const size_t k = check->second;
      if (table.RowIs(k, r)) continue;
      e->same[k] = -1;
      e->typed[k] = false;
      e->removed[static_cast<size_t>(b)] = true;
    }
    if (e->removed[static_cast<size_t>(b)] || replaced[static_cast<size_t>(b)]) {
      e->named.push_back({b, r});
    }
  };
  if (!base.all_untaken) return ForEachRecordOf(env, path, visit);
  for (const auto& [b, r] : base.untaken) visit(b, r);
  return Status::OK();
}

// New rows that plainly are a removed record edited (PairEdits, the merge's
// rule), as a table without numbers gives an edited row: replace it.
void PairEditsOfRemoved(const Table& table, Edit* e) {
  std::vector<const RepairRecord*> removed, added;
  std::vector<int64_t> removed_index;
  std::vector<size_t> added_row;
  for (const auto& [b, r] : e->named) {
    if (!e->removed[static_cast<size_t>(b)]) continue;
    removed.push_back(&r);
    removed_index.push_back(b);
  }
  for (size_t k = 0; k < table.rows.size(); ++k) {
    if (!e->IsNew(k)) continue;
    added.push_back(&table.Record(k));
    added_row.push_back(k);
  }
  for (const auto& [r, a] : PairEdits(removed, added)) {
    e->old[added_row[a]] = removed_index[r];
    e->removed[static_cast<size_t>(removed_index[r])] = false;
  }
}

void CountEdit(const Table& table, Edit* e) {
  for (size_t k = 0; k < table.rows.size(); ++k) {
    if (e->same[k] >= 0 || e->held[k]) continue;
    ++(e->old[k] >= 0 ? e->edited : e->added);
  }
  e->deleted = std::count(e->removed.begin(), e->removed.end(), true);
}

// Pairs rows with the base's records (`base_path`), reading it twice front to
// back and `journal` once where it is not the base: first a row and the
// record its number names, when it is that record; then rows and records
// equal by content; then a row whose number names a record left unpaired
// replaces that record; a new row that plainly is a record left unpaired
// edited replaces it; the rest are new records, and records left are
// deleted. A new text that the journal holds more often than the base does
// is held already.
Status PairRows(Context& ctx, const Table& table, const std::string& base_path,
                const std::string& journal, FirstRead* first, Edit* e) {
  ProgressLine progress(ctx.console, "Сопоставление строк", table.rows.size());
  progress.Busy();
  BaseRecords base;
  Status s;
  if (first->path == base_path) {
    *e = std::move(first->edit);
    base = std::move(first->base);
  } else {
    StartEdit(table.rows.size(), e);
    s = ReadBase(ctx.env, base_path, table, e, &base);
  }
  *first = FirstRead{};
  if (!s.ok()) return s;
  PairByContent(table, e, &base);
  // The base that is the journal holds nothing beyond itself.
  HashKeys beyond;
  const bool other = base_path != journal;
  if (other) s = TheirsBeyondBase(ctx.env, journal, base, &beyond);
  if (!s.ok()) return s;
  PairTheRest(table, other ? &beyond : nullptr, e, &base);
  s = CheckHeld(ctx.env, journal, table, e);
  if (s.ok()) s = ReadNamed(ctx.env, base_path, table, base, e);
  if (!s.ok()) return s;
  PairEditsOfRemoved(table, e);
  CountEdit(table, e);
  return Status::OK();
}

// What storing changed in a row's texts, under its line in the list.
std::string RowNotes(const TableRow& row) {
  std::string out;
  for (const std::string& note : row.notes) out += "  " + note + "\n";
  return out;
}

// Row k as a new record; `held` when the journal holds it already.
std::string NewRecordLine(const Table& table, size_t k, const std::string& held = "") {
  return "строка " + std::to_string(table.rows[k].line) + " таблицы — новая запись" + held + ": " +
         RecordFieldsText(table.Record(k), Utf8From1251) + "\n" + RowNotes(table.rows[k]);
}

// The list of changes, record by record: every field a row changes (old →
// new), the new records, the records deleted.
void ReportEdit(const Table& table, const Edit& e, ChangeReport* report) {
  for (size_t k = 0; k < table.rows.size(); ++k) {
    if (e.same[k] >= 0) continue;
    const std::string held = e.held[k] ? " — так уже в журнале, не добавляется" : "";
    if (e.old[k] < 0) {
      report->Add(NewRecordLine(table, k, held));
      continue;
    }
    report->AddEdit("запись " + std::to_string(e.old[k] + 1) + " (строка " +
                        std::to_string(table.rows[k].line) + " таблицы)" + held + ":",
                    e.Named(e.old[k]), table.Record(k), RowNotes(table.rows[k]));
  }
  for (const auto& [b, r] : e.named) {
    if (!e.removed[static_cast<size_t>(b)]) continue;
    report->Add("запись " + std::to_string(b + 1) +
                " удалена (её строки нет в таблице): " + RecordFieldsText(r, Utf8From1251) + "\n");
  }
}

// The merge's side of the table: its records less those the journal holds
// already, an unchanged row as the base holds it (as typed). The table's
// records move into `mine`; *version is theirs, from the rows' hashes.
void TakeMine(Table& table, const Edit& e, RecordStore* mine, VersionId* version) {
  *mine = std::move(table.records);
  VersionHasher hasher;
  int32_t kept = 0;
  for (size_t k = 0; k < table.rows.size(); ++k) {
    if (e.held[k]) continue;
    RepairRecord& slot = mine->MutableRecord(++kept);
    if (e.typed[k]) {
      slot = *table.rows[k].as_typed;
    } else if (kept != static_cast<int32_t>(k + 1)) {
      slot = mine->Record(static_cast<int32_t>(k + 1));
    }
    // The rows' hashes are of the rows as typed; one stored otherwise is
    // hashed here.
    const bool as_hashed = e.typed[k] || !table.rows[k].as_typed;
    hasher.AddHash(as_hashed ? table.typed_hashes[k] : RecordHash(slot));
  }
  mine->Resize(kept);
  *version = hasher.id();
}

constexpr char kDryRunNote[] = "Пробный прогон (--dry-run).";

std::string Notes(const Table& table) {
  std::string out;
  for (const std::string& note : table.notes) out += note + "\n";
  return out;
}

// Adds the table's records after the journal's; an empty journal takes them
// as they are, without a copy.
Status AppendTable(Table& table, RecordStore* store) {
  if (store->RecordCount() == 0) {
    RecordStore rows = std::move(table.records);
    rows.SetDataFileName(store->DataFileName());
    rows.SetLoadedStamp(store->LoadedStamp());
    rows.SetMadeFrom(store->MadeFrom());
    *store = std::move(rows);
    return Status::OK();
  }
  const int32_t had = store->RecordCount();
  const int32_t n = table.records.RecordCount();
  if (!store->Resize(had + n)) {
    return Status::OutOfMemory();
  }
  for (int32_t k = 1; k <= n; ++k) store->MutableRecord(had + k) = table.records.Record(k);
  return Status::OK();
}

// The first line of the file of the whole list.
std::string ListTitle(const Invocation& inv, const std::string& journal) {
  return (inv.Has("--dry-run") ? std::string(kDryRunNote) + " " + kJournalUnchanged + "\n" : "") +
         "Изменения, которые таблица " + inv.operands[0] + " вносит в журнал " + journal + ":";
}

// The rows added to the journal as new records.
int AddRows(Context& ctx, const Invocation& inv, Table& table, const std::string& why) {
  const std::string& journal_path = inv.operands[1];
  ChangeReport report(ctx.env, table.path, ListTitle(inv, journal_path));
  for (size_t k = 0; k < table.rows.size(); ++k) report.Add(NewRecordLine(table, k));
  const std::string added = "новых записей: " + std::to_string(table.rows.size());
  if (inv.Has("--dry-run")) {
    ctx.console.Out(table.encoding_line + Notes(table) +
                    "Строки таблицы были бы добавлены новыми записями (" + why + "); " + added +
                    ".\n" + report.Finish() + kDryRunNote + " " + kJournalUnchanged + "\n");
    return kExitOk;
  }
  RecordStore store;
  Status s = LoadJournal(ctx.env, journal_path, true, &store);
  if (!s.ok()) return Fail(ctx, "журнал не прочитан: " + FailureText(s));
  const bool created = !store.LoadedStamp().existed;
  if (table.rows.empty() && !created) {
    ctx.console.Out(table.encoding_line + Notes(table) + "В таблице нет записей.\n" +
                    kJournalUnchanged + "\n");
    return kExitOk;
  }
  s = AppendTable(table, &store);
  if (!s.ok()) return Fail(ctx, FailureText(s) + "\n" + kJournalUnchanged);
  ConsoleSaveUi ui;
  {
    ProgressLine saving(ctx.console, "Запись журнала", static_cast<uint64_t>(store.RecordCount()));
    saving.Busy();
    s = SaveRecords(ctx.env, store, ui, {}, SaveKind::kImport);
  }
  if (!s.ok()) {
    return Fail(ctx, "журнал не записан: " + FailureText(s) + "\n" + kJournalUnchanged);
  }
  if (ui.rescued()) {
    return Fail(ctx, "журнал не записан: " + FailureText(ui.why()) + "\n" + kJournalUnchanged +
                         " Все его записи вместе с новыми сохранены в файл " + ui.rescue_path());
  }
  ctx.console.Out(table.encoding_line + Notes(table) + ui.notes() +
                  "Строки таблицы добавлены новыми записями (" + why + "); " + added +
                  "; в журнале " + journal_path + (created ? " (создан)" : "") +
                  " теперь записей: " + std::to_string(store.RecordCount()) + ".\n" +
                  report.Finish());
  return kExitOk;
}

// What an edit's messages say besides the list.
struct EditTexts {
  std::string edit;     // which version the table edits, and why
  std::string what;     // records changed, deleted, new
  std::string kept;     // what the merge kept of the journal's own changes
  std::string removal;  // "" unless the edit removes much of the journal
};

EditTexts TextsOfEdit(const Invocation& inv, const std::string& base_path,
                      const std::string& journal, const std::string& why, const Edit& e,
                      const RecordStore& mine, const MergeCounts& counts) {
  EditTexts t;
  t.what = "изменено записей: " + std::to_string(e.edited) +
           ", удалено: " + std::to_string(e.deleted) + ", новых: " + std::to_string(e.added);
  const bool since = base_path != journal;
  t.edit = (since ? "Таблица — правка версии журнала " + base_path
                  : "Таблица — правка журнала " + journal + " в нынешнем виде") +
           " (" + why + "); ";
  if (since) {
    t.kept = "Изменения, сделанные в журнале после выгрузки, сохраняются; объединение:\n" +
             MergeCountsText(counts, "\n", Utf8From1251) + "\n";
  }
  // What the table deletes, not the texts its edits replace, is what may be
  // lost: of those, what the merge removes from the journal as it is now.
  const int64_t deleted = std::min(e.deleted, counts.removed);
  const int64_t records = mine.RecordCount() - counts.added + counts.removed;
  if (IsMassRemoval(deleted, records)) {
    t.removal =
        MassRemovalText("При импорте таблицы " + inv.operands[0], journal, deleted, records) +
        ". Так бывает, когда таблица сохранена после отбора строк.";
  }
  return t;
}

// The merge of the table's records `mine` with the journal: three ways from
// the base. From the journal itself the merge is `mine` as it is (what both
// hold, and what only mine changed), its counts those of the pairing, and the
// journal is not read again: should it change before the save, the save
// merges with it from the version the pairing read (SaveRecords).
Status MergeEdit(Context& ctx, const std::string& base_path, const std::string& journal,
                 const Edit& e, RecordStore& mine, MergeResult* merged) {
  if (base_path != journal) return MergeIntoJournal(ctx, base_path, mine, journal, merged);
  merged->counts = MergeCounts(e.edited + e.added, e.edited + e.deleted);
  merged->theirs_stamp = StampOf(journal, e.base_file);
  return Status::OK();
}

// What the table is to the journal: an edit of the version `base` or new
// records (`add`), and why.
struct Reading {
  bool add = false;
  std::string base;
  std::string why;
  FirstRead first;
};

// The table applied as an edit of the version reading.base: merged three ways
// with the journal as it is now, so that what was changed there since the
// export stays.
int ApplyEdit(Context& ctx, const Invocation& inv, Table& table, Reading& reading) {
  const std::string& base_path = reading.base;
  const std::string& why = reading.why;
  const std::string journal = AbsolutePath(ctx.env, inv.operands[1]);
  Edit e;
  Status s = PairRows(ctx, table, base_path, journal, &reading.first, &e);
  if (!s.ok()) {
    return Fail(ctx, "не импортировано: " + FailureText(s) + "\n" + kJournalUnchanged);
  }
  ChangeReport report(ctx.env, table.path, ListTitle(inv, journal));
  ReportEdit(table, e, &report);
  RecordStore mine;
  VersionId mine_version;
  TakeMine(table, e, &mine, &mine_version);
  MergeResult merged;
  s = MergeEdit(ctx, base_path, journal, e, mine, &merged);
  if (!s.ok()) {
    return Fail(ctx, "не импортировано: " + FailureText(s) + "\n" + kJournalUnchanged);
  }
  const EditTexts t = TextsOfEdit(inv, base_path, journal, why, e, mine, merged.counts);
  const std::string head = table.encoding_line + Notes(table);
  const std::string list = report.Summary() + report.Finish();
  if (inv.Has("--dry-run")) {
    const std::string stop =
        t.removal.empty() || inv.Has(kAllowRemoval)
            ? ""
            : t.removal + " Без " + kAllowRemoval + " импорт остановится, не изменив журнал.\n";
    ctx.console.Out(head + t.edit + "она была бы применена: " + t.what + ".\n" + list + t.kept +
                    stop + kDryRunNote + " " + kJournalUnchanged + "\n");
    return kExitOk;
  }
  if (!t.removal.empty() && !inv.Has(kAllowRemoval)) {
    return Fail(ctx, t.removal +
                         "\nСписок изменений покажет --dry-run; если эти записи и правда "
                         "удалены, внесите правку с " +
                         kAllowRemoval + ".\n" + kJournalUnchanged);
  }
  if (!merged.counts.ChangesTheirs()) {
    ctx.console.Out(head + t.edit + "в ней нет изменений, которых не было бы в журнале " + journal +
                    ".\n" + list + kJournalUnchanged + "\n");
    return kExitOk;
  }
  int32_t saved = 0;
  std::string notes;
  // The base that is the journal, unchanged since it was read, is the
  // version merged with.
  const bool same_file = base_path == journal && SameFile(merged.theirs_stamp, e.base_file);
  // A merge from the journal itself leaves `mine` as it is.
  if (SaveMergedJournal(ctx, journal, mine, merged.theirs_stamp, &saved, &notes,
                        same_file ? &e.base_version : nullptr,
                        base_path == journal ? &mine_version : nullptr) != kExitOk) {
    return kExitError;
  }
  ctx.console.Out(head + t.edit + "применена: " + t.what + ".\n" + list + t.kept + notes +
                  "В журнале " + journal + " теперь записей: " + std::to_string(saved) + ".\n");
  return kExitOk;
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
        if (next->first != n) continue;
        at->same += table.RowIs(next->second, r);
        at->kin += IsKin(table, next->second, r);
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
                  const RecordHashes& hashes, MergeBase* found, uint64_t* related,
                  const FirstRead& journal_read, FirstRead* first) {
  *related = found->shared;
  const std::vector<std::pair<uint64_t, size_t>> numbered = NumberedRows(table);
  if (numbered.empty()) return Status::OK();
  std::vector<HistoryVersion> versions;
  Status s = ListHistory(ctx.env, journal, &versions);
  if (!s.ok()) return s;
  // The closest by content first: where every row with a number is its
  // record there, no version holds more, and none is read.
  std::vector<std::string> candidates;
  if (found->outcome == MergeBase::Outcome::kFound) candidates.push_back(found->path);
  if (found->path != journal) candidates.push_back(journal);
  for (const HistoryVersion& v : versions) {
    if (v.path != found->path) candidates.push_back(v.path);
  }
  AtNumbers best, closest;
  std::vector<std::string> holders;  // of the most rows at their numbers
  for (const std::string& path : candidates) {
    AtNumbers at;
    if (path == journal_read.path) {
      // Read so already; kept for the pairing by the caller.
      at = journal_read.at;
      if (path == found->path) closest = at;
    } else if (path == found->path) {
      // Read as the pairing reads its base: once, if it is.
      StartEdit(table.rows.size(), &first->edit);
      if (!ReadBase(ctx.env, path, table, &first->edit, &first->base, &at).ok()) {
        *first = FirstRead{};
        continue;
      }
      first->path = path;
      closest = at;
    } else if (!RowsAtTheirNumbers(ctx.env, path, table, numbered, &at).ok()) {
      continue;
    }
    if (path == found->path && found->outcome == MergeBase::Outcome::kFound &&
        at.same == numbered.size() && at.kin == numbered.size()) {
      *related = std::max(found->shared, closest.kin);
      return Status::OK();
    }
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

// The version of the journal the table comes from by its rows (FindMergeBase,
// then ChooseBase), and how many of its rows come from it.
Status FindBase(Context& ctx, const std::string& journal, const Table& table, MergeBase* found,
                uint64_t* related, FirstRead* first) {
  // A row as typed is what the table says: a journal that holds a control
  // character from before holds that very record.
  RecordHashes hashes = table.typed_hashes;
  ProgressLine progress(ctx.console, "Поиск исходной версии", table.rows.size());
  progress.Busy();
  // The journal as it is now, the usual base, is read once: as the pairing
  // reads its base, its hashes for the search. The rows' hashes are sorted
  // on a thread meanwhile.
  FirstRead journal_read;
  RecordHashes journal_hashes;
  MergeBaseQuery query;
  StartEdit(table.rows.size(), &journal_read.edit);
  Status read;
  {
    JobRunner sorting(JobRunner::ThreadsFor(1), 1);
    sorting.Add([&hashes] { std::sort(hashes.begin(), hashes.end()); });
    read =
        ReadBase(ctx.env, journal, table, &journal_read.edit, &journal_read.base, &journal_read.at);
  }
  if (read.ok()) {
    journal_read.path = journal;
    journal_hashes = journal_read.base.hashes;
    std::sort(journal_hashes.begin(), journal_hashes.end());
    query.data_file_hashes = &journal_hashes;
  } else {
    journal_read = FirstRead{};
  }
  Status s = FindMergeBase(ctx.env, journal, hashes, query, found);
  if (s.ok()) s = ChooseBase(ctx, journal, table, hashes, found, related, journal_read, first);
  // Kept for the pairing where the journal is the base.
  if (s.ok() && !journal_read.path.empty() && journal_read.path == found->path) {
    *first = std::move(journal_read);
  }
  return s;
}

// How the table is read: by the options, else by how much of it comes from
// which version. kExitOk with *reading, else kExitError after its message.
int ReadingOf(Context& ctx, const Invocation& inv, const Table& table, Reading* reading) {
  const std::string journal = AbsolutePath(ctx.env, inv.operands[1]);
  if (inv.Has("--base")) {
    reading->base = AbsolutePath(ctx.env, inv.options.at("--base"));
    reading->why = "задано --base";
    return kExitOk;
  }
  MergeBase found;
  uint64_t related = 0;
  const Status s = FindBase(ctx, journal, table, &found, &related, &reading->first);
  if (!s.ok()) return Fail(ctx, "история журнала не прочитана: " + FailureText(s));
  const size_t rows = table.rows.size();
  // Rows of the version: equal to its records, or at their numbers there.
  const std::string count = std::to_string(related) + " из " + std::to_string(rows);
  const std::string common = "строк из версии " + found.path + ": " + count;
  const bool forced = inv.Has("--update");
  if (!forced && (found.outcome == MergeBase::Outcome::kNone || related == 0)) {
    reading->add = true;
    reading->why = found.outcome == MergeBase::Outcome::kNone
                       ? "журнал новый"
                       : "ни одной общей записи с журналом и версиями из его истории";
    return kExitOk;
  }
  if (!forced && 2 * related <= rows) {
    return Fail(ctx, "таблица " + inv.operands[0] +
                         " — не правка выгрузки и не только новые записи: " + common +
                         ".\nУкажите, что сделать:\n"
                         "  --update  применить её как правку этой версии (изменённые, "
                         "удалённые и новые строки);\n"
                         "  --add     добавить все её строки новыми записями.\n" +
                         kJournalUnchanged);
  }
  if (found.outcome == MergeBase::Outcome::kNone) {
    return Fail(ctx, "у журнала " + journal +
                         " нет ни одной версии, правкой которой могла бы быть таблица; "
                         "добавить её строки новыми записями: --add.\n" +
                         kJournalUnchanged);
  }
  if (found.outcome == MergeBase::Outcome::kTie) {
    return Fail(ctx, "таблица одинаково близка к нескольким версиям журнала (" + common +
                         ").\nУкажите исходную: --base ВЕРСИЯ (версии — vardek-tool history " +
                         inv.operands[1] + ").\n" + kJournalUnchanged);
  }
  reading->base = found.path;
  reading->why = std::string(forced ? "задано --update; " : "") + "строк из неё: " + count;
  return kExitOk;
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
  Reading reading;
  if (ReadingOf(ctx, inv, table, &reading) != kExitOk) return kExitError;
  if (reading.add) return AddRows(ctx, inv, table, reading.why);
  return ApplyEdit(ctx, inv, table, reading);
}

}  // namespace vardek::tool
