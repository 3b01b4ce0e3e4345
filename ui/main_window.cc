#include "ui/main_window.h"

#include <algorithm>

#include "ui/control_ids.h"
#include "ui/dialog_template.h"
#include "ui/dialog_util.h"
#include "ui/file_list.h"
#include "ui/find_dialog.h"
#include "ui/help_about.h"
#include "ui/program_identity.h"
#include "ui/record_commands.h"
#include "ui/record_view.h"
#include "ui/running_program.h"
#include "ui/selection_dialog.h"
#include "ui/testing/probes.h"
#include "win/handles.h"

namespace vardek::ui {
namespace {

using win::ControlClass;
using win::kButtonStyle;
using win::kEditStyle;

// The main window's own state beside the program object; lives while
// RunMainWindow runs and is kept in the window's DWLP_USER.
struct MainState {
  RunningProgram& program;
  HMENU menu = nullptr;  // destroyed with the window it is attached to
  win::SolidBrush background{win::kWindowBackground};
  win::unique_hicon large_icon{};
  win::unique_hicon small_icon{};
};

constexpr DWORD kRightLabel = WS_CHILD | WS_VISIBLE | SS_RIGHT;
constexpr DWORD kDiagnosisStyle = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP |
                                  ES_MULTILINE | ES_AUTOHSCROLL | ES_WANTRETURN;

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

UINT CheckState(bool mark) { return mark ? MFS_CHECKED : 0; }

HMENU BuildMenuBar(const RunningProgram& program) {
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
  SetItemState(settings, cmd::kSearchBar, CheckState(program.search_bar_mark));
  SetItemState(settings, cmd::kNewSelection, CheckState(program.new_selection_mark));
  AppendPopup(bar, settings, L"Настройка");
  return bar;
}

// Turns the mark of menu item `command` over and shows it.
void ToggleMark(MainState& state, UINT command, bool& mark) {
  mark = !mark;
  SetItemState(state.menu, command, CheckState(mark));
}

HICON LoadMainIcon(int size) {
  return static_cast<HICON>(LoadImageW(win::ProgramInstance(), MAKEINTRESOURCEW(kMainIconId),
                                       IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

// The four navigation buttons, told apart by `id`: First, Last / Previous,
// Next. Each goes to its record (GoToRecord).
void FirstLastHandler(RunningProgram& program, int id) {
  GoToRecord(program, id == id::kFirst ? 1 : program.store.RecordCount());
}

void PreviousNextHandler(RunningProgram& program, int id) {
  const RecordStore& store = program.store;
  const int32_t current = store.CurrentIndex();
  GoToRecord(program, id == id::kPrevious ? std::max(1, current - 1)
                                          : std::min(store.RecordCount(), current + 1));
}

BOOL OnInitDialog(MainState& state, HWND main) {
  state.program.main = main;
  state.large_icon.reset(LoadMainIcon(32));
  state.small_icon.reset(LoadMainIcon(16));
  if (state.large_icon)
    SendMessageW(main, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(state.large_icon.get()));
  if (state.small_icon)
    SendMessageW(main, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(state.small_icon.get()));
  state.menu = BuildMenuBar(state.program);
  SetMenu(main, state.menu);
  RefreshButtons(state.program);
  return TRUE;
}

// ShutdownBlockReasonCreate / Destroy where the system has them (looked up at
// run time: not every system the program runs on does).
void SetShutdownReason(HWND main, const wchar_t* reason) {
  using Create = BOOL(WINAPI*)(HWND, LPCWSTR);
  using Destroy = BOOL(WINAPI*)(HWND);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return;
  if (reason != nullptr) {
    if (auto create = reinterpret_cast<Create>(
            reinterpret_cast<void*>(GetProcAddress(user32, "ShutdownBlockReasonCreate")))) {
      create(main, reason);
    }
  } else if (auto destroy = reinterpret_cast<Destroy>(
                 reinterpret_cast<void*>(GetProcAddress(user32, "ShutdownBlockReasonDestroy")))) {
    destroy(main);
  }
}

// Windows asks whether the session may end: yes, always; while there are
// changes to save, Windows is told why the program takes a moment.
INT_PTR OnQueryEndSession(MainState& state) {
  HWND main = state.program.main;
  if (state.program.store.Modified()) SetShutdownReason(main, L"Сохранение журнала ремонтов");
  SetWindowLongPtrW(main, DWLP_MSGRESULT, TRUE);
  return TRUE;
}

// The session ends (`ending`) or its end was called off. Ending, the exit
// save runs here, as nobody can answer a question now: a failure goes to a
// rescue file at once, and what the save cannot finish before Windows ends
// the process the session log still holds. Then the window closes.
INT_PTR OnEndSession(MainState& state, bool ending) {
  RunningProgram& program = state.program;
  if (ending) {
    UnattendedSaveUi nobody;
    SessionLog inactive;  // the UI tests log nothing
    SaveSession(program.env, program.store,
                program.session_log != nullptr ? *program.session_log : inactive, nobody);
  }
  SetShutdownReason(program.main, nullptr);
  if (ending) EndDialog(program.main, 0);
  SetWindowLongPtrW(program.main, DWLP_MSGRESULT, 0);
  return TRUE;
}

INT_PTR OnCtlColorControl(HDC dc, HWND control) {
  const int control_id = GetDlgCtrlID(control);
  if (control_id < id::kFirstTransparent || control_id > id::kLastTransparent) return FALSE;
  return win::TransparentTextColours(dc, GetSysColor(COLOR_WINDOWTEXT));
}

// Menu commands and edit notifications; then the buttons' own handlers.
void MainWindowCommand(MainState& state, int code, int command) {
  RunningProgram& program = state.program;
  HWND main = program.main;
  if (code == EN_UPDATE && !program.EditDirty()) {
    program.SetEditDirty(true);
    RefreshButtons(program);
  }
  switch (command) {
    case cmd::kSearchBar:
      ToggleMark(state, cmd::kSearchBar, program.search_bar_mark);
      break;
    case cmd::kNewSelection:
      ToggleMark(state, cmd::kNewSelection, program.new_selection_mark);
      break;
    case cmd::kListDat:
      ListDataFiles(program);
      break;
    case cmd::kListTxt:
      ListTextFiles(program);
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

void ButtonCommand(RunningProgram& program, int command) {
  switch (command) {
    case id::kFirst:
    case id::kLast:
      FirstLastHandler(program, command);
      break;
    case id::kPrevious:
    case id::kNext:
      PreviousNextHandler(program, command);
      break;
    case id::kAdd:
    case id::kSave:
      AddSaveHandler(program, command);
      break;
    case id::kDelete:
      DeleteHandler(program);
      break;
    case id::kFind:
      ShowFindDialog(program);
      break;
    case id::kSelection:
      ShowSelectionDialog(program);
      break;
    case id::kExit:  // also the File menu's cmd::kExit
      win::CancelHandler(program.main);
      break;
    default:
      break;
  }
}

// Every WM_COMMAND goes to both: the menu commands other than Exit, the box
// identifiers and the button identifiers are all distinct.
INT_PTR OnCommand(MainState& state, int code, int command) {
  MainWindowCommand(state, code, command);
  ButtonCommand(state.program, command);
  return FALSE;
}

INT_PTR MainBody(MainState& state, HWND main, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(state, main);
    case WM_CTLCOLORDLG:
      return state.background.AsResult();
    case WM_CTLCOLORSTATIC:
      return OnCtlColorControl(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam));
    case WM_CTLCOLORBTN:
      return OnCtlColorControl(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam));
    case WM_COMMAND:
      return OnCommand(state, HIWORD(wparam), LOWORD(wparam));
    case WM_QUERYENDSESSION:
      return OnQueryEndSession(state);
    case WM_ENDSESSION:
      return OnEndSession(state, wparam != FALSE);
  }
  return FALSE;
}

}  // namespace

INT_PTR RunMainWindow(RunningProgram& program) {
  MainState state{program};
  const INT_PTR result = win::RunModal<MainBody>(MainTemplate(), nullptr, state);
  program.main = nullptr;
  return result;
}

INT_PTR RunMainWindow(RecordStore& store, Env& env, SessionLog* log) {
  RunningProgram program(store, env);
  program.session_log = log;
  return RunMainWindow(program);
}

}  // namespace vardek::ui
