#include "ui/dialog_template.h"

namespace vardek::win {

namespace {

constexpr WORD kFontPoints = 8;
constexpr wchar_t kFontName[] = L"MS Sans Serif";

}  // namespace

// DLGTEMPLATE: style, dwExtendedStyle (DWORDs), cdit, x, y, cx, cy (WORDs),
// then menu, class and title as WORD arrays, then point size and typeface.
DialogTemplate::DialogTemplate(DWORD style, DWORD ex_style, DluRect rect,
                               std::wstring_view caption) {
  PutDword(style | DS_SETFONT);
  PutDword(ex_style);
  PutWord(0);  // cdit, counted up by Add
  PutWord(static_cast<WORD>(rect.x));
  PutWord(static_cast<WORD>(rect.y));
  PutWord(static_cast<WORD>(rect.cx));
  PutWord(static_cast<WORD>(rect.cy));
  PutWord(0);  // no menu: menu bars are attached after creation
  PutWord(0);  // the predefined dialog class
  PutString(caption);
  PutWord(kFontPoints);
  PutString(kFontName);
}

void DialogTemplate::PutDword(DWORD d) {
  words_.push_back(LOWORD(d));
  words_.push_back(HIWORD(d));
}

void DialogTemplate::PutString(std::wstring_view s) {
  for (wchar_t c : s) words_.push_back(static_cast<WORD>(c));
  words_.push_back(0);
}

void DialogTemplate::AlignDword() {
  if (words_.size() % 2 != 0) words_.push_back(0);
}

// DLGITEMTEMPLATE: style, dwExtendedStyle, x, y, cx, cy, id.
void DialogTemplate::AddItemHeader(int id, DWORD style, DWORD ex_style, DluRect rect) {
  AlignDword();
  PutDword(style);
  PutDword(ex_style);
  PutWord(static_cast<WORD>(rect.x));
  PutWord(static_cast<WORD>(rect.y));
  PutWord(static_cast<WORD>(rect.cx));
  PutWord(static_cast<WORD>(rect.cy));
  PutWord(static_cast<WORD>(id));
  ++count_;
  words_[4] = static_cast<WORD>(count_);
}

DialogTemplate& DialogTemplate::Add(ControlClass cls, int id, std::wstring_view text, DWORD style,
                                    DWORD ex_style, DluRect rect) {
  AddItemHeader(id, style, ex_style, rect);
  PutWord(0xFFFF);
  PutWord(static_cast<WORD>(cls));
  PutString(text);
  PutWord(0);  // no creation data
  return *this;
}

DialogTemplate& DialogTemplate::Add(std::wstring_view class_name, int id, std::wstring_view text,
                                    DWORD style, DWORD ex_style, DluRect rect) {
  AddItemHeader(id, style, ex_style, rect);
  PutString(class_name);
  PutString(text);
  PutWord(0);
  return *this;
}

}  // namespace vardek::win
