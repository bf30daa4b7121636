// What the commands that read or undo posted work share: the entries of a
// company and unit narrowed by invoice, account and a range of dates, as SQL
// conditions with their bound values.
#pragma once

#include "checks.hpp"
#include "output/result.hpp"
#include "store/db.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ledger {

// An invoice number as the user writes it ("1001") and as it is stored: ten
// digits with leading zeros.
std::string invoiceNumber(std::string_view label, std::string_view value);

// A range of dates given as --from and --to (DDMMYYYY, both included, either
// may be left out), checked, as column dates (YYYYMMDD).
struct DateRange {
  std::string from, to; // YYYYMMDD; empty: open
  bool empty() const { return from.empty() && to.empty(); }
};
DateRange checkDateRange(const std::string &from, const std::string &to);
// The entries a range selects by `basis` ("emitted" or "posted"), in words:
// "entries emitted from 01/03/2024 up to 31/03/2024", or "every entry".
std::string periodInWords(const DateRange &range, const std::string &basis);

// A stored entry's account as the views name it: its name in the chart of
// accounts, or what is wrong with it, "(blank account)" or "(not in the
// chart)" (`chartName` is null when the chart has no such account). Either
// of those is an entry the ledger must not hold: `wrong` says so.
struct AccountName {
  Value name;
  bool wrong = false;
};
AccountName accountName(const std::optional<std::string> &account, const std::optional<std::string> &chartName);

// An entry's side is "D" (debit) or "C" (credit); any other value is a
// broken ledger, which the views show and say.
inline bool isSide(std::string_view side) { return side == "D" || side == "C"; }

// What the views say of entries the ledger must not hold, with the count of
// each kind; empty when there is none.
std::string brokenLedgerWords(long long wrongAccounts, long long otherSides);

// What a listing of entries adds up while its rows go by.
struct ListingTotals {
  long long count = 0, debit = 0, credit = 0, otherSides = 0, wrongAccounts = 0;
};

// The count and totals after a listing of the unit's entries (every unit's
// when `unit` is empty), and whether the ledger is broken: an entry of
// another side breaks it, as the balance says too.
void reportListingTotals(Result &r, const std::string &company, const std::string &unit,
                         const std::shared_ptr<ListingTotals> &totals);

// SQL conditions and their values, joined with AND.
struct Conditions {
  std::string sql;
  std::vector<Param> values;
  Conditions &add(const std::string &condition, std::vector<Param> params = {});
  // "<column> >= ?" and "<column> <= ?" for the ends of the range that are given.
  Conditions &add(const std::string &column, const DateRange &range);
};

} // namespace ledger
