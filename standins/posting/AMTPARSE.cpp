// The host's amount conversion: the decimal text of an amount, as a driver
// renders a decimal column (an optional sign, digits, an optional decimal
// point and decimals, possibly with spaces around it and a NUL after it),
// becomes 18 digits: the magnitude with 10 integer and 8 decimal digits,
// right-aligned with leading zeros. A negative value carries its sign in the
// last digit as a trailing overpunch: "p" to "y" stand for 0 to 9.
//
// Decimals beyond the eighth are rounded half away from zero. Blank text (or
// a NUL before any other character) is zero.
//
// Result: 0 converted; 1 the text is not a number (nothing but the forms
// above is accepted: no exponent, no thousands separators); 2 the value has
// more than 10 integer digits. On a non-zero result the output is zero.
#include "frame/frame.hpp"
#include "journal.hpp"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kIntegerDigits = 10;
constexpr std::size_t kDecimals = 8;

frame::CallStatus convert(std::string_view text, frame::Digits<18> &out) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ')
    ++i;

  // The number ends at the first NUL or space; after it only spaces may
  // follow (the driver's terminator leaves the rest of the field as it was,
  // and the caller fills it with spaces).
  std::size_t end = i;
  while (end < n && text[end] != '\0' && text[end] != ' ')
    ++end;
  for (std::size_t j = end < n && text[end] == '\0' ? end + 1 : end; j < n; ++j)
    if (text[j] != ' ')
      return 1;
  std::string_view number = text.substr(i, end - i);
  if (number.empty())
    return 0; // blank: zero

  bool negative = false;
  if (number[0] == '+' || number[0] == '-') {
    negative = number[0] == '-';
    number.remove_prefix(1);
  }
  const std::size_t point = number.find('.');
  std::string_view integer = number.substr(0, point);
  std::string_view decimals = point == std::string_view::npos ? number.substr(number.size()) : number.substr(point + 1);
  if (integer.empty() && decimals.empty())
    return 1;
  for (std::string_view part : {integer, decimals})
    for (char c : part)
      if (c < '0' || c > '9')
        return 1;
  while (!integer.empty() && integer[0] == '0')
    integer.remove_prefix(1);
  if (integer.size() > kIntegerDigits)
    return 2;

  // Magnitude as 18 digits, then rounding on the ninth decimal.
  char digits[kIntegerDigits + kDecimals];
  std::memset(digits, '0', sizeof digits);
  std::memcpy(digits + kIntegerDigits - integer.size(), integer.data(), integer.size());
  std::memcpy(digits + kIntegerDigits, decimals.data(), std::min(decimals.size(), kDecimals));
  if (decimals.size() > kDecimals && decimals[kDecimals] >= '5') {
    std::size_t k = sizeof digits;
    while (k > 0 && digits[k - 1] == '9')
      digits[--k] = '0';
    if (k == 0)
      return 2; // 9999999999.999999995 and up no longer fit
    ++digits[k - 1];
  }

  std::memcpy(out.bytes, digits, sizeof digits);
  const bool zero = out.isZero();
  if (negative && !zero)
    out.bytes[sizeof digits - 1] = static_cast<char>('p' + (digits[sizeof digits - 1] - '0'));
  return 0;
}

} // namespace

MODULE_ENTRY frame::EntryResult AMTPARSE(frame::Text<18> *input, frame::Digits<18> *output) {
  frame::Digits<18> value;
  value.clear();
  const frame::CallStatus result = convert(input->view(), value);
  if (result != 0)
    value.clear();
  frame::copyField(*output, value);
  host::journal("AMTPARSE", *input, *output);
  return result;
}
