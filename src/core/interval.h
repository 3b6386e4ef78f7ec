#pragma once

#include <QString>
#include <cstdint>

// Parsing what the user typed as the reminder interval, in whole minutes.
namespace interval {

// The longest wait that the sleep can express: 153,722,867 minutes fit 2^63 - 1 nanoseconds.
inline constexpr std::int64_t max_minutes = 153'722'867;

enum class Check {
  ok,
  invalid_number,  // not a whole number, or larger than max_minutes: "请输入有效的数字"
  not_positive,    // a whole number of 0 or less, however long: "间隔时间必须大于0"
};

struct Parsed {
  Check check = Check::invalid_number;
  std::int64_t minutes = 0;  // set when check is ok
};

// A base-10 whole number: Unicode White_Space trimmed at both ends, an optional ASCII sign right
// before the first digit, digits of general category Nd (scripts may mix), single underscores only
// between two digits, at most 4,300 digits (leading zeros counted, underscores not).
Parsed parse(const QString& text);

}  // namespace interval
