// Whether eight digits are a real calendar date, in either of the two forms
// dates take: DDMMYYYY in parameters, YYYYMMDD in columns. A real date has
// only digits, a month 01 to 12, a day that the month has (29 February only
// in a leap year) and a year 0001 to 9999; spaces, zeros and "99999999" are
// not dates. And the moves between the two forms.
#pragma once

#include "frame/fields.hpp"

namespace frame {

bool isParameterDate(const Digits<8> &ddmmyyyy);
bool isColumnDate(const Digits<8> &yyyymmdd);

// DDMMYYYY to YYYYMMDD: digits 5-8, then 3-4, then 1-2. Only the digits move:
// nothing is checked or filled, so zeros and spaces pass unchanged.
inline Digits<8> toColumnDate(const Digits<8> &parameterDate) {
  const char *p = parameterDate.bytes;
  return Digits<8>{{{p[4], p[5], p[6], p[7], p[2], p[3], p[0], p[1]}}};
}

// YYYYMMDD to DDMMYYYY: characters 7-8, then 5-6, then 1-4.
inline Digits<8> toParameterDate(const Digits<8> &columnDate) {
  const char *c = columnDate.bytes;
  return Digits<8>{{{c[6], c[7], c[4], c[5], c[0], c[1], c[2], c[3]}}};
}

} // namespace frame
