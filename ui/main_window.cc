#include "ui/main_window.h"

#include <algorithm>
#include <string>

#include "core/record.h"
#include "ui/dialog_template.h"
#include "ui/dialog_util.h"
#include "ui/file_list.h"
#include "ui/find_dialog.h"
#include "ui/help_about.h"
#include "ui/message_popup.h"
#include "ui/record_commands.h"
#include "ui/selection_dialog.h"
#include "ui/text_1251.h"
#include "win/handles.h"

namespace vardek::ui {
namespace {

using win::ControlClass;
using win::kButtonStyle;
using win::kEditStyle;

// Program-wide window state; lives while RunMainWindow runs.
struct MainState {
  RecordStore* store = nullptr;
  HWND main = nullptr;
  HMENU menu = nullptr;  // destroyed with the window it is attached to
  int edit_dirty = 0;
  win::SolidBrush background{kMainBackground};
  win::unique_hicon large_icon;
  win::unique_hicon small_icon;
};

MainState* g_state = nullptr;

constexpr DWORD kRightLabel = WS_CHILD | WS_VISIBLE | SS_RIGHT;
constexpr DWORD kDiagnosisStyle = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP |
                                  ES_MULTILINE | ES_AUTOHSCROLL | ES_WANTRETURN;
// Controls whose text is drawn over the window colour.
constexpr int kFirstTransparentId = 20;
constexpr int kLastTransparentId = 33;

win::DialogTemplate MainTemplate() {
  win::DialogTemplate t(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_CENTER | DS_SETFONT |
                            DS_3DLOOK | DS_NOFAILCREATE,
                        0, {77, 22, 400, 267}, kProgramCaption);
  // Creation order is the tab order.
  t.Add(ControlClass::kStatic, id::kRecordLabel, L"Запись №", kRightLabel, 0, {275, 5, 60, 8});
  t.Add(ControlClass::kStatic, id::kCounter, L"0000 /0000",
        WS_CHILD | WS_VISIBLE | SS_SUNKEN | SS_CENTER, 0, {341, 4, 50, 10});
  t.Add(ControlClass::kButton, id::kFind, L"Поиск", kButtonStyle, 0, {341, 22, 50, 14});
  t.Add(ControlClass::kButton, id::kSelection, L"Выборка", kButtonStyle, 0, {341, 40, 50, 14});
  t.Add(ControlClass::kStatic, id::kDeviceLabel, L"Устройство", kRightLabel, 0, {5, 7, 60, 8});
  t.Add(ControlClass::kEdit, id::kDevice, L"", kEditStyle, WS_EX_CLIENTEDGE, {68, 5, 150, 12});
  t.Add(ControlClass::kStatic, id::kSymptomLabel, L"Признак", kRightLabel, 0, {5, 25, 60, 8});
  t.Add(ControlClass::kEdit, id::kSymptom, L"Введите признаки ( симптомы ) неисправности",
        kEditStyle, WS_EX_CLIENTEDGE, {68, 23, 250, 12});
  t.Add(ControlClass::kStatic, id::kTechnicianLabel, L"Фамилия", kRightLabel, 0, {5, 42, 60, 8});
  t.Add(ControlClass::kEdit, id::kTechnician, L"", kEditStyle, WS_EX_CLIENTEDGE, {68, 40, 150, 12});
  t.Add(ControlClass::kStatic, id::kDiagnosisLabel, L"Диагноз", kRightLabel, 0, {5, 60, 60, 8});
  t.Add(ControlClass::kEdit, id::kDiagnosis, L"Что неисправно ( и/или методика лечения ) :",
        kDiagnosisStyle, WS_EX_CLIENTEDGE, {68, 58, 323, 160});
  t.Add(ControlClass::kStatic, id::kRecordCaption, L"Запись :", win::kLabelStyle, 0,
        {10, 190, 60, 8});
  t.Add(ControlClass::kButton, id::kFirst, L"Первая", kButtonStyle, 0, {10, 200, 50, 14});
  t.Add(ControlClass::kButton, id::kLast, L"Последняя", kButtonStyle, 0, {10, 215, 50, 14});
  t.Add(ControlClass::kButton, id::kPrevious, L"Предыдущая", kButtonStyle, 0, {10, 233, 60, 14});
  t.Add(ControlClass::kButton, id::kNext, L"Следующая", kButtonStyle, 0, {80, 233, 60, 14});
  t.Add(ControlClass::kButton, id::kAdd, L"Добавить", kButtonStyle, 0, {150, 233, 50, 14});
  t.Add(ControlClass::kButton, id::kSave, L"Сохранить", kButtonStyle, 0, {210, 233, 50, 14});
  t.Add(ControlClass::kButton, id::kDelete, L"Удалить", kButtonStyle, 0, {270, 233, 40, 14});
  t.Add(ControlClass::kButton, id::kExit, L"Выход", kButtonStyle, 0, {350, 233, 40, 14});
  return t;
}

void AppendItem(HMENU menu, UINT command, const wchar_t* text) {
  AppendMenuW(menu, MF_STRING, command, text);
}
void AppendSeparator(HMENU menu) { AppendMenuW(menu, MF_SEPARATOR, 0, nullptr); }
void AppendPopup(HMENU parent, HMENU popup, const wchar_t* text) {
  AppendMenuW(parent, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), text);
}

void SetItemState(HMENU menu, UINT command, UINT state) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STATE;
  info.fState = state;
  SetMenuItemInfoW(menu, command, FALSE, &info);  // a failure is ignored
}

HMENU BuildMenuBar() {
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  HMENU file_list = CreatePopupMenu();
  AppendItem(file_list, cmd::kListDat, L"*.DAT");
  AppendItem(file_list, cmd::kListTxt, L"*.TXT");
  AppendPopup(file, file_list, L"Список файлов");
  AppendSeparator(file);
  AppendItem(file, cmd::kExit, L"Выход");
  AppendPopup(bar, file, L"Файл");

  HMENU help = CreatePopupMenu();
  AppendItem(help, cmd::kHelp, L"Справка");
  AppendSeparator(help);
  AppendItem(help, cmd::kAbout, L"О программе");
  AppendPopup(bar, help, L"Помощь");

  HMENU settings = CreatePopupMenu();
  AppendItem(settings, cmd::kSearchBar, L"Линейка поиска");
  AppendSeparator(settings);
  AppendItem(settings, cmd::kNewSelection, L"Новая выборка");
  SetItemState(settings, cmd::kNewSelection, MFS_CHECKED);
  AppendPopup(bar, settings, L"Настройка");
  return bar;
}

void ToggleCheck(UINT command) {
  SetItemState(g_state->menu, command, MenuItemState(command) == 0 ? MFS_CHECKED : 0);
}

HICON LoadMainIcon(int size) {
  return static_cast<HICON>(LoadImageW(win::ProgramInstance(), MAKEINTRESOURCEW(kMainIconId),
                                       IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

void EnableItem(HWND main, int control, bool enable) {
  EnableWindow(GetDlgItem(main, control), enable ? TRUE : FALSE);
}

void SetCounter(HWND main) {
  const RecordStore& store = Store();
  const std::string text =
      std::to_string(store.CurrentIndex()) + " / " + std::to_string(store.RecordCount());
  win::SetDlgItemText1251(main, id::kCounter, text);
}

BOOL OnInitDialog(HWND main) {
  g_state->main = main;
  g_state->large_icon.reset(LoadMainIcon(32));
  g_state->small_icon.reset(LoadMainIcon(16));
  if (g_state->large_icon)
    SendMessageW(main, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(g_state->large_icon.get()));
  if (g_state->small_icon)
    SendMessageW(main, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(g_state->small_icon.get()));
  g_state->menu = BuildMenuBar();
  SetMenu(main, g_state->menu);
  RefreshButtons(main);
  return TRUE;
}

INT_PTR OnCtlColorDlg() { return g_state->background.AsResult(); }

INT_PTR OnCtlColorControl(HDC dc, HWND control) {
  const int control_id = GetDlgCtrlID(control);
  if (control_id < kFirstTransparentId || control_id > kLastTransparentId) return FALSE;
  return win::TransparentTextColours(dc, GetSysColor(COLOR_WINDOWTEXT));
}

// Menu commands and edit notifications; then the buttons' own handlers.
void MainWindowCommand(HWND main, int code, int command) {
  if (code == EN_UPDATE && g_state->edit_dirty == 0) {
    g_state->edit_dirty = 1;
    RefreshButtons(main);
  }
  switch (command) {
    case cmd::kSearchBar:
      ToggleCheck(cmd::kSearchBar);
      break;
    case cmd::kNewSelection:
      ToggleCheck(cmd::kNewSelection);
      break;
    case cmd::kListDat:
      ListDataFiles(main);
      break;
    case cmd::kListTxt:
      ListTextFiles(main);
      break;
    case cmd::kHelp:
      ShowHelpText();
      break;
    case cmd::kAbout:
      ShowAboutBox(main);
      break;
    default:
      break;
  }
}

void ButtonCommand(HWND main, int command) {
  switch (command) {
    case id::kFirst:
    case id::kLast:
      FirstLastHandler(main, command);
      break;
    case id::kPrevious:
    case id::kNext:
      PreviousNextHandler(main, command);
      break;
    case id::kAdd:
    case id::kSave:
      AddSaveHandler(main, command);
      break;
    case id::kDelete:
      DeleteHandler(main);
      break;
    case id::kFind:
      OpenFindDialog(main);
      break;
    case id::kSelection:
      SelectionCommand(main);
      break;
    case id::kExit:
      CancelHandler(main);
      break;
    default:
      break;
  }
}

INT_PTR OnCommand(HWND main, int code, int command) {
  MainWindowCommand(main, code, command);
  ButtonCommand(main, command);  // box and button identifiers never overlap
  return FALSE;
}

INT_PTR MainBody(HWND main, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(main);
    case WM_CTLCOLORDLG:
      return OnCtlColorDlg();
    case WM_CTLCOLORSTATIC:
      return OnCtlColorControl(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam));
    case WM_CTLCOLORBTN:
      return OnCtlColorControl(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam));
    case WM_COMMAND:
      return OnCommand(main, HIWORD(wparam), LOWORD(wparam));
  }
  return FALSE;
}

}  // namespace

INT_PTR RunMainWindow(RecordStore& store) {
  MainState state;
  state.store = &store;
  g_state = &state;
  const INT_PTR result = win::RunModal(MainTemplate(), nullptr, win::GuardedDialogProc<MainBody>);
  g_state = nullptr;
  return result;
}

HWND MainWindowHandle() { return g_state ? g_state->main : nullptr; }
HMENU MenuBarHandle() { return g_state ? g_state->menu : nullptr; }
RecordStore& Store() { return *g_state->store; }

UINT MenuItemState(UINT command) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STATE;
  if (!g_state || !GetMenuItemInfoW(g_state->menu, command, FALSE, &info)) return 0;
  // Only the check mark is state these items ever get; highlight bits of an
  // open menu must not read as a mark.
  return info.fState & MFS_CHECKED;
}

int EditDirty() { return g_state ? g_state->edit_dirty : 0; }
void SetEditDirty(int value) {
  if (g_state) g_state->edit_dirty = value;
}

void ShowRecord(HWND main, int32_t index) {
  const RecordStore& store = Store();
  const RepairRecord record = store.WithinArray(index) ? store.Record(index) : RepairRecord{};
  const int remembered = g_state->edit_dirty;
  g_state->edit_dirty = 1;  // the boxes' own change notifications are no edit
  win::SetDlgItemText1251(main, id::kDevice, FieldText(record, Field::kDevice));
  win::SetDlgItemText1251(main, id::kSymptom, FieldText(record, Field::kSymptom));
  win::SetDlgItemText1251(main, id::kTechnician, FieldText(record, Field::kTechnician));
  win::SetDlgItemText1251(main, id::kDiagnosis, FieldText(record, Field::kDiagnosis));
  SetCounter(main);
  g_state->edit_dirty = remembered;
}

void StoreFields(HWND main, int32_t index) {
  const std::string device = win::GetDlgItemText1251(main, id::kDevice);
  const std::string symptom = win::GetDlgItemText1251(main, id::kSymptom);
  const std::string technician = win::GetDlgItemText1251(main, id::kTechnician);
  const std::string diagnosis = win::GetDlgItemText1251(main, id::kDiagnosis);
  Store().UpdateRecord(index, device, symptom, technician, diagnosis);
}

void RefreshButtons(HWND main) {
  const RecordStore& store = Store();
  const bool dirty = g_state->edit_dirty != 0;
  EnableItem(main, id::kAdd, dirty);
  EnableItem(main, id::kSave, dirty);
  SetCounter(main);
  const bool any = store.RecordCount() != 0;
  EnableItem(main, id::kFind, any);
  EnableItem(main, id::kDelete, any);
  EnableItem(main, id::kPrevious, any && store.CurrentIndex() > 1);
  EnableItem(main, id::kNext, any && store.CurrentIndex() < store.RecordCount());
}

void FirstLastHandler(HWND main, int id) {
  RecordStore& store = Store();
  store.SetCurrentIndex(id == id::kFirst ? 1 : store.RecordCount());
  g_state->edit_dirty = 0;
  ShowRecord(main, store.CurrentIndex());
  RefreshButtons(main);
}

void PreviousNextHandler(HWND main, int id) {
  RecordStore& store = Store();
  const int32_t current = store.CurrentIndex();
  store.SetCurrentIndex(id == id::kPrevious ? std::max(1, current - 1)
                                            : std::min(store.RecordCount(), current + 1));
  g_state->edit_dirty = 0;
  ShowRecord(main, store.CurrentIndex());
  RefreshButtons(main);
}

}  // namespace vardek::ui
