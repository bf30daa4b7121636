// The ledger of a company per account, as the trial balance and the general
// ledger read it: what the entries before a range add up to (the opening
// balance) and what those within it add up to, one row per account in the
// database's order of accounts.
#pragma once

#include "store/db.hpp"
#include "store/ledger_filter.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ledger {

// Which entries: a company, one unit of it or all of them, optionally a
// range of accounts, and a range of dates on the emission date (or the
// posting date). Entries dated before `dates.from` make the opening balance;
// those within the range its movement. An entry without a date is in the
// movement of a range without a start, and in neither otherwise.
struct LedgerSelection {
  std::string company;
  std::optional<std::string> unit;    // none: every unit of the company
  std::string accountFrom, accountTo; // stored codes; empty: open
  DateRange dates;
  std::string dateColumn = "e.DATA_EMISSAO";

  // The conditions on CTBALCON e of every entry read: before the range and
  // within it.
  Conditions conditions() const;
  // "emitted" or "posted": the date the range is on.
  std::string basis() const;
  // The company, its unit or the units covered, and the range, in words:
  // "company 01, unit MATRIZ", then "entries emitted from 01/03/2024 up to
  // 31/03/2024; opening balances from the entries emitted before
  // 01/03/2024".
  std::string placeInWords(const std::vector<std::string> &units) const;
  std::string periodInWords() const;
};

// The units whose entries a selection of every unit reads, in order.
std::vector<std::string> unitsCovered(Connection &db, const LedgerSelection &selection);

struct AccountSums {
  std::optional<std::string> account;   // as stored
  std::optional<std::string> chartName; // none: not in the chart
  long long openingDebit = 0, openingCredit = 0, debit = 0, credit = 0;
  long long otherSides = 0, otherCents = 0; // within the range: entries neither D nor C
  long long openingOtherSides = 0;
  long long entries = 0, openingEntries = 0;
  long long opening() const { return openingDebit - openingCredit; }
  long long closing() const { return opening() + debit - credit; }
};

// Every account with entries before or within the range, in the order in
// which the database sorts the accounts.
std::vector<AccountSums> accountSums(Connection &db, const LedgerSelection &selection);

// A balance as an amount and its side: "150.00" and "C" for -150.00 (a zero
// balance has no side). JSON keeps the signed amount.
Value balanceAmount(long long cents);
Value balanceSide(long long cents);

// The note on stderr when an account asked for is not in the company's chart
// of accounts: the listing goes on, but an empty one is not taken for an
// account without entries.
void noteAccountOutsideChart(Connection &db, const std::string &company, const std::string &account);
// The same for a range of accounts that holds no account of the chart.
void noteRangeOutsideChart(Connection &db, const std::string &company, const std::string &from, const std::string &to);

} // namespace ledger
