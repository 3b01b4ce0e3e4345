// The Russian wording that both the program's message boxes and the
// companion tool show for what the core did, UTF-8. The window converts it to
// UTF-16 at its boundary; the tool writes it as it is.
#ifndef VARDEK_CORE_USER_TEXT_H_
#define VARDEK_CORE_USER_TEXT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/conflict_copies.h"
#include "core/merge.h"
#include "core/record.h"
#include "core/merge_guard.h"
#include "core/status.h"

namespace vardek {

// Record text, Windows-1251 bytes as stored, in UTF-8: converted by the side
// that shows it (the tool for its console, the window through code page 1251).
using Utf8Of1251 = std::function<std::string(std::string_view bytes1251)>;

// The fields' names as the main window labels them, in field order.
inline constexpr const char* kFieldNames[kFieldCount] = {"Устройство", "Признак", "Фамилия",
                                                         "Диагноз"};
inline const char* FieldName(Field f) { return kFieldNames[static_cast<int>(f)]; }

// A record's text in a list: in «», line breaks shown as ⏎ so that one text
// is one line.
std::string QuotedText(std::string_view bytes1251, const Utf8Of1251& utf8);

// The fields of `r` that hold text, each named: "Устройство «ТВ», Диагноз
// «…»"; "все поля пусты" when none does.
std::string RecordFieldsText(const RepairRecord& r, const Utf8Of1251& utf8);

// What was being done when `op` failed: "не удалось открыть файл".
const char* FailedOperationText(Status::Op op);

// How one place words a failure around its parts: what was being done, the
// file the failure names, the reason for its system code and the code.
struct FailureWording {
  std::string_view before_path;    // between what was being done and the file
  std::string_view before_reason;  // before the reason, when there is a system code
  std::string_view no_reason;      // said when there is no wording for the code
  std::string_view code_word;      // before the number in the parenthesis: "код"
  std::string_view after_code;     // after the closing parenthesis
};

// The sentence for `failure`: `what`, then the file it names (if any), then
// for a system code `reason` (no_reason when empty) and "(код N)", in
// `wording`. The tool's: "не удалось открыть файл PATH: файл не найден (код 2)".
std::string FailureSentence(std::string_view what, const Status& failure, std::string_view reason,
                            const FailureWording& wording);

// "32 знака", "1256 знаков": a count with its noun in the Russian form for it.
std::string Counted(uint64_t n, const char* one, const char* few, const char* many);

// The counts of a merge, three lines, then those of the records edited in
// both copies: how many are one record with both edits now, and how many
// had a field changed two ways, each of these named by its texts (as it was,
// and the fields each copy changed); no line end after the last line.
std::string MergeCountsText(const MergeCounts& counts, std::string_view line_end,
                            const Utf8Of1251& utf8);

// What a merge did (core/exit_save.h SaveUi::ReportMerged): MergeCountsText
// and, last, the history version it started from; lines end in `line_end`.
std::string MergeSummaryText(const std::string& data_path, const std::string& base_version,
                             const MergeCounts& counts, std::string_view line_end,
                             const Utf8Of1251& utf8);

// The sentence for a save that kept no history version (core/exit_save.h
// SaveUi::ReportHistoryNotKept): the journal saved to `data_path`, its former
// version not kept in `history_dir`; no closing punctuation, no line end.
std::string HistoryNotKeptText(const std::string& data_path, const std::string& history_dir);

// The sentence for a merge made without a base (FileMerge::base empty):
// nothing was removed, what to check. No line end after it.
std::string KeptBothText(const MergeCounts& counts);

// Why a file was not merged into a journal (core/merge_guard.h), a clause
// without closing punctuation: "файл пустой (0 байт)".
std::string FileFaultText(const FileCheck& check);

// The sentence for a merge or import that would remove `removed` of the
// `records` records of the journal `data_path` (IsMassRemoval), after `when`
// ("При объединении с файлом F"), without closing punctuation.
std::string MassRemovalText(std::string_view when, const std::string& data_path, int64_t removed,
                            int64_t records);

// Why a merge of a file removes that much, a sentence.
inline constexpr char kMassRemovalWhy[] =
    "Так бывает, когда в файле нет части журнала: он сохранён после отбора записей, обрезан "
    "или сделан из давней версии.";

// The sentence for a file of changes merged (FileMerge::changes): what was
// added, nothing removed. No line end after it.
std::string ChangesMergedText(const MergeCounts& counts);

// What MergeConflictCopies did with the copies of the journal `data_path`:
// a heading, then one paragraph per copy, oldest first; `failure` words a
// failure. Lines end in `line_end`. Of more than `most_told` copies, those
// nothing is left to do with (ConflictMerge::done) are counted in a line, and
// the paragraphs of at most `most_told` others follow, so that a box of many
// fits the screen.
std::string ConflictMergesText(const std::string& data_path,
                               const std::vector<ConflictMerge>& merges, std::string_view line_end,
                               const std::function<std::string(const Status&)>& failure,
                               const Utf8Of1251& utf8, size_t most_told);

}  // namespace vardek

#endif  // VARDEK_CORE_USER_TEXT_H_
