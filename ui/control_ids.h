// Control and menu command identifiers of the program's windows, for every
// file of ui/ and the tests that drive them. A leaf: it includes nothing of
// the program.
#ifndef VARDEK_UI_CONTROL_IDS_H_
#define VARDEK_UI_CONTROL_IDS_H_

#include <windows.h>

namespace vardek::ui {

// Control identifiers of the main window. Those from kFirstTransparent to
// kLastTransparent draw their text over the window colour.
namespace id {
inline constexpr int kFirstTransparent = 20;
inline constexpr int kRecordLabel = 20;
inline constexpr int kDeviceLabel = 21;
inline constexpr int kSymptomLabel = 22;
inline constexpr int kTechnicianLabel = 23;
inline constexpr int kDiagnosisLabel = 24;
inline constexpr int kRecordCaption = 25;
inline constexpr int kFirst = 26;
inline constexpr int kLast = 27;
inline constexpr int kSelection = 29;
inline constexpr int kLastTransparent = 33;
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
inline constexpr int kExit = IDCANCEL;  // also Escape and the close box
}  // namespace id

// Menu command identifiers. They share WM_COMMAND with the controls above:
// the File menu's "Выход" is the Exit button's own identifier, so both reach
// the same handler; the others differ from every control identifier.
namespace cmd {
inline constexpr UINT kExit = id::kExit;
inline constexpr UINT kHelp = 204;
inline constexpr UINT kAbout = 205;
inline constexpr UINT kListDat = 301;
inline constexpr UINT kSearchBar = 302;
inline constexpr UINT kNewSelection = 304;
inline constexpr UINT kListTxt = 305;
}  // namespace cmd

// The find and selection dialogs.
namespace id {
inline constexpr int kFindText = 125;  // the text box of the find and selection dialogs
inline constexpr int kFindNext = 1;    // "Найти / Далее"
}  // namespace id

// The progress dialog.
namespace id {
inline constexpr int kProgressBar = 3072;
inline constexpr int kProgressStatus = 3073;
inline constexpr int kProgressPercent = 3074;
}  // namespace id

// The window of a save that waits for another copy's save.
namespace id {
inline constexpr int kSaveWaitText = 3080;
inline constexpr int kSaveWaitTime = 3081;
}  // namespace id

}  // namespace vardek::ui

#endif  // VARDEK_UI_CONTROL_IDS_H_
