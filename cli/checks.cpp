/*
 * Validates command-line values before anything is written: form checks (a code fits its field, a
 * date is DDMMYYYY, a fiscal code has 4 characters) and database lookups that confirm a company,
 * unit, fiscal code, sold item or account exists. Each failure throws a Failure with kExitBadInput
 * and a message that says how to put it right. Lookup keys go through text() with their field's
 * width: 2 for the company, 8 for the unit, 4 for a fiscal code, 16 for an item and 11 for an
 * account.
 */
#include "checks.hpp"
#include "values.hpp"

namespace ledger {

namespace {

// An empty value counts as all digits, so callers must check the length first, as checkDate does.
bool isDigits(std::string_view value) {
  for (char c : value)
    if (c < '0' || c > '9')
      return false;
  return true;
}

} // namespace

void checkCode(std::string_view label, std::string_view value, std::size_t width, bool required) {
  // A blank value is refused only when required; with required false, an empty value still goes on
  // to the width and control-character tests.
  if (required && trimmed(value).empty())
    throw Failure{kExitBadInput, std::string(label) + " must not be empty"};
  // The width is compared with the byte count of value, and a longer value is refused rather than
  // cut.
  if (value.size() > width)
    throw Failure{kExitBadInput, std::string(label) + " '" + std::string(value) + "' is " +
                                     std::to_string(value.size()) + " characters long; it holds at most " +
                                     std::to_string(width)};
  // Bytes below 0x20 and DEL are refused; bytes from 0x80 upward pass.
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f)
      throw Failure{kExitBadInput, std::string(label) + " contains a control character"};
}

void checkDate(std::string_view label, std::string_view value) {
  // The length and digit test runs first, so std::stoi only ever sees digits; "15032024" gives day
  // 15, month 3, year 2024.
  bool valid = value.size() == 8 && isDigits(value);
  if (valid) {
    const int day = std::stoi(std::string(value.substr(0, 2)));
    const int month = std::stoi(std::string(value.substr(2, 2)));
    const int year = std::stoi(std::string(value.substr(4, 4)));
    // Four digits cap the year at 9999; daysInMonth bounds the day for the given month and year.
    valid = year >= 1900 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(month, year);
  }
  if (!valid)
    throw Failure{kExitBadInput, std::string(label) + " '" + std::string(value) +
                                     "' is not a valid date written as DDMMYYYY (day, month, year)"};
}

void checkCompanyUnit(Connection &db, std::string_view company, std::optional<std::string_view> unit) {
  const std::string c(company);
  // The company is checked first, and the unit is checked only when one is given.
  if (db.count("SELECT COUNT(*) FROM GRLAPCTB WHERE EMPRESA = ?", {text(c, 2)}) == 0)
    throw Failure{kExitBadInput, "unknown company '" + c + "': it has no ledger account settings (no GRLAPCTB row)"};
  if (!unit)
    return;
  const std::string u(*unit);
  const std::vector<Param> key = {text(c, 2), text(u, 8)};
  // The || short-circuits, so VNDAVITM and VNDANFCD are queried only when the tables before them
  // have no row for the key.
  const bool known = db.count("SELECT COUNT(*) FROM GRLACOFI WHERE ACOFI_EMPRESA = ? AND ACOFI_UNIDADE = ?", key) > 0 ||
                     db.count("SELECT COUNT(*) FROM VNDAVITM WHERE AVITM_EMPRESA = ? AND AVITM_UNIDADE = ?", key) > 0 ||
                     db.count("SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_EMPRESA = ? AND ANFCD_UNIDADE = ?", key) > 0;
  if (!known)
    throw Failure{kExitBadInput, "unknown unit '" + u + "' of company '" + c +
                                     "': it has no fiscal codes, item sales parameters or invoices"};
}

} // namespace ledger

namespace ledger {

void checkFiscalCodeForm(std::string_view value) {
  if (value.size() != 4)
    throw Failure{kExitBadInput, "fiscal code '" + std::string(value) + "' has " + std::to_string(value.size()) +
                                     " characters; a fiscal code has exactly 4 (for example 5102)"};
}

void checkFiscalCode(Connection &db, std::string_view company, std::string_view unit, std::string_view code) {
  const std::vector<Param> key = {text(company, 2), text(unit, 8)};
  // An exact match returns at once; only a miss pays for the second query that lists the
  // alternatives.
  if (db.count("SELECT COUNT(*) FROM GRLACOFI WHERE ACOFI_EMPRESA = ? AND ACOFI_UNIDADE = ? AND ACOFI_CODIGO = ?",
               {text(company, 2), text(unit, 8), text(code, 4)}) > 0)
    return;
  std::string known;
  // The unit's codes come sorted and trimmed, joined with ", " into the message.
  for (const auto &row :
       db.query("SELECT ACOFI_CODIGO FROM GRLACOFI WHERE ACOFI_EMPRESA = ? AND ACOFI_UNIDADE = ? ORDER BY 1", key))
    known += (known.empty() ? "" : ", ") + trimmed(row[0].value_or(""));
  throw Failure{kExitBadInput, "fiscal code '" + std::string(code) + "' does not exist in company " +
                                   std::string(company) + ", unit " + std::string(unit) + " (no GRLACOFI row); " +
                                   (known.empty() ? std::string("the unit has no fiscal codes yet")
                                                  : "the unit's fiscal codes are " + known)};
}

void checkItemSold(Connection &db, std::string_view company, std::string_view unit, std::string_view item) {
  if (db.count("SELECT COUNT(*) FROM VNDAVITM WHERE AVITM_EMPRESA = ? AND AVITM_UNIDADE = ? AND AVITM_COD_ITEM = ?",
               {text(company, 2), text(unit, 8), text(item, 16)}) == 0)
    throw Failure{kExitBadInput, "item '" + std::string(item) + "' has no sales parameters in company " +
                                     std::string(company) + ", unit " + std::string(unit) +
                                     " (no VNDAVITM row); set up its sales parameters in the unit first"};
}

void checkAccount(Connection &db, std::string_view company, std::string_view label, std::string_view account) {
  const std::string how = "; give an account of the chart of accounts of company " + std::string(company);
  // A blank account is refused before any query, so its message differs from the one for an
  // account missing from CTBAPLCT.
  if (trimmed(account).empty())
    throw Failure{kExitBadInput, std::string(label) + " is blank" + how};
  if (db.count("SELECT COUNT(*) FROM CTBAPLCT WHERE APLCT_EMPRESA = ? AND APLCT_CONTA = ?",
               {text(company, 2), text(account, 11)}) == 0)
    throw Failure{kExitBadInput, std::string(label) + " '" + std::string(account) +
                                     "' is not in the chart of accounts of company " + std::string(company) +
                                     " (no CTBAPLCT row)" + how};
}

} // namespace ledger
