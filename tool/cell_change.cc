#include "tool/cell_change.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace vardek::tool {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from `at` on; how many.
size_t Digits(std::string_view s, size_t at) {
  size_t n = 0;
  while (at + n < s.size() && IsDigit(s[at + n])) ++n;
  return n;
}

bool AllDigits(std::string_view s) { return !s.empty() && Digits(s, 0) == s.size(); }

// 1 to 4 digits, a separator of "./-", 1 to 4 digits, the same separator,
// 1 to 4 digits; then nothing, or a blank and anything (a time).
bool LooksLikeDate(std::string_view s) {
  size_t at = 0;
  char separator = 0;
  for (int group = 0; group < 3; ++group) {
    const size_t n = Digits(s, at);
    if (n < 1 || n > 4) return false;
    at += n;
    if (group == 2) break;
    if (at >= s.size()) return false;
    const char c = s[at];
    if ((c != '.' && c != '/' && c != '-') || (separator != 0 && c != separator)) return false;
    separator = c;
    ++at;
  }
  return at == s.size() || s[at] == ' ';
}

// h:mm, h:mm:ss, either with " AM" or " PM".
bool LooksLikeTime(std::string_view s) {
  size_t at = 0;
  for (int group = 0; group < 3 && at < s.size(); ++group) {
    const size_t n = Digits(s, at);
    if (n < 1 || n > 2) return false;
    at += n;
    if (at < s.size() && s[at] == ':' && group < 2) {
      ++at;
    } else {
      if (group == 0) return false;
      break;
    }
  }
  const std::string_view rest = s.substr(at);
  return rest.empty() || rest == " AM" || rest == " PM";
}

// The value of what a spreadsheet reads as a number: a sign, digits with
// blanks among them, one decimal point or comma (several of one kind are
// thousands' separators), an exponent, a percent sign. False for anything else.
bool NumberValue(std::string_view s, double* value) {
  size_t at = 0;
  const bool negative = at < s.size() && s[at] == '-';
  if (at < s.size() && (s[at] == '-' || s[at] == '+')) ++at;
  const size_t points = std::count(s.begin(), s.end(), '.');
  const size_t commas = std::count(s.begin(), s.end(), ',');
  double mantissa = 0;
  int exponent = 0;
  size_t digits = 0;
  bool fraction = false;
  for (; at < s.size(); ++at) {
    const char c = s[at];
    if (IsDigit(c)) {
      mantissa = mantissa * 10 + (c - '0');
      exponent -= fraction;
      ++digits;
    } else if ((c == '.' && points == 1) || (c == ',' && commas == 1)) {
      if (fraction) return false;
      fraction = true;
    } else if (c != ' ' && c != '.' && c != ',') {
      break;
    }
  }
  if (digits == 0) return false;
  if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
    ++at;
    const bool down = at < s.size() && s[at] == '-';
    if (at < s.size() && (s[at] == '-' || s[at] == '+')) ++at;
    const size_t n = Digits(s, at);
    if (n == 0 || n > 3) return false;
    int e = 0;
    for (size_t k = 0; k < n; ++k) e = e * 10 + (s[at + k] - '0');
    exponent += down ? -e : e;
    at += n;
  }
  if (at < s.size() && s[at] == '%') {
    exponent -= 2;
    ++at;
  }
  if (at != s.size()) return false;
  *value = (negative ? -mantissa : mantissa) * std::pow(10.0, exponent);
  return true;
}

// One number in two forms: equal but for the rounding of 15 digits.
bool SameNumber(std::string_view a, std::string_view b) {
  double x = 0, y = 0;
  return NumberValue(a, &x) && NumberValue(b, &y) &&
         std::fabs(x - y) <= 1e-12 * std::max(std::fabs(x), std::fabs(y));
}

}  // namespace

CellChange KindOfCellChange(std::string_view before, std::string_view after) {
  if (!before.empty() && before[0] == '=') return CellChange::kFormula;
  if (AllDigits(before) && before.size() > 1 && before[0] == '0') {
    const size_t zeros = before.find_first_not_of('0');
    const std::string_view kept = zeros == std::string_view::npos ? "0" : before.substr(zeros);
    if (after == kept) return CellChange::kLeadingZeros;
  }
  if (LooksLikeDate(after)) return CellChange::kDate;
  if (LooksLikeTime(before) && LooksLikeTime(after)) return CellChange::kTime;
  if (SameNumber(before, after)) return CellChange::kNumber;
  return CellChange::kOther;
}

const char* CellChangeName(CellChange kind) {
  switch (kind) {
    case CellChange::kLeadingZeros:
      return "отброшены нули в начале";
    case CellChange::kDate:
      return "стало датой или дата записана иначе";
    case CellChange::kTime:
      return "время записано иначе";
    case CellChange::kNumber:
      return "число записано иначе (степень, знаки после запятой, проценты)";
    case CellChange::kFormula:
      return "формула заменена её значением";
    case CellChange::kOther:
      break;
  }
  return "другие правки";
}

}  // namespace vardek::tool
