#include "core/interval.h"

#include <QChar>
#include <QList>
#include <algorithm>
#include <cstddef>

namespace interval {

namespace {

// Longer digit strings are refused outright, so a pasted wall of digits costs nothing.
constexpr std::ptrdiff_t max_digits = 4'300;

// The Unicode White_Space property, listed by hand: QChar::isSpace() is close but not the same set,
// and what counts as blank around the number must not drift with the Qt version.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2000:
    case 0x2001:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008:
    case 0x2009:
    case 0x200A:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

// The value of a decimal digit of any script (category Nd), or -1 for anything else. Other
// numerals (superscripts, CJK number words) have values too but are not digits of a number.
int digit_value(char32_t c) {
  if (QChar::category(c) != QChar::Number_DecimalDigit) return -1;
  const int value = QChar::digitValue(c);
  return value >= 0 && value <= 9 ? value : -1;
}

}  // namespace

Parsed parse(const QString& text) {
  // Code points rather than UTF-16 units, so digits outside the BMP are single digits; a lone
  // surrogate becomes U+FFFD, which is no digit and so refused.
  const QList<uint> cps = text.toUcs4();
  auto first = cps.cbegin();
  auto last = cps.cend();
  while (first != last && is_white_space(*first)) ++first;
  while (last != first && is_white_space(*(last - 1))) --last;

  bool negative = false;
  if (first != last && (*first == U'+' || *first == U'-')) {
    negative = *first == U'-';
    ++first;
  }

  // One past the largest accepted value: once reached, more digits cannot bring it back in range,
  // and stopping there keeps arbitrarily long inputs from overflowing.
  constexpr std::int64_t too_large = max_minutes + 1;
  std::int64_t value = 0;
  std::ptrdiff_t digits = 0;
  bool after_digit = false;  // an underscore is allowed only right after a digit...
  for (auto it = first; it != last; ++it) {
    const int d = digit_value(*it);
    if (d >= 0) {
      ++digits;
      value = std::min(value * 10 + d, too_large);
      after_digit = true;
    } else if (*it == U'_' && after_digit) {
      after_digit = false;  // ...and must be followed by one
    } else {
      return {};
    }
  }
  if (digits == 0 || !after_digit || digits > max_digits) return {};

  if (negative || value == 0) return {Check::not_positive, 0};
  if (value >= too_large) return {};
  return {Check::ok, value};
}

}  // namespace interval
