// What the commands that read or undo posted work share: the entries of a
// company and unit narrowed by invoice, account and a range of dates, as SQL
// conditions with their bound values.
#pragma once

#include "checks.hpp"
#include "db.hpp"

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

// SQL conditions and their values, joined with AND.
struct Conditions {
  std::string sql;
  std::vector<Param> values;
  Conditions &add(const std::string &condition, std::vector<Param> params = {});
  // "<column> >= ?" and "<column> <= ?" for the ends of the range that are given.
  Conditions &add(const std::string &column, const DateRange &range);
};

} // namespace ledger
