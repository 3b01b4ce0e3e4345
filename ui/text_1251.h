// Window text at the boundary between the core's Windows-1251 bytes and the
// W API. The conversion always uses code page 1251, never the system's ANSI
// code page, so the program shows and stores the same as on a Russian Windows
// whatever the locale.
#ifndef VARDEK_UI_TEXT_1251_H_
#define VARDEK_UI_TEXT_1251_H_

#include <windows.h>

#include <string>
#include <string_view>

namespace vardek::win {

inline constexpr UINT kCodePage1251 = 1251;

// Every byte maps to one UTF-16 unit; zero bytes stay zero units.
std::wstring WideFrom1251(std::string_view bytes);
// Characters outside the code page become what a Russian Windows' A API would
// give for them (its best fit, else '?').
std::string BytesTo1251(std::wstring_view text);

// Whole text of a window or control, as Windows-1251 bytes / as UTF-16.
std::string GetText1251(HWND hwnd);
std::wstring GetTextW(HWND hwnd);
// Sets a window's text from bytes; the window shows it up to its first zero byte.
void SetText1251(HWND hwnd, std::string_view bytes);
std::string GetDlgItemText1251(HWND dialog, int id);
void SetDlgItemText1251(HWND dialog, int id, std::string_view bytes);

}  // namespace vardek::win

#endif  // VARDEK_UI_TEXT_1251_H_
