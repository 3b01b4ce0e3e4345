#include "ui/text_1251.h"

namespace vardek::win {

std::wstring WideFrom1251(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int n = MultiByteToWideChar(kCodePage1251, 0, bytes.data(), static_cast<int>(bytes.size()),
                                    nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(kCodePage1251, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(),
                      n);
  return out;
}

std::string BytesTo1251(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(kCodePage1251, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(kCodePage1251, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring GetTextW(HWND hwnd) {
  const int len = GetWindowTextLengthW(hwnd);
  if (len <= 0) return {};
  std::wstring out(static_cast<size_t>(len) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, out.data(), len + 1);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

std::string GetText1251(HWND hwnd) { return BytesTo1251(GetTextW(hwnd)); }

void SetText1251(HWND hwnd, std::string_view bytes) {
  SetWindowTextW(hwnd, WideFrom1251(bytes).c_str());
}

std::string GetDlgItemText1251(HWND dialog, int id) { return GetText1251(GetDlgItem(dialog, id)); }

void SetDlgItemText1251(HWND dialog, int id, std::string_view bytes) {
  SetText1251(GetDlgItem(dialog, id), bytes);
}

}  // namespace vardek::win
