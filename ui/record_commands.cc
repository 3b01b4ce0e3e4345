#include "ui/record_commands.h"

#include <string>

#include "core/leading_number.h"
#include "ui/dialog_template.h"
#include "ui/dialog_util.h"
#include "ui/main_window.h"
#include "ui/message_popup.h"
#include "ui/text_1251.h"

namespace vardek::ui {
namespace {

using win::ControlClass;

struct CheckRow {
  std::string_view text;
  bool number_refused;  // a text beginning with a positive number is no name
  const wchar_t* message;
  int width;
  int box;
};

bool Refused(const CheckRow& row) {
  return row.text.empty() || (row.number_refused && LeadingNumberValue(row.text) > 0);
}

BOOL OnConfirmInit(HWND dialog) {
  SetWindowTextW(dialog, L" Удаление записи");
  return TRUE;
}

INT_PTR OnConfirmCommand(HWND dialog, int id) {
  if (id == IDOK) AcceptHandler(dialog);
  if (id == IDCANCEL) CancelHandler(dialog);  // also Escape and the close box
  return FALSE;
}

INT_PTR ConfirmBody(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return OnConfirmInit(dialog);
    case WM_COMMAND:
      return OnConfirmCommand(dialog, LOWORD(wparam));
  }
  return FALSE;
}

}  // namespace

bool FieldCheck(HWND main, std::string_view device, std::string_view symptom,
                std::string_view technician, std::string_view diagnosis) {
  const CheckRow rows[] = {
      {device, true, kDeviceMissing, kPopupWidth, id::kDevice},
      {diagnosis, false, kDiagnosisMissing, kPopupWidthLong, id::kDiagnosis},
      {symptom, true, kSymptomMissing, kPopupWidth, id::kSymptom},
      {technician, true, kTechnicianMissing, kPopupWidth, id::kTechnician},
  };
  for (const CheckRow& row : rows) {
    if (!Refused(row)) continue;
    if (MessagePopup(main, row.message, row.width)) {
      SetForegroundWindow(main);
      SetFocus(GetDlgItem(main, row.box));
    }
    return false;
  }
  return true;
}

void AddSaveHandler(HWND main, int id) {
  const std::string device = win::GetDlgItemText1251(main, id::kDevice);
  const std::string symptom = win::GetDlgItemText1251(main, id::kSymptom);
  const std::string technician = win::GetDlgItemText1251(main, id::kTechnician);
  const std::string diagnosis = win::GetDlgItemText1251(main, id::kDiagnosis);
  if (!FieldCheck(main, device, symptom, technician, diagnosis)) return;
  RecordStore& store = Store();
  if (id == id::kAdd || store.RecordCount() <= 0) {
    if (!store.AppendRecord().ok()) {
      // The store is as it was: keep the typed text and the buttons for another try.
      MessagePopup(main, kNoMemoryForRecord, kPopupWidthLong);
      return;
    }
  }
  StoreFields(main, store.CurrentIndex());
  SetEditDirty(0);
  RefreshButtons(main);
}

int DeleteConfirmation(HWND main) {
  win::DialogTemplate tmpl(WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT |
                               DS_3DLOOK | DS_NOFAILCREATE,
                           0, {0, 0, 150, 50}, kProgramCaption);
  tmpl.Add(ControlClass::kStatic, win::kNoId, L"Вы уверены, что желаете\r\nУдалить эту запись ?",
           WS_CHILD | WS_VISIBLE | SS_CENTER, 0, {10, 7, 130, 28});
  tmpl.Add(ControlClass::kButton, IDOK, L"Да", win::kButtonStyle, 0, {30, 30, 40, 14});
  tmpl.Add(ControlClass::kButton, IDCANCEL, L"Отмена", win::kButtonStyle, 0, {80, 30, 40, 14});
  MessageBeep(MB_OK);
  return win::RunModal(tmpl, main, win::GuardedDialogProc<ConfirmBody>) == 1 ? 1 : 0;
}

void DeleteHandler(HWND main) {
  RecordStore& store = Store();
  if (store.CurrentIndex() < 1 || store.CurrentIndex() > store.RecordCount()) return;
  if (DeleteConfirmation(main) == 0) return;
  store.DeleteRecord(store.CurrentIndex());
  SetEditDirty(0);
  RefreshButtons(main);
  ShowRecord(main, store.CurrentIndex());
}

}  // namespace vardek::ui
