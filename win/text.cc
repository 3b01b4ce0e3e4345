#include "win/text.h"

namespace vardek::win {
namespace {

std::wstring ToWide(UINT code_page, DWORD flags, std::string_view bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(code_page, flags, bytes.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, flags, bytes.data(), size, out.data(), n);
  return out;
}

std::string FromWide(UINT code_page, std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(code_page, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(code_page, 0, text.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::wstring WideFrom1251(std::string_view bytes) { return ToWide(kCodePage1251, 0, bytes); }
std::string Cp1251FromWide(std::wstring_view text) { return FromWide(kCodePage1251, text); }
std::wstring WideFromUtf8(std::string_view text) { return ToWide(CP_UTF8, 0, text); }
std::string Utf8FromWide(std::wstring_view text) { return FromWide(CP_UTF8, text); }

std::wstring WidePath(std::string_view path) {
  if (path.empty()) return {};
  const std::wstring utf16 = ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, path);
  return utf16.empty() ? WideFrom1251(path) : utf16;
}

}  // namespace vardek::win
