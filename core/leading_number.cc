#include "core/leading_number.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace vardek {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Value of `c` as a digit, or 99 when it is none.
int DigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 99;
}

double AmpersandNumber(std::string_view s) {
  int base = 8;
  if (!s.empty()) {
    switch (s.front()) {
      case 'H':
      case 'h':
        base = 16;
        s.remove_prefix(1);
        break;
      case 'B':
      case 'b':
        base = 2;
        s.remove_prefix(1);
        break;
      case 'O':
      case 'o':
      case 'Q':
      case 'q':
        base = 8;
        s.remove_prefix(1);
        break;
      default:
        break;
    }
  }
  uint64_t value = 0;
  bool any = false;
  for (char c : s) {
    const int d = DigitValue(c);
    if (d >= base) break;
    if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return 0;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    any = true;
  }
  return any ? static_cast<double>(value) : 0;
}

double DecimalNumber(std::string_view s) {
  // Copy the part that fits the form, with the exponent letter as 'e', and
  // let strtod (C locale: the program never changes it) give the value.
  std::string form;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) form += s[i++];
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    if (IsDigit(s[i])) {
      digits = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
    form += s[i];
  }
  if (!digits) return 0;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
    size_t j = i + 1;
    std::string exponent = "e";
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) exponent += s[j++];
    const size_t first_digit = j;
    while (j < s.size() && IsDigit(s[j])) exponent += s[j++];
    if (j > first_digit) form += exponent;
  }
  return std::strtod(form.c_str(), nullptr);
}

}  // namespace

double LeadingNumberValue(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\n'))
    ++start;
  text.remove_prefix(start);
  if (!text.empty() && text.front() == '&') return AmpersandNumber(text.substr(1));
  return DecimalNumber(text);
}

}  // namespace vardek
