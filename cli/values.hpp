// Values between the command line, the tables and the words of a report:
// dates in their two forms and fixed-width text.
#pragma once

#include "store/db.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace ledger {

// DDMMYYYY <-> YYYYMMDD, and the day before and after a DDMMYYYY date.
std::string toColumnDate(std::string_view ddmmyyyy);
std::string toParameterDate(std::string_view yyyymmdd);
std::string dayBefore(std::string_view ddmmyyyy);
std::string dayAfter(std::string_view ddmmyyyy);
// The days of a month of a year.
int daysInMonth(int month, int year);
// The local time now, in strftime's `format`.
std::string localNow(const char *format);
// The operating-system user the program runs as: the user the audit trail
// and the workbooks name.
std::string osUser();
// Today's date as DDMMYYYY (local time).
std::string today();
// Words that begin a sentence or a name: the first letter in capitals.
std::string capitalised(std::string words);
// A fixed-width value without its trailing spaces.
// (trimmedView: the same, a view of the value itself.)
std::string_view trimmedView(std::string_view value);
std::string trimmed(std::string_view value);

// The companies and units that a query's rows name, as (company, unit)
// pairs, in words: "company 01 unit FILIAL01, company 01 unit MATRIZ".
std::string placesInWords(Connection &db, const std::string &sql, const std::vector<Param> &params);

} // namespace ledger
