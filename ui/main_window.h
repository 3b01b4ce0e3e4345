// The main window: one record at a time in four text boxes, the navigation
// and record buttons, and the menu bar. Also the program-wide window state the
// other dialogs use (the main window, its menu bar, the store it shows).
#ifndef VARDEK_UI_MAIN_WINDOW_H_
#define VARDEK_UI_MAIN_WINDOW_H_

#include <windows.h>

#include <cstdint>

#include "core/record_store.h"
#include "vardek_version.h"

namespace vardek::ui {

// Control identifiers of the main window.
namespace id {
inline constexpr int kRecordLabel = 20;
inline constexpr int kDeviceLabel = 21;
inline constexpr int kSymptomLabel = 22;
inline constexpr int kTechnicianLabel = 23;
inline constexpr int kDiagnosisLabel = 24;
inline constexpr int kRecordCaption = 25;
inline constexpr int kFirst = 26;
inline constexpr int kLast = 27;
inline constexpr int kSelection = 29;
inline constexpr int kCounter = 100;
inline constexpr int kSymptom = 101;
inline constexpr int kTechnician = 102;
inline constexpr int kDevice = 109;
inline constexpr int kDiagnosis = 115;
inline constexpr int kPrevious = 121;
inline constexpr int kNext = 122;
inline constexpr int kAdd = 123;
inline constexpr int kSave = 124;
inline constexpr int kFind = 125;
inline constexpr int kDelete = 126;
inline constexpr int kExit = IDCANCEL;  // 2
}  // namespace id

// Menu command identifiers.
namespace cmd {
inline constexpr UINT kExit = 2;
inline constexpr UINT kHelp = 204;
inline constexpr UINT kAbout = 205;
inline constexpr UINT kListDat = 301;
inline constexpr UINT kSearchBar = 302;
inline constexpr UINT kNewSelection = 304;
inline constexpr UINT kListTxt = 305;
}  // namespace cmd

inline constexpr wchar_t kProgramCaption[] = L"Vardek v." VARDEK_VERSION;

inline constexpr COLORREF kMainBackground = RGB(222, 222, 255);
// Icon resource of the executable; a module without it gets no icon.
inline constexpr int kMainIconId = 103;

// Builds the main window on `store`, runs it modally until it closes and
// returns after it has been destroyed: 0 for every exit (Exit button, File
// menu "Выход", Escape, close box), -1 when the window could not be created.
// The store must outlive the call.
INT_PTR RunMainWindow(RecordStore& store);

// The main window while RunMainWindow runs, else nullptr.
HWND MainWindowHandle();
// Its menu bar, else nullptr.
HMENU MenuBarHandle();
// The store RunMainWindow runs on. Only valid while it runs.
RecordStore& Store();

// Check-mark query: the state flags of menu item `command` on the menu bar;
// 0 while its mark is clear, MFS_CHECKED while it is set.
UINT MenuItemState(UINT command);

// The edit flag: 1 while the boxes hold typed text not yet committed.
int EditDirty();
void SetEditDirty(int value);

// The four navigation buttons, told apart by `id`: 26 First, 27 Last /
// 121 Previous, 122 Next. Each clears EditDirty and shows CurrentIndex.
void FirstLastHandler(HWND main, int id);
void PreviousNextHandler(HWND main, int id);

// Fills the four boxes from record `index` (empty boxes outside the array)
// and the counter; leaves CurrentIndex, the buttons and EditDirty as they were.
void ShowRecord(HWND main, int32_t index);
// Stores the four boxes into record `index` through UpdateRecord.
void StoreFields(HWND main, int32_t index);
// Sets the counter text and the enabled state of Add, Save, Previous, Next,
// Find and Delete.
void RefreshButtons(HWND main);

}  // namespace vardek::ui

#endif  // VARDEK_UI_MAIN_WINDOW_H_
