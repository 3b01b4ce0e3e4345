#include "app/win_program_ui.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "core/error_table.h"
#include "ui/main_window.h"
#include "ui/text_1251.h"

namespace vardek::app {
namespace {

constexpr const wchar_t* kTitleVersion = ui::kProgramCaption;
constexpr wchar_t kTitle[] = L"Vardek";

int Box(const std::wstring& text, const wchar_t* title, UINT flags) {
  // No owner: the main window is not there (start-up) or already gone (exit).
  return MessageBoxW(nullptr, text.c_str(), title, flags | MB_SETFOREGROUND);
}

std::wstring Ascii(const char* text) { return std::wstring(text, text + strlen(text)); }

const wchar_t* WhatFailed(Status::Op op) {
  switch (op) {
    case Status::Op::kOpen:
      return L"не удалось открыть файл";
    case Status::Op::kRead:
      return L"не удалось прочитать файл";
    case Status::Op::kWrite:
      return L"не удалось записать файл";
    case Status::Op::kFlush:
      return L"не удалось сбросить записанные данные на диск";
    case Status::Op::kClose:
      return L"не удалось закрыть файл";
    case Status::Op::kRename:
      return L"не удалось заменить файл данных новым файлом";
    case Status::Op::kDelete:
      return L"не удалось удалить файл";
    case Status::Op::kStat:
      return L"не удалось получить сведения о файле";
    case Status::Op::kList:
      return L"не удалось прочитать содержимое папки";
    case Status::Op::kVerify:
      return L"записанный файл при проверке не совпал с журналом";
    case Status::Op::kReadOnly:
      return L"файл данных защищён от записи (атрибут \"только чтение\")";
    case Status::Op::kChanged:
      return L"файл данных изменён другой копией программы после загрузки";
    case Status::Op::kOutOfMemory:
      return L"недостаточно памяти";
    case Status::Op::kNone:
      break;
  }
  return L"неизвестная ошибка";
}

// The system's own wording of an error code, without the trailing line break.
std::wstring SystemMessage(int code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (n != 0 && buffer != nullptr) text.assign(buffer, n);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

std::wstring WidePath(const std::string& path) {
  if (path.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                    static_cast<int>(path.size()), nullptr, 0);
  if (n <= 0) return win::WideFrom1251(path);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), out.data(), n);
  return out;
}

std::wstring OpenFailureText(int system_code, const std::string& data_file_name) {
  const int number = SystemErrorNumber(system_code);
  // One CR and no LF between the two lines: that is the box's exact text.
  return L"Ошибка #" + std::to_wstring(number) + L" - " + Ascii(ErrorText(number)) + L"\r" +
         L"открытия файла : " + WidePath(data_file_name);
}

std::wstring FailureText(const Status& failure) {
  std::wstring text = std::wstring(L"Причина: ") + WhatFailed(failure.op());
  if (!failure.path().empty()) text += L": " + WidePath(failure.path());
  if (failure.code() != 0) {
    const std::wstring reason = SystemMessage(failure.code());
    text += L"\r\n";
    if (!reason.empty()) text += reason + L" ";
    text += L"(код ошибки " + std::to_wstring(failure.code()) + L")";
  }
  return text;
}

void WinProgramUi::ReportOpenFailure(const Status& failure, const std::string& data_file_name) {
  Box(OpenFailureText(failure.code(), data_file_name), kTitleVersion, MB_ICONSTOP | MB_OK);
  Box(L"Файл BASE.DAT не найден или поврежден - программа завершается .", kTitle,
      MB_ICONSTOP | MB_OK);
}

void WinProgramUi::ReportOutOfMemory(const std::string& data_file_name) {
  Box(L"Недостаточно памяти, чтобы загрузить журнал из файла " + WidePath(data_file_name) +
          L".\r\n\r\nПрограмма завершается. Файл журнала не изменён.",
      kTitleVersion, MB_ICONSTOP | MB_OK);
}

void WinProgramUi::ReportRecoveredFiles(
    const std::vector<std::pair<std::string, std::string>>& moved) {
  std::wstring text =
      L"Предыдущее сохранение журнала было прервано и оставило после себя файлы.\r\n"
      L"Они не удалены, а сохранены под новыми именами:\r\n\r\n";
  for (const auto& [from, to] : moved) text += WidePath(from) + L" → " + WidePath(to) + L"\r\n";
  text += L"\r\nФайл журнала загружается как обычно.";
  Box(text, kTitleVersion, MB_ICONINFORMATION | MB_OK);
}

void WinProgramUi::RunMainWindow(RecordStore& store) {
  store_ = &store;
  ui::RunMainWindow(store);
}

std::wstring WinProgramUi::DataFile(const Status& failure) const {
  if (store_ != nullptr) return WidePath(store_->DataFileName());
  return WidePath(failure.path());
}

bool WinProgramUi::AskRetrySave(const Status& failure) {
  const std::wstring data = DataFile(failure);
  const std::wstring text = L"Не удалось сохранить журнал в файл " + data + L".\r\n\r\n" +
                            FailureText(failure) + L"\r\n\r\nФайл " + data +
                            L" остался без изменений.\r\n\r\n"
                            L"Повтор (Retry) - попробовать сохранить ещё раз.\r\n"
                            L"Отмена (Cancel) - записать журнал в отдельный резервный файл.";
  return Box(text, kTitleVersion, MB_RETRYCANCEL | MB_ICONSTOP) == IDRETRY;
}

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
  Box(text, kTitleVersion, MB_ICONWARNING | MB_OK);
}

bool WinProgramUi::AskRetryAfterRescueFailed(const Status& save_failure,
                                             const Status& rescue_failure) {
  const std::wstring text =
      L"Журнал не удалось записать ни в файл " + DataFile(save_failure) +
      L", ни в резервный файл.\r\n\r\nСохранение. " + FailureText(save_failure) +
      L"\r\n\r\nРезервный файл. " + FailureText(rescue_failure) +
      L"\r\n\r\nПовтор (Retry) - попробовать сохранить ещё раз.\r\n"
      L"Отмена (Cancel) - завершить программу. ВСЕ ИЗМЕНЕНИЯ ЖУРНАЛА ЗА ЭТОТ СЕАНС БУДУТ "
      L"ПОТЕРЯНЫ.";
  return Box(text, kTitleVersion, MB_RETRYCANCEL | MB_ICONSTOP) == IDRETRY;
}

}  // namespace vardek::app
