/*
 * Helpers for commands that read posted entries: user input is checked and turned into its stored
 * form, faulty accounts and sides are put into words, listing totals are reported through
 * callbacks that run after the rows pass, and filters are SQL joined with AND whose bound values
 * follow the order of their marks.
 */
#include "store/ledger_filter.hpp"
#include "failure.hpp"
#include "values.hpp"

#include <algorithm>

namespace ledger {

std::string invoiceNumber(std::string_view label, std::string_view value) {
  const bool digits =
      !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || value.size() > 10)
    throw Failure{kExitBadInput, std::string(label) + " '" + std::string(value) +
                                     "' is not an invoice number (up to 10 digits, for example 1001)"};
  // Pads to the stored width: "1001" becomes "0000001001"; an empty value, any non-digit or more
  // than ten digits is refused first.
  return std::string(10 - value.size(), '0') + std::string(value);
}

std::string periodInWords(const DateRange &range, const std::string &basis) {
  if (range.empty())
    return "every entry";
  // An open end is left out of the words, so a range with only --to reads "entries posted up to
  // ...".
  return "entries " + basis + (range.from.empty() ? "" : " from " + date(range.from).text) +
         (range.to.empty() ? "" : " up to " + date(range.to).text);
}

DateRange checkDateRange(const std::string &from, const std::string &to) {
  DateRange range;
  if (!from.empty()) {
    checkDate("--from", from);
    range.from = toColumnDate(from);
  }
  if (!to.empty()) {
    checkDate("--to", to);
    range.to = toColumnDate(to);
  }
  // Column dates compare as text in date order; equal ends pass, selecting a single day.
  if (!range.from.empty() && !range.to.empty() && range.to < range.from)
    throw Failure{kExitBadInput, "the range ends (--to " + to + ") before it begins (--from " + from + ")"};
  return range;
}

AccountName accountName(const std::optional<std::string> &account, const std::optional<std::string> &chartName) {
  // A blank account is reported as blank even when chartName is given.
  if (trimmed(account.value_or("")).empty())
    return {value("(blank account)"), true};
  if (!chartName)
    return {value("(not in the chart)"), true};
  return {value(trimmed(*chartName)), false};
}

std::string brokenLedgerWords(long long wrongAccounts, long long otherSides) {
  std::string words;
  if (wrongAccounts > 0)
    words = std::to_string(wrongAccounts) + " entr" + (wrongAccounts == 1 ? "y" : "ies") +
            " on a blank account or one not in the chart of accounts";
  if (otherSides > 0)
    words += (words.empty() ? "" : " and ") + std::to_string(otherSides) + " entr" + (otherSides == 1 ? "y" : "ies") +
             " whose side is neither D nor C";
  return words;
}

void reportListingTotals(Result &r, const std::string &company, const std::string &unit,
                         const std::shared_ptr<ListingTotals> &totals) {
  // The values are callbacks over the shared totals, read once the listing has filled them.
  r.fieldLater("count", "entries", [totals] { return value(totals->count); })
      .fieldLater("debit", "debits", [totals] { return amount(totals->debit); })
      .fieldLater("credit", "credits", [totals] { return amount(totals->credit); })
      .fieldLater("otherSideEntries", "", [totals] { return value(totals->otherSides); });
  r.lineLater([totals] {
    // Entries of another side are reported alone, leaving wrong accounts unsaid.
    if (totals->otherSides > 0)
      return "The ledger is broken: it holds " + brokenLedgerWords(0, totals->otherSides) + ".";
    if (totals->wrongAccounts > 0)
      return "Listed: " + brokenLedgerWords(totals->wrongAccounts, 0) + ".";
    return std::string();
  });
  r.failLater = [totals, company, unit] {
    // Wrong accounts alone never fail the command; only another side gives kExitNotDone.
    if (totals->otherSides == 0)
      return std::pair<int, std::string>{0, ""};
    return std::pair<int, std::string>{
        kExitNotDone, "the ledger of company " + company + (unit.empty() ? ", every unit" : ", unit " + unit) +
                          " is broken: it holds " + brokenLedgerWords(0, totals->otherSides)};
  };
}

Conditions &Conditions::add(const std::string &condition, std::vector<Param> params) {
  sql += (sql.empty() ? "" : " AND ") + condition;
  // Values are appended in call order, matching the ? marks appended to sql.
  values.insert(values.end(), std::make_move_iterator(params.begin()), std::make_move_iterator(params.end()));
  return *this;
}

Conditions &Conditions::add(const std::string &column, const DateRange &range) {
  if (!range.from.empty())
    add(column + " >= ?", {text(range.from, 8)});
  if (!range.to.empty())
    add(column + " <= ?", {text(range.to, 8)});
  return *this;
}

} // namespace ledger
