// ledger balance: the trial balance of a company and one unit or all its
// units, from the ledger entries whose invoices were emitted in the range (all
// of them without one): per account its name, the opening balance (the
// entries emitted before the range), debits, credits and the closing balance,
// then the totals. Debits that do not equal credits mean the ledger is
// broken, and so do entries on a blank account or one outside the chart of
// accounts (labelled so in the list) and entries whose side is neither D nor
// C (counted in neither column, told on their account's row); the command
// then says so and exits 1.
#include "commands/command_line.hpp"
#include "commands/commands.hpp"
#include "store/account_sums.hpp"
#include "store/ledger_filter.hpp"

namespace ledger {

namespace {
// A balance as a field shows it: "150.00 C".
Value balanceInWords(long long cents) {
  const Value side = balanceSide(cents);
  return shown(balanceAmount(cents), balanceAmount(cents).text + (side.text.empty() ? "" : " " + side.text));
}
} // namespace

Result showBalance(App &app, const BalanceOptions &o) {
  checkCode("company", o.company, 2);
  if (!o.allUnits)
    checkCode("unit", o.unit, 8);
  const DateRange range = checkDateRange(o.from, o.to);
  Connection &db = app.openFor(o.company, o.allUnits ? std::nullopt : std::optional<std::string_view>(o.unit));

  LedgerSelection selection;
  selection.company = o.company;
  if (!o.allUnits)
    selection.unit = o.unit;
  selection.dates = range;
  // The units the balance covers: those with entries up to its end.
  const std::vector<std::string> units = o.allUnits ? unitsCovered(db, selection) : std::vector<std::string>{};

  // The balances are amounts with their side (D or C) in every form a person
  // reads; JSON keeps them signed (debits less credits), and the movement's
  // own balance under "balance".
  Table accounts{"accounts",
                 "",
                 {{"account", "account"},
                  {"name", "name"},
                  {"opening", "opening"},
                  {"openingSide", "D/C"},
                  {"debit", "debit"},
                  {"credit", "credit"},
                  {"balance", "balance", 0, false, false},
                  {"closing", "closing"},
                  {"closingSide", "D/C"}},
                 {}};
  long long opening = 0, debit = 0, credit = 0, otherCents = 0, otherSides = 0, wrongAccounts = 0;
  for (const AccountSums &a : accountSums(db, selection)) {
    opening += a.opening();
    debit += a.debit;
    credit += a.credit;
    otherSides += a.otherSides + a.openingOtherSides;
    otherCents += a.otherCents;
    AccountName name = accountName(a.account, a.chartName);
    if (name.wrong)
      wrongAccounts += a.entries + a.openingEntries;
    // Entries of another side count in neither column: the account says so.
    if (a.otherSides > 0)
      name.name = shown(name.name, name.name.text + " [" + std::to_string(a.otherSides) +
                                       " neither D nor C: " + amount(a.otherCents).text + "]");
    accounts.rows.push_back({value(trimmed(a.account.value_or(""))), name.name, balanceAmount(a.opening()),
                             balanceSide(a.opening()), amount(a.debit), amount(a.credit), amount(a.debit - a.credit),
                             balanceAmount(a.closing()), balanceSide(a.closing())});
  }
  const long long closing = opening + debit - credit;
  accounts.totals = [=] {
    return std::vector<TableRow>{{value("total"), Value{nullptr, ""}, balanceAmount(opening), balanceSide(opening),
                                  subtotalOf(amount(debit)), subtotalOf(amount(credit)),
                                  subtotalOf(amount(debit - credit)), balanceAmount(closing), balanceSide(closing)}};
  };
  accounts.totalsInCsv = true;

  const std::string place = "company " + o.company + (o.allUnits ? ", every unit" : ", unit " + o.unit);
  Result r;
  r.workbook = o.workbook;
  r.title = "Trial balance";
  r.asked = {{"command", "ledger balance"}, {"company", o.company}, {"unit", o.allUnits ? "every unit" : o.unit}};
  if (!range.from.empty())
    r.asked.emplace_back("emitted from", date(range.from).text);
  if (!range.to.empty())
    r.asked.emplace_back("emitted up to", date(range.to).text);
  r.field("company", "", value(o.company)).field("unit", "", o.allUnits ? Value{nullptr, ""} : value(o.unit));
  Json unitList = Json::array();
  std::string unitWords;
  for (const auto &u : units) {
    unitList.push_back(u);
    unitWords += (unitWords.empty() ? "" : ", ") + u;
  }
  if (o.allUnits)
    r.field("units", "", Value{unitList, unitWords});
  r.field("from", "", date(range.from)).field("to", "", date(range.to));
  r.heading = {capitalised(selection.placeInWords(units)), capitalised(selection.periodInWords())};
  r.line("Trial balance of " + place + ", " + selection.periodInWords());
  if (o.allUnits)
    r.line(units.empty() ? "No unit holds entries." : "Units covered: " + unitWords + ".");
  if (accounts.rows.empty())
    r.line("No entries.");
  r.table(std::move(accounts));
  const bool balanced = debit == credit;
  r.field("opening", "opening balance", balanceInWords(opening))
      .field("openingSide", "", balanceSide(opening))
      .field("debit", "total debits", amount(debit))
      .field("credit", "total credits", amount(credit))
      .field("closing", "closing balance", balanceInWords(closing))
      .field("closingSide", "", balanceSide(closing))
      .field("balanced", "debits = credits", value(balanced));
  if (otherSides > 0)
    r.field("otherSides", "neither D nor C",
            shown(amount(otherCents), amount(otherCents).text + " in " + std::to_string(otherSides) + " entries"));
  r.field("wrongAccountEntries", "", value(wrongAccounts)).field("otherSideEntries", "", value(otherSides));
  const std::string broken = brokenLedgerWords(wrongAccounts, otherSides);
  if (!broken.empty())
    r.line("The ledger is broken: it holds " + broken + ".");
  const std::string ledgerOf = "the ledger of " + place;
  if (!balanced)
    r.fail(kExitNotDone, ledgerOf + " does not balance: debits " + amount(debit).text + ", credits " +
                             amount(credit).text + (broken.empty() ? "" : "; it holds " + broken));
  else if (!broken.empty())
    r.fail(kExitNotDone, ledgerOf + " is broken: it holds " + broken);
  return r;
}

void addBalanceCommand(CLI::App &cli, Handler &chosen) {
  auto o = std::make_shared<BalanceOptions>();
  auto *command = cli.add_subcommand(
      "balance", "trial balance of a company and unit (or all its units): per account the opening balance, debits, "
                 "credits and closing balance, and the totals");
  addCompanyUnit(command, o->company, o->unit, false);
  command->get_option("-c")->required();
  auto *allUnits = command->add_flag("--all-units", o->allUnits,
                                     "the company across all its units, one row per account (instead of -u)");
  allUnits->excludes(command->get_option("-u"));
  command
      ->add_option("--from", o->from,
                   "movement of the invoices emitted on or after this day, DDMMYYYY; the entries before it make "
                   "the opening balance (none without --from)")
      ->check(kNotEmpty);
  command->add_option("--to", o->to, "movement of the invoices emitted up to and including this day, DDMMYYYY")
      ->check(kNotEmpty);
  command->add_option("--xlsx", o->workbook, "write the trial balance into this Excel workbook instead of the report");
  command->callback([o, &chosen] {
    if (o->unit.empty() && !o->allUnits)
      throw CLI::RequiredError("balance: give the unit with -u, or --all-units for the whole company");
    chosen = [o](App &app) { return showBalance(app, *o); };
  });
}

} // namespace ledger
