// ledger balance: the trial balance of a company and unit, from the ledger
// entries whose invoices were emitted in the range (all of them without one):
// per account its name, debits, credits and balance (debits less credits),
// then the totals. Debits that do not equal credits mean the ledger is broken,
// and so do entries on a blank account or one outside the chart of accounts
// (labelled so in the list) and entries whose side is neither D nor C (counted
// in neither column, told on their account's row); the command then says so
// and exits 1.
#include "commands/command_line.hpp"
#include "commands/commands.hpp"
#include "store/ledger_filter.hpp"
#include "store/stored_text.hpp"

namespace ledger {

Result showBalance(App &app, const BalanceOptions &o) {
  checkCode("company", o.company, 2);
  checkCode("unit", o.unit, 8);
  const DateRange range = checkDateRange(o.from, o.to);
  Connection &db = app.openFor(o.company, o.unit);

  Conditions where;
  where.add("e.CODIGOEMP = ? AND e.UNIDADE = ?", {text(o.company, 2), text(o.unit, 8)});
  where.add("e.DATA_EMISSAO", range);
  const std::string cents = "CAST(ROUND(e.VALOR * 100) AS BIGINT)";

  Table accounts{
      "accounts",
      "",
      {{"account", "account"}, {"name", "name"}, {"debit", "debit"}, {"credit", "credit"}, {"balance", "balance"}},
      {}};
  // Per account: debits, credits, the entries and amount of any other side,
  // and the count of entries (all of them wrong when the account is).
  StoredText texts(db);
  long long debit = 0, credit = 0, otherCents = 0, otherSides = 0, wrongAccounts = 0;
  for (const auto &row : db.query(
           "SELECT t.CONTA_CONTABIL, " + texts.select("p.APLCT_NOME") +
               ", t.DEBIT, t.CREDIT, t.OTHER_COUNT, t.OTHER_AMOUNT, t.ENTRIES FROM "
               "(SELECT e.CODIGOEMP, e.CONTA_CONTABIL, SUM(CASE WHEN e.DEB_CRED = 'D' THEN " +
               cents + " ELSE 0 END) AS DEBIT, SUM(CASE WHEN e.DEB_CRED = 'C' THEN " + cents +
               " ELSE 0 END) AS CREDIT, SUM(CASE WHEN e.DEB_CRED IN ('D', 'C') THEN 0 ELSE 1 END) AS OTHER_COUNT, "
               "SUM(CASE WHEN e.DEB_CRED IN ('D', 'C') THEN 0 ELSE " +
               cents + " END) AS OTHER_AMOUNT, COUNT(*) AS ENTRIES FROM CTBALCON e WHERE " + where.sql +
               " GROUP BY e.CODIGOEMP, e.CONTA_CONTABIL) t LEFT JOIN CTBAPLCT p ON p.APLCT_EMPRESA = t.CODIGOEMP AND "
               "p.APLCT_CONTA = t.CONTA_CONTABIL ORDER BY t.CONTA_CONTABIL",
           where.values)) {
    const long long d = std::stoll(row[2].value_or("0")), c = std::stoll(row[3].value_or("0"));
    const long long others = std::stoll(row[4].value_or("0")), othersCents = std::stoll(row[5].value_or("0"));
    debit += d;
    credit += c;
    otherSides += others;
    otherCents += othersCents;
    AccountName name = accountName(row[0], row[1] ? std::optional<std::string>(texts.read(row[1], "CTBAPLCT account",
                                                                                          trimmed(row[0].value_or(""))))
                                                  : std::nullopt);
    if (name.wrong)
      wrongAccounts += std::stoll(row[6].value_or("0"));
    // Entries of another side count in neither column: the account says so.
    if (others > 0)
      name.name = shown(name.name, name.name.text + " [" + std::to_string(others) +
                                       " neither D nor C: " + amount(othersCents).text + "]");
    accounts.rows.push_back({value(trimmed(row[0].value_or(""))), name.name, amount(d), amount(c), amount(d - c)});
  }

  accounts.totals = [debit, credit] {
    return std::vector<TableRow>{
        {value("total"), Value{nullptr, ""}, amount(debit), amount(credit), amount(debit - credit)}};
  };

  Result r;
  r.workbook = o.workbook;
  r.asked = {{"command", "ledger balance"}, {"company", o.company}, {"unit", o.unit}};
  if (!range.from.empty())
    r.asked.emplace_back("emitted from", date(range.from).text);
  if (!range.to.empty())
    r.asked.emplace_back("emitted up to", date(range.to).text);
  r.field("company", "", value(o.company))
      .field("unit", "", value(o.unit))
      .field("from", "", date(range.from))
      .field("to", "", date(range.to));
  r.line("Trial balance of company " + o.company + ", unit " + o.unit +
         (range.empty()
              ? std::string(", every entry")
              : ", entries of invoices emitted" + (range.from.empty() ? "" : " from " + date(range.from).text) +
                    (range.to.empty() ? "" : " up to " + date(range.to).text)));
  if (accounts.rows.empty())
    r.line("No entries.");
  r.table(std::move(accounts));
  const bool balanced = debit == credit;
  r.field("debit", "total debits", amount(debit))
      .field("credit", "total credits", amount(credit))
      .field("balanced", "debits = credits", value(balanced));
  if (otherSides > 0)
    r.field("otherSides", "neither D nor C",
            shown(amount(otherCents), amount(otherCents).text + " in " + std::to_string(otherSides) + " entries"));
  r.field("wrongAccountEntries", "", value(wrongAccounts)).field("otherSideEntries", "", value(otherSides));
  const std::string broken = brokenLedgerWords(wrongAccounts, otherSides);
  if (!broken.empty())
    r.line("The ledger is broken: it holds " + broken + ".");
  const std::string place = "the ledger of company " + o.company + ", unit " + o.unit;
  if (!balanced)
    r.fail(kExitNotDone, place + " does not balance: debits " + amount(debit).text + ", credits " +
                             amount(credit).text + (broken.empty() ? "" : "; it holds " + broken));
  else if (!broken.empty())
    r.fail(kExitNotDone, place + " is broken: it holds " + broken);
  return r;
}

void addBalanceCommand(CLI::App &cli, Handler &chosen) {
  auto o = std::make_shared<BalanceOptions>();
  auto *command = cli.add_subcommand("balance", "trial balance of a company and unit: debits, credits and "
                                                "balance per account, and the totals");
  addCompanyUnit(command, o->company, o->unit);
  addEmissionRange(command, o->from, o->to);
  command->add_option("--xlsx", o->workbook, "write the trial balance into this Excel workbook instead of the report");
  command->callback([o, &chosen] { chosen = [o](App &app) { return showBalance(app, *o); }; });
}

} // namespace ledger
