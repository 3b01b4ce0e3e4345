// The main window's record commands: Add and Save commit the four boxes after
// the field check, Delete removes the current record after a confirmation.
#ifndef VARDEK_UI_RECORD_COMMANDS_H_
#define VARDEK_UI_RECORD_COMMANDS_H_

#include <windows.h>

#include <string_view>

namespace vardek::ui {

// Handler of Add (123) and Save (124), told apart by `id`. Refused by the
// field check: nothing changes. Accepted: Add, or Save on an empty store,
// appends a record first; then the boxes go into the current record,
// EditDirty becomes 0 and the buttons are refreshed. The boxes keep showing
// what was typed.
void AddSaveHandler(HWND main, int id);

// Handler of Delete (126): asks with DeleteConfirmation and, on "Да", deletes
// the current record and shows the one now at CurrentIndex.
void DeleteHandler(HWND main);

// The four texts in the order Device, Diagnosis, Symptom, Technician: the
// first that is empty (or, except Diagnosis, begins with a positive number)
// is reported in a MessagePopup owned by `main`, after which `main` comes to
// the foreground and its box gets the focus. true when all four pass.
bool FieldCheck(HWND main, std::string_view device, std::string_view symptom,
                std::string_view technician, std::string_view diagnosis);

// The modal "really delete?" question: 1 for "Да"; 0 for "Отмена", Escape,
// the close box, and when it cannot be shown.
int DeleteConfirmation(HWND main);

// Messages of the field check, in its order.
inline constexpr wchar_t kDeviceMissing[] = L"Введите наименование устройства !";
inline constexpr wchar_t kDiagnosisMissing[] = L"Введите причину бага или метод поиска !";
inline constexpr wchar_t kSymptomMissing[] = L"Введите признак неисправности !";
inline constexpr wchar_t kTechnicianMissing[] = L"Введите Фамилию наладчика !";
// Shown when the store cannot grow by one record.
inline constexpr wchar_t kNoMemoryForRecord[] = L"Не хватает памяти для новой записи !";

}  // namespace vardek::ui

#endif  // VARDEK_UI_RECORD_COMMANDS_H_
