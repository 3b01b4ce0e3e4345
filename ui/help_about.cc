#include "ui/help_about.h"

#include <string_view>

#include "ui/dialog_template.h"
#include "ui/dialog_util.h"
#include "ui/program_identity.h"
#include "ui/testing/probes.h"

namespace vardek::ui {
namespace {

using win::ControlClass;

// A CR alone ends a line of the message; two leave an empty line.
constexpr wchar_t kCr[] = L"\r";
constexpr wchar_t kCrCr[] = L"\r\r";

struct Piece {
  std::wstring_view text;
  std::wstring_view then;
};

// clang-format off
constexpr Piece kReference[] = {
  {L"     Программа предназначена для накопления и поиска данных по ремонту любого оборудования.", kCr},
  {L"Программа может быть использована в качестве сменного журнала и/или пособия для обучения новых кадров.", kCr},
  {L"Разумеется , что в данном случае потребуется сохранение отдельно исходного файла базы данных.", kCr},
  {L"Имеются режимы выборки, поиска , повторного поиска, вставки, добавления и удаления записей .", kCr},
  {L"Данные по всем устройствам хранятся в файле BASE.DAT . Размер поля << Диагноз >> - до 20 строк.", kCr},
  {L"При отсутствии файла BASE.DAT он будет создан автоматически рядом с программным.", kCrCr},
  {L"Корректировка записей вне данной программы запрещена .", kCrCr},
  {L"Назначение кнопок :", kCrCr},
  {L"<< Сохранить >> - сохранить изменения текущей записи после корректировки .", kCrCr},
  {L"<< Добавить >>  - ввод новой записи . Исправьте текущую запись и нажмите кнопку << Добавить >>.", L"\r                              "},
  {L"После корректировки записи введите Фамилию (Ф.И.О.) наладчика.", kCrCr},
  {L"<<  Поиск  >>", L"     "},
  {L" - поиск контекста по всем полям и повторный поиск с выводом записи на экран.", kCrCr},
  {L"<< Выборка >>   - поиск контекста по всем полям . Отчет сохраняется в текстовый файл Temp.txt .", kCrCr},
  {L"Возможно накопление данных выборки, если выбрать пункты меню Настройка/Новая выборка (нужно отключить данную настройку).", kCr},
  {L"Текстовый файл выборки можно просмотреть и распечатать, выбрав пункты меню Файл/Список.", kCrCr},
  {L"Возможна платная доработка программы (в разумных пределах) с учётом пожеланий заказчика.", L""},
};
// clang-format on

constexpr wchar_t kHelpCaption[] = L"Справка ";

constexpr COLORREF kAboutBlue = RGB(0, 0, 255);
constexpr COLORREF kAboutText = RGB(255, 255, 255);
constexpr wchar_t kAboutLabel[] = L"Программа << Вардек >>\rАвтор - команда Vardek";

}  // namespace

std::wstring ReferenceText() {
  std::wstring text;
  for (const Piece& p : kReference) {
    text += p.text;
    text += p.then;
  }
  return text;
}

void ShowHelpText() {
  const std::wstring text = ReferenceText();
  MessageBoxW(nullptr, text.c_str(), kHelpCaption, MB_OK | MB_ICONINFORMATION);
}

void ShowAboutBox(HWND main) {
  win::DialogTemplate tmpl(
      WS_CAPTION | DS_MODALFRAME | DS_CENTER | DS_SETFONT | DS_3DLOOK | DS_NOFAILCREATE, 0,
      {0, 0, 170, 60}, kProgramCaption);
  tmpl.Add(ControlClass::kStatic, win::kNoId, kAboutLabel, WS_CHILD | WS_VISIBLE | SS_CENTER, 0,
           {15, 10, 130, 34});
  tmpl.Add(ControlClass::kButton, IDOK, L"&Ok", win::kButtonStyle, 0, {60, 32, 40, 14});
  win::RunOkBox(tmpl, main, kAboutBlue, kAboutText);
}

}  // namespace vardek::ui
