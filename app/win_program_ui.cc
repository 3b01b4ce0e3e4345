#include "app/win_program_ui.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/env.h"
#include "core/error_table.h"
#include "core/user_text.h"
#include "ui/main_window.h"
#include "ui/program_identity.h"
#include "win/system_message.h"
#include "win/text.h"

namespace vardek::app {
namespace {

using win::WidePath;

using ui::kProgramCaption;
constexpr wchar_t kTitle[] = L"Vardek";
// Copies told one by one in the box after a merge of conflict copies; of more,
// those merged are counted, so that the box fits the screen.
constexpr size_t kCopiesToldInBox = 5;

int Box(const std::wstring& text, const wchar_t* title, UINT flags) {
  // No owner: the main window is not there (start-up) or already gone (exit).
  return MessageBoxW(nullptr, text.c_str(), title, flags | MB_SETFOREGROUND);
}

std::wstring Ascii(const char* text) { return std::wstring(text, text + strlen(text)); }

// Record text in the shared wording: through code page 1251, as the window shows it.
std::string Utf8OfRecordText(std::string_view bytes1251) {
  return win::Utf8FromWide(win::WideFrom1251(bytes1251));
}

}  // namespace

std::wstring OpenFailureText(int system_code, const std::string& data_file_name) {
  const int number = SystemErrorNumber(system_code);
  // One CR and no LF between the two lines: that is the box's exact text.
  return L"Ошибка #" + std::to_wstring(number) + L" - " + Ascii(ErrorText(number)) + L"\r" +
         L"открытия файла : " + WidePath(data_file_name);
}

std::wstring FailureText(const Status& failure) {
  static constexpr FailureWording kWording{": ", "\r\n", "", "код ошибки", ""};
  const std::string what = std::string("Причина: ") + FailedOperationText(failure.op());
  return win::WideFromUtf8(FailureSentence(
      what, failure, win::Utf8FromWide(win::SystemMessage(failure.code())), kWording));
}

void WinProgramUi::ReportOpenFailure(const Status& failure, const std::string& data_file_name) {
  Box(OpenFailureText(failure.code(), data_file_name), kProgramCaption, MB_ICONSTOP | MB_OK);
  Box(L"Файл BASE.DAT не найден или поврежден - программа завершается .", kTitle,
      MB_ICONSTOP | MB_OK);
}

void WinProgramUi::ReportOutOfMemory(const std::string& data_file_name) {
  Box(L"Недостаточно памяти, чтобы загрузить журнал из файла " + WidePath(data_file_name) +
          L".\r\n\r\nПрограмма завершается. Файл журнала не изменён.",
      kProgramCaption, MB_ICONSTOP | MB_OK);
}

void WinProgramUi::ReportRecoveredFiles(
    const std::vector<std::pair<std::string, std::string>>& moved) {
  std::wstring text =
      L"Предыдущее сохранение журнала было прервано и оставило после себя файлы.\r\n"
      L"Они не удалены, а сохранены под новыми именами:\r\n\r\n";
  for (const auto& [from, to] : moved) text += WidePath(from) + L" -> " + WidePath(to) + L"\r\n";
  text += L"\r\nФайл журнала загружается как обычно.";
  Box(text, kProgramCaption, MB_ICONINFORMATION | MB_OK);
}

namespace {

std::wstring Wide(const std::string& utf8) { return win::WideFromUtf8(utf8); }

std::wstring RestoredText(const SessionRecovery& r) {
  std::wstring text = L"Восстановлено изменений: " + std::to_wstring(r.changes);
  if (!r.last_change.empty()) text += L" (последнее - " + Wide(r.last_change) + L")";
  return text;
}

constexpr wchar_t kCommittedRescued[] =
    L"\r\n\r\nВсе записи, добавленные и исправленные в том сеансе, сохранены в файл:\r\n";

// What a change of a session was, as far as it reads: "исправление записи 2".
std::wstring ChangeText(int kind, int32_t record) {
  const std::wstring number = record > 0 ? L" " + std::to_wstring(record) : L"";
  switch (kind) {
    case static_cast<int>(Change::kAdded):
      return L"добавление записи";
    case static_cast<int>(Change::kChanged):
      return L"исправление записи" + number;
    case static_cast<int>(Change::kDeleted):
      return L"удаление записи" + number;
  }
  return L"вид изменения не читается";
}

// The sentence of one outcome.
std::wstring OutcomeText(const SessionRecovery& r) {
  switch (r.outcome) {
    case SessionOutcome::kApplied:
      return L"\r\n" + RestoredText(r) + L". Они сохранены в файле журнала.";
    case SessionOutcome::kAppliedToRescue:
      return L"\r\n" + RestoredText(r) +
             L". Файл журнала записать не удалось, поэтому они вместе со всеми записями "
             L"журнала сохранены в файл:\r\n" +
             WidePath(r.rescue_path);
    case SessionOutcome::kJournalGone:
      return L"\r\nЕго изменения не удалось внести в журнал: журнала, с которым работал тот "
             L"сеанс, больше нет ни в файле журнала, ни в его истории." +
             std::wstring(kCommittedRescued) + WidePath(r.rescue_path);
    case SessionOutcome::kDoesNotFit: {
      const UnfitChange& u = r.unfit;
      std::wstring text =
          L"\r\nЕго изменения не удалось внести в журнал: файл сеанса не "
          L"подходит к журналу, с которым работал тот сеанс. Изменение №" +
          std::to_wstring(u.number) + L" (" + ChangeText(static_cast<int>(u.kind), u.record);
      if (!u.time.empty()) text += L", " + Wide(u.time);
      text += L") относится к записи " + std::to_wstring(u.record);
      text += u.record > u.records
                  ? L", а в журнале тогда было записей: " + std::to_wstring(u.records) + L"."
                  : std::wstring(L", а на её месте в журнале другая запись.");
      return text + kCommittedRescued + WidePath(r.rescue_path);
    }
    case SessionOutcome::kLeftForLater:
      return L"\r\nЕго изменения не удалось восстановить.\r\n" + FailureText(r.failure) +
             L"\r\n\r\nФайл сеанса " + WidePath(r.log_path) +
             L" сохранён; восстановление будет повторено при следующем запуске.";
    case SessionOutcome::kNotWritable: {
      std::wstring text = L"\r\nЕго изменения в журнал НЕ внесены";
      if (r.changes > 0) {
        text += L" (изменений: " + std::to_wstring(r.changes);
        if (!r.last_change.empty()) text += L", последнее - " + Wide(r.last_change);
        text += L")";
      }
      return text + L": файл сеанса\r\n" + WidePath(r.log_path) + L"\r\nнельзя изменить.\r\n" +
             FailureText(r.failure) +
             L"\r\n\r\nВнесённые изменения нельзя было бы отметить в нём, и при следующем "
             L"запуске они были бы внесены ещё раз. Снимите с этого файла и его папки защиту "
             L"от записи и запустите программу снова: изменения будут внесены один раз. Не "
             L"вводите их заново.";
    }
    case SessionOutcome::kHeaderUnreadable:
      return L"\r\nФайл сеанса повреждён, его изменения прочитать не удалось, и в журнал "
             L"ничего не внесено. " +
             (r.kept_path.empty()
                  ? L"Файл сеанса оставлен как есть:\r\n" + WidePath(r.log_path)
                  : L"Файл сеанса сохранён под именем:\r\n" + WidePath(r.kept_path));
  }
  return {};
}

// The changes of the log that do not read, and where its bytes are.
std::wstring UnreadableText(const SessionRecovery& r) {
  if (r.unreadable.empty()) return {};
  std::wstring text = L"\r\n\r\nФайл сеанса повреждён. Не удалось прочитать, и поэтому НЕ внесено:";
  for (const UnreadableEntry& u : r.unreadable) {
    text += L"\r\n- изменение №" + std::to_wstring(u.number) + L": " + ChangeText(u.kind, u.record);
    if (!u.time.empty()) text += L", " + Wide(u.time);
  }
  text += L"\r\nПроверьте эти записи и введите изменения заново.";
  if (r.edits_added_as_new > 0) {
    text +=
        L"\r\nНомера записей после нечитаемого изменения ненадёжны, поэтому исправленные "
        L"после него записи (" +
        std::to_wstring(r.edits_added_as_new) +
        L") добавлены в журнал новыми записями, а прежние оставлены как были: удалите "
        L"лишние.";
  }
  if (r.deletions_not_found > 0) {
    text +=
        L"\r\nЗаписей, удалённых после нечитаемого изменения, в журнале уже нет, "
        L"удалять было нечего: " +
        std::to_wstring(r.deletions_not_found) + L".";
  }
  if (!r.kept_path.empty()) {
    text += L"\r\nФайл сеанса целиком сохранён в файл:\r\n" + WidePath(r.kept_path);
  }
  return text;
}

}  // namespace

std::wstring SessionRecoveryText(const SessionRecovery& r) {
  std::wstring text = L"Сеанс работы с журналом";
  if (!r.started.empty()) text += L", начатый " + Wide(r.started) + L",";
  text += L" завершился без сохранения (сбой, снятие задачи или отключение питания).";
  text += OutcomeText(r);
  text += UnreadableText(r);
  if (r.torn) {
    text +=
        L"\r\nПоследнее изменение того сеанса было записано не полностью и не "
        L"восстановлено.";
  }
  if (!r.not_removed.ok()) {
    text += L"\r\n\r\nФайл сеанса " + WidePath(r.log_path) + L" не удалось удалить.\r\n" +
            FailureText(r.not_removed) +
            L"\r\nУдалите его сами: иначе при следующем запуске его изменения будут внесены "
            L"ещё раз.";
  }
  return text;
}

std::wstring SessionsRecoveredText(const std::vector<SessionRecovery>& recovered) {
  std::wstring text;
  for (const SessionRecovery& r : recovered) {
    if (!text.empty()) text += L"\r\n\r\n";
    text += SessionRecoveryText(r);
  }
  return text;
}

void WinProgramUi::ReportSessionsRecovered(const std::vector<SessionRecovery>& recovered) {
  const bool all = std::all_of(recovered.begin(), recovered.end(), [](const SessionRecovery& r) {
    return r.outcome == SessionOutcome::kApplied && r.unreadable.empty() && r.not_removed.ok();
  });
  Box(SessionsRecoveredText(recovered), kProgramCaption,
      (all ? MB_ICONINFORMATION : MB_ICONWARNING) | MB_OK);
}

void WinProgramUi::ReportConflictCopiesMerged(const std::string& data_path,
                                              const std::vector<ConflictMerge>& merges) {
  const bool all =
      std::all_of(merges.begin(), merges.end(), [](const ConflictMerge& m) { return m.done(); });
  const std::string text = ConflictMergesText(
      win::Utf8FromWide(WidePath(data_path)), merges, "\r\n",
      [](const Status& s) { return win::Utf8FromWide(FailureText(s)); }, Utf8OfRecordText,
      kCopiesToldInBox);
  Box(win::WideFromUtf8(text), kProgramCaption,
      (all ? MB_ICONINFORMATION : MB_ICONWARNING) | MB_OK);
}

void WinProgramUi::RunMainWindow(RecordStore& store, SessionLog& log) {
  store_ = &store;
  ui::RunMainWindow(store, env_, &log);
}

std::wstring WinProgramUi::DataFile(const Status& failure) const {
  if (store_ != nullptr) return WidePath(store_->DataFileName());
  return WidePath(failure.path());
}

std::wstring RetrySaveQuestion(const std::wstring& data, const Status& failure) {
  // Another copy saving is no failure of the system: said as what it is.
  const std::wstring why =
      failure.op() == Status::Op::kLockHeld
          ? L"Журнал сейчас сохраняет или объединяет другая копия программы (или vardek-tool): "
            L"она держит файл " +
                WidePath(BaseName(failure.path())) +
                L". Это не ошибка системы: дождитесь, пока она закончит, и нажмите «Повтор»."
          : FailureText(failure);
  return L"Не удалось сохранить журнал в файл " + data + L".\r\n\r\n" + why +
         L"\r\n\r\nФайл " + data +
         L" остался без изменений.\r\n\r\n"
         L"Повтор (Retry) - попробовать сохранить ещё раз.\r\n"
         L"Отмена (Cancel) - записать журнал в отдельный резервный файл.";
}

bool WinProgramUi::AskRetrySave(const Status& failure) {
  return Box(RetrySaveQuestion(DataFile(failure), failure), kProgramCaption,
             MB_RETRYCANCEL | (failure.op() == Status::Op::kLockHeld ? MB_ICONWARNING
                                                                      : MB_ICONSTOP)) == IDRETRY;
}

bool WinProgramUi::KeepWaiting(int waited_ms) {
  if (wait_ == nullptr) wait_ = std::make_unique<ui::SaveWait>();
  return ui::ShowSaveWaitDialog(*wait_, waited_ms);
}

void WinProgramUi::WaitEnded() { wait_.reset(); }

void WinProgramUi::ReportRescued(const std::string& data_path, const std::string& rescue_path,
                                 const Status& why) {
  const std::wstring data = WidePath(data_path);
  std::wstring text;
  if (why.op() == Status::Op::kChanged) {
    text = L"Файл " + data +
           L" был изменён другой копией программы после загрузки, поэтому он не "
           L"перезаписан.\r\n\r\n";
  } else {
    text = L"Журнал не записан в файл " + data + L".\r\n" + FailureText(why) + L"\r\n\r\nФайл " +
           data + L" остался без изменений.\r\n\r\n";
  }
  text += L"Все записи журнала с вашими изменениями сохранены в файл:\r\n" + WidePath(rescue_path);
  Box(text, kProgramCaption, MB_ICONWARNING | MB_OK);
}

bool WinProgramUi::AskRetryAfterRescueFailed(const Status& save_failure,
                                             const Status& rescue_failure) {
  const std::wstring text =
      L"Журнал не удалось записать ни в файл " + DataFile(save_failure) +
      L", ни в резервный файл.\r\n\r\nСохранение. " + FailureText(save_failure) +
      L"\r\n\r\nРезервный файл. " + FailureText(rescue_failure) +
      L"\r\n\r\nПовтор (Retry) - попробовать сохранить ещё раз.\r\n"
      L"Отмена (Cancel) - завершить программу. Изменения этого сеанса останутся только в "
      L"файле сеанса рядом с журналом, и при следующем запуске программа снова попробует "
      L"внести их в журнал; если не записан и он, ВСЕ ИЗМЕНЕНИЯ ЖУРНАЛА ЗА ЭТОТ СЕАНС БУДУТ "
      L"ПОТЕРЯНЫ.";
  return Box(text, kProgramCaption, MB_RETRYCANCEL | MB_ICONSTOP) == IDRETRY;
}

std::wstring MergedText(const std::string& data_path, const std::string& base_version,
                        const MergeCounts& counts) {
  return win::WideFromUtf8(
      MergeSummaryText(data_path, base_version, counts, "\r\n", Utf8OfRecordText));
}

void WinProgramUi::ReportMerged(const std::string& data_path, const std::string& base_version,
                                const MergeCounts& counts) {
  Box(MergedText(data_path, base_version, counts), kProgramCaption, MB_ICONINFORMATION | MB_OK);
}

void WinProgramUi::ReportHistoryNotKept(const std::string& data_path,
                                        const std::string& history_dir, const Status& why) {
  // Each path as WidePath reads it (UTF-8, else Windows-1251), carried
  // through UTF-8 into the shared wording and back unchanged.
  const std::wstring text =
      win::WideFromUtf8(HistoryNotKeptText(win::Utf8FromWide(WidePath(data_path)),
                                           win::Utf8FromWide(WidePath(history_dir)))) +
      L".\r\n\r\n" + FailureText(why);
  Box(text, kProgramCaption, MB_ICONWARNING | MB_OK);
}

std::wstring MassRemovalQuestion(const std::string& data_path, const std::string& file,
                                 int64_t removed, int64_t records) {
  // The program merges only the copies beside the journal: their names say
  // enough. Each as WidePath reads it, carried through UTF-8 into the shared
  // wording and back unchanged.
  const std::string when = "При объединении с копией " + win::Utf8FromWide(WidePath(BaseName(file)));
  return win::WideFromUtf8(MassRemovalText(when, win::Utf8FromWide(WidePath(data_path)),
                                           removed, records)) +
         L".\r\n\r\n" + win::WideFromUtf8(kMassRemovalWhy) +
         L"\r\n\r\nДа (Yes) - объединить и удалить эти записи (нынешний журнал останется в "
         L"истории).\r\nНет (No) - ничего не менять: копия остаётся на месте, и программа "
         L"спросит снова при следующем запуске.";
}

bool WinProgramUi::AskMassRemoval(const std::string& data_path, const std::string& file,
                                  int64_t removed, int64_t records) {
  return Box(MassRemovalQuestion(data_path, file, removed, records), kProgramCaption,
             MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

}  // namespace vardek::app
