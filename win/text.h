// Text conversions at the boundary of the W API. The core holds record text
// as Windows-1251 bytes and paths as UTF-8; the W API takes UTF-16. Record
// text always goes through code page 1251, never the system's ANSI code page,
// so the program shows and stores the same as on a Russian Windows whatever
// the locale.
#ifndef VARDEK_WIN_TEXT_H_
#define VARDEK_WIN_TEXT_H_

#include <windows.h>

#include <string>
#include <string_view>

namespace vardek::win {

inline constexpr UINT kCodePage1251 = 1251;

// Every byte maps to one UTF-16 unit; zero bytes stay zero units.
std::wstring WideFrom1251(std::string_view bytes);
// Characters outside the code page become what a Russian Windows' A API would
// give for them (its best fit, else '?').
std::string Cp1251FromWide(std::wstring_view text);

// UTF-8 <-> UTF-16; malformed input becomes U+FFFD / '?' as the system maps it.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

// A path from the core: UTF-8, or Windows-1251 bytes if it is not valid UTF-8.
std::wstring WidePath(std::string_view path);

}  // namespace vardek::win

#endif  // VARDEK_WIN_TEXT_H_
