#include "ui/text_1251.h"

namespace vardek::win {

std::wstring GetTextW(HWND hwnd) {
  const int len = GetWindowTextLengthW(hwnd);
  if (len <= 0) return {};
  std::wstring out(static_cast<size_t>(len) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, out.data(), len + 1);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

std::string GetText1251(HWND hwnd) { return Cp1251FromWide(GetTextW(hwnd)); }

void SetText1251(HWND hwnd, std::string_view bytes) {
  SetWindowTextW(hwnd, WideFrom1251(bytes).c_str());
}

std::string GetDlgItemText1251(HWND dialog, int id) { return GetText1251(GetDlgItem(dialog, id)); }

void SetDlgItemText1251(HWND dialog, int id, std::string_view bytes) {
  SetText1251(GetDlgItem(dialog, id), bytes);
}

}  // namespace vardek::win
