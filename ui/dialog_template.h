// In-memory dialog templates. Every dialog of the program is built at run
// time through this one builder: a DLGTEMPLATE header followed by one
// DLGITEMTEMPLATE per control, each DWORD-aligned, in creation (tab) order.
//
//   DialogTemplate t(WS_CAPTION | DS_SETFONT, 0, {0, 0, 150, 50}, L"Caption");
//   t.Add(ControlClass::kButton, 1, L"Ok", kButtonStyle, 0, {55, 25, 40, 14});
//   DialogBoxIndirectParamW(instance, t.get(), owner, Proc, param);
#ifndef VARDEK_UI_DIALOG_TEMPLATE_H_
#define VARDEK_UI_DIALOG_TEMPLATE_H_

#include <windows.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace vardek::win {

// Predefined control classes, by their template atoms.
enum class ControlClass : WORD { kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082 };

struct DluRect {
  short x, y, cx, cy;
};

// Styles shared by most controls.
inline constexpr DWORD kLabelStyle = WS_CHILD | WS_VISIBLE | SS_LEFT;
inline constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
inline constexpr DWORD kEditStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL;
// A control without identifier (IDC_STATIC).
inline constexpr int kNoId = -1;

class DialogTemplate {
 public:
  // Every dialog uses MS Sans Serif 8; DS_SETFONT is added to `style`.
  DialogTemplate(DWORD style, DWORD ex_style, DluRect rect, std::wstring_view caption);

  DialogTemplate& Add(ControlClass cls, int id, std::wstring_view text, DWORD style, DWORD ex_style,
                      DluRect rect);
  // A control of a registered window class given by name ("msctls_progress32").
  DialogTemplate& Add(std::wstring_view class_name, int id, std::wstring_view text, DWORD style,
                      DWORD ex_style, DluRect rect);

  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void AlignDword();
  void PutWord(WORD w) { words_.push_back(w); }
  void PutDword(DWORD d);
  void PutString(std::wstring_view s);
  void AddItemHeader(int id, DWORD style, DWORD ex_style, DluRect rect);

  // WORD storage keeps the buffer 2-byte aligned; vector data is at least
  // DWORD aligned, which the header needs.
  std::vector<WORD> words_;
  int count_ = 0;  // controls added, the header's cdit
};

}  // namespace vardek::win

#endif  // VARDEK_UI_DIALOG_TEMPLATE_H_
