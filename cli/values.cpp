/*
 * Converts dates between the DDMMYYYY form of the command line and the YYYYMMDD form of the
 * columns by slicing, and steps a DDMMYYYY date one day back or forward across month and year
 * ends. It also reads the local clock and the effective user's account name, trims trailing spaces
 * from fixed-width values and turns a query's company and unit columns into one sentence. The date
 * functions read fixed positions, so their input must already be eight digits.
 */
#include "values.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <vector>

namespace ledger {

int daysInMonth(int month, int year) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2024 and 2000 are leap years, 1900 is not; month must be 1 to 12 to index the
  // table.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

std::string toColumnDate(std::string_view d) {
  return std::string(d.substr(4, 4)) + std::string(d.substr(2, 2)) + std::string(d.substr(0, 2));
}

std::string toParameterDate(std::string_view c) {
  return std::string(c.substr(6, 2)) + std::string(c.substr(4, 2)) + std::string(c.substr(0, 4));
}

// Example: "01032024" steps to day 0, so month 2 of leap 2024 gives "29022024"; "01012024" gives
// "31122023".
std::string dayBefore(std::string_view d) {
  int day = std::stoi(std::string(d.substr(0, 2)));
  int month = std::stoi(std::string(d.substr(2, 2)));
  int year = std::stoi(std::string(d.substr(4, 4)));
  if (--day == 0) {
    if (--month == 0) {
      month = 12;
      --year;
    }
    day = daysInMonth(month, year);
  }
  char buffer[40]; // room for any int, so the compiler sees nothing cut
  std::snprintf(buffer, sizeof buffer, "%02d%02d%04d", day, month, year);
  return buffer;
}

// Example: "31122024" passes December's 31 days and wraps to "01012025".
std::string dayAfter(std::string_view d) {
  int day = std::stoi(std::string(d.substr(0, 2)));
  int month = std::stoi(std::string(d.substr(2, 2)));
  int year = std::stoi(std::string(d.substr(4, 4)));
  if (++day > daysInMonth(month, year)) {
    day = 1;
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  char buffer[40]; // room for any int, so the compiler sees nothing cut
  std::snprintf(buffer, sizeof buffer, "%02d%02d%04d", day, month, year);
  return buffer;
}

std::string localNow(const char *format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[64];
  // strftime returns 0 when the text does not fit the 64 bytes, which yields an empty string.
  return std::string(buffer, std::strftime(buffer, sizeof buffer, format, &local));
}

std::string osUser() {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd *found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  // With no password entry for the effective user, or a failed lookup, the user is still named by
  // number, as "uid 1000".
  return "uid " + std::to_string(geteuid());
}

std::string today() { return localNow("%d%m%Y"); }

std::string capitalised(std::string words) {
  if (!words.empty())
    words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
  return words;
}

std::string_view trimmedView(std::string_view value) {
  while (!value.empty() && value.back() == ' ')
    value.remove_suffix(1);
  return value;
}

std::string trimmed(std::string_view value) { return std::string(trimmedView(value)); }

std::string placesInWords(Connection &db, const std::string &sql, const std::vector<Param> &params) {
  std::string words;
  // Duplicates are dropped and places sorted by the query's first two columns, read as company and
  // unit; a NULL reads as blank.
  for (const auto &row : db.query("SELECT DISTINCT * FROM (" + sql + ") places ORDER BY 1, 2", params))
    words += (words.empty() ? "" : ", ") + std::string("company ") + trimmed(row[0].value_or("")) + " unit " +
             trimmed(row[1].value_or(""));
  return words;
}

} // namespace ledger
