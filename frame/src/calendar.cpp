/*
 * Tells whether eight digits name a real Gregorian date, in day-month-year order for parameters
 * and year-month-day order for columns, by cutting the digits into three numbers and checking
 * their ranges.
 */
#include "frame/calendar.hpp"

#include <string_view>

namespace frame {

namespace {

// The digits as a number, or -1 when one of them is not a digit.
int numberOf(std::string_view digits) {
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool isDate(int year, int month, int day) {
  // A slice holding a non-digit arrives here as -1 and fails, as does year 0.
  if (year < 1 || month < 1 || month > 12 || day < 1)
    return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 1900 is not a leap year because it divides by 100, while 2000 is because it divides by 400.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= (month == 2 && leap ? 29 : kDays[month - 1]);
}

} // namespace

bool isParameterDate(const Digits<8> &ddmmyyyy) {
  const std::string_view d = ddmmyyyy.view();
  return isDate(numberOf(d.substr(4, 4)), numberOf(d.substr(2, 2)), numberOf(d.substr(0, 2)));
}

bool isColumnDate(const Digits<8> &yyyymmdd) {
  const std::string_view d = yyyymmdd.view();
  return isDate(numberOf(d.substr(0, 4)), numberOf(d.substr(4, 2)), numberOf(d.substr(6, 2)));
}

} // namespace frame
