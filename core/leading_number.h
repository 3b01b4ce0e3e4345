// The number a text begins with, as the field check of the main window reads
// it: a text that begins with a positive number is not a name.
#ifndef VARDEK_CORE_LEADING_NUMBER_H_
#define VARDEK_CORE_LEADING_NUMBER_H_

#include <string_view>

namespace vardek {

// Skips leading blanks, tabs and line feeds, then reads either
//  - "&" followed by a base letter (H/h 16, B/b 2, O/o/Q/q 8; none: 8) and an
//    unsigned whole number of that base; 0 without digits or beyond 64 bits;
//  - or a decimal number: optional sign, digits with at most one point, and an
//    optional exponent of E, e, D or d with optional sign and digits.
// Reading stops at the first byte that does not fit. Without digits: 0.
double LeadingNumberValue(std::string_view text);

}  // namespace vardek

#endif  // VARDEK_CORE_LEADING_NUMBER_H_
