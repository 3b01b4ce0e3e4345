#include "core/user_text.h"

#include <algorithm>

#include "core/env.h"
#include "core/record.h"

namespace vardek {

const char* FailedOperationText(Status::Op op) {
  switch (op) {
    case Status::Op::kOpen:
      return "не удалось открыть файл";
    case Status::Op::kRead:
      return "не удалось прочитать файл";
    case Status::Op::kWrite:
      return "не удалось записать файл";
    case Status::Op::kFlush:
      return "не удалось сбросить записанные данные на диск";
    case Status::Op::kClose:
      return "не удалось закрыть файл";
    case Status::Op::kRename:
      return "не удалось заменить файл данных новым файлом";
    case Status::Op::kDelete:
      return "не удалось удалить файл";
    case Status::Op::kStat:
      return "не удалось получить сведения о файле";
    case Status::Op::kList:
      return "не удалось прочитать содержимое папки";
    case Status::Op::kReadOnly:
      return "файл данных защищён от записи (атрибут \"только чтение\")";
    case Status::Op::kChanged:
      return "файл данных изменён другой копией программы после загрузки";
    case Status::Op::kOutOfMemory:
      return "недостаточно памяти";
    case Status::Op::kLink:
      return "не удалось создать ещё одно имя (жёсткую ссылку) файла";
    case Status::Op::kCopy:
      return "не удалось скопировать файл";
    case Status::Op::kCreateDir:
      return "не удалось создать папку";
    case Status::Op::kDamaged:
      return "повреждена версия журнала";
    case Status::Op::kLockHeld:
      return "журнал сейчас занят другой копией программы или vardek-tool: она записывает или "
             "объединяет его и держит открытым свой файл блокировки";
    case Status::Op::kNone:
      break;
  }
  return "неизвестная ошибка";
}

std::string FailureSentence(std::string_view what, const Status& failure, std::string_view reason,
                            const FailureWording& wording) {
  std::string text(what);
  if (!failure.path().empty()) {
    text += wording.before_path;
    text += failure.path();
  }
  if (failure.code() != 0) {
    text += wording.before_reason;
    const std::string_view said = reason.empty() ? wording.no_reason : reason;
    if (!said.empty()) {
      text += said;
      text += ' ';
    }
    text += '(';
    text += wording.code_word;
    text += ' ' + std::to_string(failure.code()) + ')';
    text += wording.after_code;
  }
  return text;
}

std::string Counted(uint64_t n, const char* one, const char* few, const char* many) {
  const uint64_t tens = n % 100, units = n % 10;
  const char* word = (tens >= 11 && tens <= 14)   ? many
                     : units == 1                 ? one
                     : (units >= 2 && units <= 4) ? few
                                                  : many;
  return std::to_string(n) + " " + word;
}

std::string QuotedText(std::string_view bytes1251, const Utf8Of1251& utf8) {
  std::string text = "«";
  for (size_t at = 0; at < bytes1251.size();) {
    const size_t end = std::min(bytes1251.find_first_of("\r\n", at), bytes1251.size());
    text += utf8(bytes1251.substr(at, end - at));
    if (end == bytes1251.size()) break;
    text += "⏎";
    at = end + (bytes1251.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return text + "»";
}

namespace {

// The fields of `r` for which keep(f), each named; "" when none.
template <typename Keep>
std::string FieldsText(const RepairRecord& r, Keep keep, const Utf8Of1251& utf8) {
  std::string out;
  for (const Field f : kFields) {
    if (!keep(f)) continue;
    out += std::string(out.empty() ? "" : ", ") + FieldName(f) + " " +
           QuotedText(FieldTextView(r, f), utf8);
  }
  return out;
}

}  // namespace

std::string RecordFieldsText(const RepairRecord& r, const Utf8Of1251& utf8) {
  const std::string out = FieldsText(
      r, [&](Field f) { return !FieldTextView(r, f).empty(); }, utf8);
  return out.empty() ? "все поля пусты" : out;
}

std::string MergeCountsText(const MergeCounts& counts, std::string_view line_end,
                            const Utf8Of1251& utf8) {
  const std::string nl(line_end);
  std::string text = "добавлено записей: " + std::to_string(counts.added) + nl +
                     "удалено записей: " + std::to_string(counts.removed) + nl +
                     "изменено или удалено в обеих копиях: " + std::to_string(counts.both) +
                     " (новые тексты обеих копий сохранены)";
  if (counts.joined > 0) {
    text += nl + "из них изменено в разных полях, обе правки теперь в одной записи: " +
            std::to_string(counts.joined);
  }
  if (!counts.conflicts.empty()) {
    text += nl + "из них одно поле изменено в копиях по-разному, в журнале обе записи " +
            "(оставьте верную): " + std::to_string(counts.conflicts.size());
    for (const MergeConflict& c : counts.conflicts) {
      const auto changed = [&](const RepairRecord& r) {
        return FieldsText(
            r, [&](Field f) { return FieldBytes(r, f) != FieldBytes(c.base, f); }, utf8);
      };
      text += nl + "  было: " + RecordFieldsText(c.base, utf8) + nl +
              "  в одной копии: " + changed(c.mine) + nl + "  в другой копии: " + changed(c.theirs);
    }
  }
  return text;
}

std::string MergeSummaryText(const std::string& data_path, const std::string& base_version,
                             const MergeCounts& counts, std::string_view line_end,
                             const Utf8Of1251& utf8) {
  const std::string nl(line_end);
  if (counts.kept_both != KeptBoth::kNo) {
    return "Файл " + data_path + " был изменён другой копией программы после загрузки." + nl +
           nl + "Ваши изменения объединены с изменениями другой копии и сохранены в файл " +
           data_path + "." + nl + nl + KeptBothText(counts) + ".";
  }
  return "Файл " + data_path + " был изменён другой копией программы после загрузки." + nl + nl +
         "Ваши изменения объединены с изменениями другой копии и сохранены в файл " + data_path +
         ":" + nl + MergeCountsText(counts, line_end, utf8) + nl + nl +
         "Объединение сделано от версии журнала, загруженной этой копией:" + nl + base_version;
}

std::string HistoryNotKeptText(const std::string& data_path, const std::string& history_dir) {
  return "Журнал сохранён в файл " + data_path +
         ", но прежняя версия журнала не сохранена в истории (папка " + history_dir + ")";
}

namespace {

// Why the common version of the two sides was not there to merge from.
std::string KeptBothReason(const MergeCounts& counts) {
  const std::string& file = counts.kept_both_file;
  switch (counts.kept_both) {
    case KeptBoth::kSeveral:
      return "У журнала и файла " + file +
             " несколько разных общих версий, и какая из них исходная, неизвестно";
    case KeptBoth::kGone:
      return "Общая версия журнала и файла " + file + " удалена из истории журнала";
    case KeptBoth::kDamaged:
      return "Файл " + file + " в истории журнала повреждён: он не совпадает с общей версией";
    case KeptBoth::kUnrecorded:
    case KeptBoth::kNo:
      break;
  }
  return "Неизвестно, от какой версии журнала сделан файл " + file +
         ": в истории журнала нет записи о нём";
}

}  // namespace

std::string KeptBothText(const MergeCounts& counts) {
  return KeptBothReason(counts) +
         ", поэтому из журнала ничего не удалено: "
         "добавлены только записи, которых в нём не было (" +
         std::to_string(counts.added) +
         "). Записи, удалённые или изменённые в объединённом файле, могли остаться в журнале "
         "и в прежнем виде (у изменённых — оба текста): проверьте их";
}

std::string FileFaultText(const FileCheck& check) {
  switch (check.fault) {
    case FileFault::kEmpty:
      return "файл пустой (0 байт)";
    case FileFault::kPartialRecord:
      return "длина файла не кратна длине записи журнала (" + std::to_string(kRecordSize) +
             " байта): " + Counted(check.records, "целая запись", "целые записи", "целых записей") +
             " и ещё " + std::to_string(check.trailing) + " байт; файл обрезан или это не журнал";
    case FileFault::kUnsoundRecord:
      return "в записи " + std::to_string(check.record) +
             " нулевые байты или управляющие символы, каких нет в записях журнала (подробно "
             "— vardek-tool check)";
    case FileFault::kNothingInCommon:
      return "в нём нет ни одной записи, общей с журналом и версиями из его истории";
    case FileFault::kNone:
      break;
  }
  return "";
}

std::string MassRemovalText(std::string_view when, const std::string& data_path, int64_t removed,
                            int64_t records) {
  return std::string(when) + " из журнала " + data_path + " было бы удалено " +
         Counted(static_cast<uint64_t>(removed), "запись", "записи", "записей") + " из " +
         std::to_string(records) + " — больше " + std::to_string(kMassRemoval.percent) + "%";
}

std::string ChangesMergedText(const MergeCounts& counts) {
  return "Это файл изменений (только добавленные и исправленные записи), поэтому из журнала "
         "ничего не удалено: добавлены записи, которых в нём не было (" +
         std::to_string(counts.added) +
         "). Записи, удалённые в том сеансе, и прежние тексты исправленных остались в журнале: "
         "проверьте их";
}

namespace {

// Why no copy was merged: the claim `claim_file` was not had (`why`).
std::string NotClaimedText(const std::string& claim_file, const Status& why,
                           const std::string& nl,
                           const std::function<std::string(const Status&)>& failure) {
  if (why.op() == Status::Op::kLockHeld) {
    return "Копии не объединены: их сейчас объединяет другая копия программы или vardek-tool "
           "(она держит файл " +
           claim_file + "). Копии оставлены; объединение будет повторено при следующем запуске.";
  }
  return "Копии не объединены: не удалось занять файл " + claim_file +
         ", который не даёт двум программам объединять копии одновременно." + nl + failure(why) +
         nl +
         "Копии оставлены; объединение будет повторено при следующем запуске. Если ошибка "
         "повторяется, закройте программу и vardek-tool на всех рабочих местах и удалите этот "
         "файл.";
}

// What was done with one copy or save, the paragraph after its name.
std::string CopyMergeText(const ConflictMerge& m, const std::string& data_name,
                          const std::string& nl,
                          const std::function<std::string(const Status&)>& failure,
                          const Utf8Of1251& utf8) {
  using Outcome = FileMerge::Outcome;
  const FileMerge& f = m.merge;
  std::string text;
  if (m.saved) {
    text += "сохранение журнала на другом рабочем месте (или здесь), которое программа "
            "синхронизации не перенесла в журнал:" +
            nl;
  }
  switch (f.outcome) {
    case Outcome::kNotAJournal:
      return text + "не объединена: это не версия этого журнала — " + FileFaultText(f.check) + "." +
             nl + "Копия оставлена, журнал не изменён. Если копия не нужна, удалите её." + nl;
    case Outcome::kRemovalRefused:
      return text + "не объединена: " +
             MassRemovalText("при объединении", data_name, f.counts.removed, f.journal_records) +
             "." + nl + "Удаление не подтверждено: копия оставлена, журнал не изменён." + nl;
    case Outcome::kFailed:
      return text + "не объединена: " + failure(m.status) + nl +
             "Копия оставлена; объединение будет повторено при следующем запуске." + nl;
    case Outcome::kRescued:
      return text + "объединение не удалось записать в журнал, оно сохранено в резервный файл " +
             f.rescue_path + "; копия оставлена." + nl;
    case Outcome::kLink:
      return text + "не объединена: это ссылка на другой файл, она не тронута (не удалена), как и "
                    "файл, на который она указывает." + nl;
    case Outcome::kNotPlainFile:
      return text + "не объединена: это не обычный файл (папка или имя, о котором система не "
                    "сообщает, что за ним), он не тронут." + nl;
    case Outcome::kHeld:
    case Outcome::kNothingChanged:
      text += "все её изменения уже есть в журнале." + nl;
      break;
    case Outcome::kMerged:
      text += f.counts.kept_both != KeptBoth::kNo
                  ? KeptBothText(f.counts) + "." + nl
                  : MergeCountsText(f.counts, nl, utf8) + nl + "(от версии " + BaseName(f.base) +
                        " из истории журнала)" + nl;
      break;
  }
  if (m.saved) return text;  // kept in the history by its machine
  return text + (m.removed ? "Копия удалена." + nl : "Копия не удалена: " + failure(m.status) + nl);
}

}  // namespace

std::string ConflictMergesText(const std::string& data_path,
                               const std::vector<ConflictMerge>& merges, std::string_view line_end,
                               const std::function<std::string(const Status&)>& failure,
                               const Utf8Of1251& utf8, size_t most_told) {
  const std::string nl(line_end);
  std::string text = "Рядом с журналом " + data_path +
                     " найдены копии, которые программа синхронизации папки сохранила, когда "
                     "журнал меняли на двух рабочих местах одновременно. Что с ними сделано, "
                     "старые первыми:" +
                     nl;
  const bool summed = merges.size() > most_told;
  if (summed) {
    const auto done = std::count_if(merges.begin(), merges.end(),
                                    [](const ConflictMerge& m) { return m.done(); });
    text += nl + "Объединено с журналом (копии удалены): " + std::to_string(done) + " из " +
            std::to_string(merges.size()) + "." + nl;
  }
  size_t told = 0, untold = 0;
  for (const ConflictMerge& m : merges) {
    if (m.claim) {
      text += nl + NotClaimedText(BaseName(m.merge.file), m.status, nl, failure) + nl;
      continue;
    }
    if (summed && m.done()) continue;
    if (told == most_told) {
      ++untold;
      continue;
    }
    ++told;
    // Both beside the journal or in its history: their names say enough.
    text += nl + BaseName(m.merge.file) + nl + CopyMergeText(m, BaseName(data_path), nl, failure, utf8);
  }
  if (untold > 0) {
    text += nl + "И ещё не объединено копий: " + std::to_string(untold) +
            "; они оставлены, объединение будет повторено при следующем запуске." + nl;
  }
  return text;
}

}  // namespace vardek
