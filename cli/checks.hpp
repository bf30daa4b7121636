// Every check of the program's input, in one place. Each throws a Failure
// with kExitBadInput that says what is wrong and how to put it right; they
// all run before anything is written.
#pragma once

#include "db.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ledger {

// Exit codes.
inline constexpr int kExitDone = 0;     // the work was done
inline constexpr int kExitNotDone = 1;  // the module answered "not done" (refused, not found, in use)
inline constexpr int kExitBadInput = 2; // invalid arguments, unknown company or unit: nothing was written
inline constexpr int kExitDatabase = 3; // the database cannot be opened or refused the program's own work
inline constexpr int kExitNoModule = 4; // a module library cannot be loaded

// Ends a command with a message on stderr (and an error object in JSON mode).
struct Failure {
  int exitCode;
  std::string message;
  std::string sqlState = {};
  std::string driverMessage = {};
};

// A code that must fit its field: a value longer than its field is refused,
// never cut; no control characters.
void checkCode(std::string_view label, std::string_view value, std::size_t width, bool required = true);
// A valid calendar date written as DDMMYYYY (years 1900 to 9999).
void checkDate(std::string_view label, std::string_view value);

// DDMMYYYY <-> YYYYMMDD, and the day before a DDMMYYYY date.
std::string toColumnDate(std::string_view ddmmyyyy);
std::string toParameterDate(std::string_view yyyymmdd);
std::string dayBefore(std::string_view ddmmyyyy);
// Today's date as DDMMYYYY (local time).
std::string today();
// A fixed-width value without its trailing spaces.
std::string trimmed(std::string_view value);

// A company is known when it has its ledger account settings (GRLAPCTB); a
// unit of it when the unit has fiscal codes (GRLACOFI), item sales
// parameters (VNDAVITM) or invoices (VNDANFCD) in that company.
void checkCompanyUnit(Connection &db, std::string_view company, std::optional<std::string_view> unit);

} // namespace ledger

namespace ledger {

// A fiscal code has exactly 4 characters.
void checkFiscalCodeForm(std::string_view value);
// The fiscal code exists for the company and unit (GRLACOFI).
void checkFiscalCode(Connection &db, std::string_view company, std::string_view unit, std::string_view code);
// The item has sales parameters in the unit (VNDAVITM).
void checkItemSold(Connection &db, std::string_view company, std::string_view unit, std::string_view item);
// An account given on the command line is not blank and is in the company's
// chart of accounts (CTBAPLCT).
void checkAccount(Connection &db, std::string_view company, std::string_view label, std::string_view account);

} // namespace ledger
