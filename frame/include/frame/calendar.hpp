// Whether eight digits are a real calendar date, in either of the two forms
// dates take: DDMMYYYY in parameters, YYYYMMDD in columns. A real date has
// only digits, a month 01 to 12, a day that the month has (29 February only
// in a leap year) and a year 0001 to 9999; spaces, zeros and "99999999" are
// not dates.
#pragma once

#include "frame/fields.hpp"

namespace frame {

bool isParameterDate(const Digits<8> &ddmmyyyy);
bool isColumnDate(const Digits<8> &yyyymmdd);

} // namespace frame
