#include "ui/message_popup.h"

#include <string>

#include "ui/dialog_template.h"
#include "ui/dialog_util.h"
#include "ui/program_identity.h"

namespace vardek::ui {
using win::ControlClass;

bool ShowMessagePopup(HWND owner, std::wstring_view text, int width) {
  const std::wstring line(text);
  const short w = static_cast<short>(width);
  win::DialogTemplate tmpl(
      WS_CAPTION | DS_MODALFRAME | DS_CENTER | DS_SETFONT | DS_3DLOOK | DS_NOFAILCREATE, 0,
      {0, 0, w, 50}, kProgramCaption);
  tmpl.Add(ControlClass::kStatic, win::kNoId, line, WS_CHILD | WS_VISIBLE | SS_CENTER, 0,
           {10, 10, static_cast<short>(w - 20), 14});
  tmpl.Add(ControlClass::kButton, IDOK, L"Ok", win::kButtonStyle, 0,
           {static_cast<short>((w - 40) / 2), 25, 40, 14});
  return win::RunOkBox(tmpl, owner, kPopupColour, RGB(255, 255, 255)) != -1;
}

}  // namespace vardek::ui
