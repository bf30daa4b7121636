// Every check of the program's input, in one place. Each throws a Failure
// with kExitBadInput that says what is wrong and how to put it right; they
// all run before anything is written.
#pragma once

#include "failure.hpp"
#include "store/db.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ledger {

// A code that must fit its field: a value longer than its field is refused,
// never cut; no control characters.
void checkCode(std::string_view label, std::string_view value, std::size_t width, bool required = true);
// A valid calendar date written as DDMMYYYY (years 1900 to 9999).
void checkDate(std::string_view label, std::string_view value);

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
