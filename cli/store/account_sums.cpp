/*
 * Sums each account's entries of a company in one grouped query. The selection's conditions bound
 * every entry read up to the range's end, and CASE sums split those entries by side into before
 * the range's start and within it. The grouped rows are left-joined to the chart of accounts for
 * the account's name, read through StoredText. The other functions put the selection into words,
 * turn a balance into an amount and a side, and print notes on stderr when the chart holds none of
 * the accounts asked for.
 */
#include "store/account_sums.hpp"

#include "codepage.hpp"
#include "store/stored_text.hpp"
#include "values.hpp"

#include <algorithm>
#include <cstdio>

namespace ledger {

namespace {

// SUM(CASE WHEN <when> THEN <then> ELSE 0 END)
std::string sumWhen(const std::string &when, const std::string &then) {
  return "SUM(CASE WHEN " + when + " THEN " + then + " ELSE 0 END)";
}

} // namespace

// Only the range's end bounds the dates here, so the entries before dates.from are read as well;
// accountSums splits them off as the opening balance. Account bounds are inclusive, and an empty
// bound leaves that side open.
Conditions LedgerSelection::conditions() const {
  Conditions where;
  if (unit)
    where.add("e.CODIGOEMP = ? AND e.UNIDADE = ?", {text(company, 2), text(*unit, 8)});
  else
    where.add("e.CODIGOEMP = ?", {text(company, 2)});
  if (!accountFrom.empty())
    where.add("e.CONTA_CONTABIL >= ?", {text(accountFrom, 11)});
  if (!accountTo.empty())
    where.add("e.CONTA_CONTABIL <= ?", {text(accountTo, 11)});
  // Before the range and within it: every entry up to its end.
  where.add(dateColumn, DateRange{"", dates.to});
  return where;
}

// Any dateColumn other than e.DATA_LANCTO counts as the emission date.
std::string LedgerSelection::basis() const { return dateColumn == "e.DATA_LANCTO" ? "posted" : "emitted"; }

// Without a unit, the units are joined with ", ": for company 01 and units {"A", "B"} this gives
// "company 01, units A, B".
std::string LedgerSelection::placeInWords(const std::vector<std::string> &units) const {
  if (unit)
    return "company " + company + ", unit " + *unit;
  std::string words;
  for (const auto &u : units)
    words += (words.empty() ? "" : ", ") + u;
  return "company " + company + (units.empty() ? ", no unit with entries" : ", units " + words);
}

// The clause on opening balances is added only when the range has a start.
std::string LedgerSelection::periodInWords() const {
  return ledger::periodInWords(dates, basis()) +
         (dates.from.empty() ? ""
                             : "; opening balances from the entries " + basis() + " before " + date(dates.from).text);
}

// Uses the same conditions as accountSums, so the units named are those whose entries it reads.
// Each unit is trimmed of its stored padding.
std::vector<std::string> unitsCovered(Connection &db, const LedgerSelection &selection) {
  std::vector<std::string> units;
  const Conditions where = selection.conditions();
  for (const auto &row :
       db.query("SELECT DISTINCT e.UNIDADE FROM CTBALCON e WHERE " + where.sql + " ORDER BY e.UNIDADE", where.values))
    units.push_back(trimmed(row[0].value_or("")));
  return units;
}

std::vector<AccountSums> accountSums(Connection &db, const LedgerSelection &s) {
  const Conditions where = s.conditions();
  // The parts of the sums: before the range (none without a start) and
  // within it. An entry without a date is within a range without a start,
  // and before or within none with one (NOT (NULL < ?) is not true either).
  const std::string before = s.dates.from.empty() ? "1 = 0" : s.dateColumn + " < ?";
  const std::string within = s.dates.from.empty() ? "1 = 1" : "NOT (" + s.dateColumn + " < ?)";
  const std::string sided = "e.DEB_CRED IN ('D', 'C')";
  const std::string cents = schema::cents(db.engine(), "e.VALOR");
  const std::string sums = sumWhen(before + " AND e.DEB_CRED = 'D'", cents) + " AS OPEN_D, " +
                           sumWhen(before + " AND e.DEB_CRED = 'C'", cents) + " AS OPEN_C, " +
                           sumWhen(before + " AND NOT " + sided, "1") + " AS OPEN_OTHER, " + sumWhen(before, "1") +
                           " AS OPEN_ENTRIES, " + sumWhen(within + " AND e.DEB_CRED = 'D'", cents) + " AS DEBIT, " +
                           sumWhen(within + " AND e.DEB_CRED = 'C'", cents) + " AS CREDIT, " +
                           sumWhen(within + " AND NOT " + sided, "1") + " AS OTHER_COUNT, " +
                           sumWhen(within + " AND NOT " + sided, cents) + " AS OTHER_AMOUNT, " + sumWhen(within, "1") +
                           " AS ENTRIES";
  // Each of the sums' marks is the start of the range.
  std::vector<Param> params(std::count(sums.begin(), sums.end(), '?'), text(s.dates.from, 8));
  // The sums come before the WHERE clause in the query, so their marks take the first parameters.
  // With no start there are no marks, and only the conditions' values remain.
  params.insert(params.end(), where.values.begin(), where.values.end());
  StoredText texts(db);
  std::vector<AccountSums> accounts;
  for (const auto &row : db.query(
           "SELECT t.CONTA_CONTABIL, " + texts.select("p.APLCT_NOME") +
               ", p.APLCT_CONTA, t.OPEN_D, t.OPEN_C, t.OPEN_OTHER, t.OPEN_ENTRIES, t.DEBIT, t.CREDIT, t.OTHER_COUNT, "
               "t.OTHER_AMOUNT, t.ENTRIES FROM (SELECT e.CODIGOEMP, e.CONTA_CONTABIL, " +
               sums + " FROM CTBALCON e WHERE " + where.sql +
               " GROUP BY e.CODIGOEMP, e.CONTA_CONTABIL) t LEFT JOIN CTBAPLCT p ON p.APLCT_EMPRESA = t.CODIGOEMP AND "
               "p.APLCT_CONTA = t.CONTA_CONTABIL ORDER BY t.CONTA_CONTABIL",
           params)) {
    // A NULL column reads as zero.
    auto number = [&](std::size_t i) { return std::stoll(row[i].value_or("0")); };
    AccountSums a;
    a.account = row[0];
    // APLCT_CONTA is non-null only when the LEFT JOIN found the account in the chart, so an
    // account outside the chart keeps no chartName.
    if (row[2])
      a.chartName = texts.read(row[1], "CTBAPLCT account", trimmed(row[0].value_or("")));
    a.openingDebit = number(3);
    a.openingCredit = number(4);
    a.openingOtherSides = number(5);
    a.openingEntries = number(6);
    a.debit = number(7);
    a.credit = number(8);
    a.otherSides = number(9);
    a.otherCents = number(10);
    a.entries = number(11);
    // Entries with no date at all, in a range with a start: neither before
    // nor within it.
    if (a.entries == 0 && a.openingEntries == 0)
      continue;
    accounts.push_back(std::move(a));
  }
  return accounts;
}

// JSON keeps the signed amount and text shows its absolute value: -15000 gives -150.00 in JSON and
// 150.00 in text.
Value balanceAmount(long long cents) { return shown(amount(cents), amount(cents < 0 ? -cents : cents).text); }

// A positive balance is a debit one, since opening() is debit minus credit. A zero balance has
// JSON null and no text.
Value balanceSide(long long cents) { return cents == 0 ? Value{nullptr, ""} : value(cents > 0 ? "D" : "C"); }

// This is only a note and the listing still runs; both codes are printed as UTF-8 from the stored
// code page.
void noteAccountOutsideChart(Connection &db, const std::string &company, const std::string &account) {
  if (db.count("SELECT COUNT(*) FROM CTBAPLCT WHERE APLCT_EMPRESA = ? AND APLCT_CONTA = ?",
               {text(company, 2), text(account, 11)}) == 0)
    std::fprintf(stderr, "ledger: note: account %s is not in the chart of accounts of company %s\n",
                 codepage::toUtf8(account).c_str(), codepage::toUtf8(company).c_str());
}

void noteRangeOutsideChart(Connection &db, const std::string &company, const std::string &from, const std::string &to) {
  Conditions where;
  where.add("APLCT_EMPRESA = ?", {text(company, 2)});
  if (!from.empty())
    where.add("APLCT_CONTA >= ?", {text(from, 11)});
  if (!to.empty())
    where.add("APLCT_CONTA <= ?", {text(to, 11)});
  // In the note, an empty bound reads as "the first" or "the last" account.
  if (db.count("SELECT COUNT(*) FROM CTBAPLCT WHERE " + where.sql, where.values) == 0)
    std::fprintf(stderr, "ledger: note: the chart of accounts of company %s has no account from %s to %s\n",
                 codepage::toUtf8(company).c_str(), from.empty() ? "the first" : codepage::toUtf8(from).c_str(),
                 to.empty() ? "the last" : codepage::toUtf8(to).c_str());
}

} // namespace ledger
