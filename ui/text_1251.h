// Window text as the core's Windows-1251 bytes, converted through code page
// 1251 (win/text.h).
#ifndef VARDEK_UI_TEXT_1251_H_
#define VARDEK_UI_TEXT_1251_H_

#include <windows.h>

#include <string>
#include <string_view>

#include "win/text.h"

namespace vardek::win {

// Whole text of a window or control, as Windows-1251 bytes / as UTF-16.
std::string GetText1251(HWND hwnd);
std::wstring GetTextW(HWND hwnd);
// Sets a window's text from bytes; the window shows it up to its first zero byte.
void SetText1251(HWND hwnd, std::string_view bytes);
std::string GetDlgItemText1251(HWND dialog, int id);
void SetDlgItemText1251(HWND dialog, int id, std::string_view bytes);

}  // namespace vardek::win

#endif  // VARDEK_UI_TEXT_1251_H_
