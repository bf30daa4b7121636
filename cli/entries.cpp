// ledger entries: the ledger entries of a company and unit, oldest first,
// narrowed by invoice, account and a range of emission (or posting) dates,
// each with its account's name from the chart of accounts ("(blank account)"
// or "(not in the chart)" for an entry the ledger must not hold), then the
// count and the debit and credit totals of what was listed. An entry whose
// side is neither D nor C is listed as stored, counted in neither total, and
// the command says the ledger is broken and exits 1, as the balance does.
#include "command_line.hpp"
#include "commands.hpp"
#include "ledger_filter.hpp"

namespace ledger {

Result runEntries(App &app, const EntriesOptions &o) {
  checkCode("company", o.company, 2);
  checkCode("unit", o.unit, 8);
  checkCode("--account", o.account, 11, false);
  const std::string invoice = o.invoice.empty() ? "" : invoiceNumber("--invoice", o.invoice);
  const DateRange range = checkDateRange(o.from, o.to);
  Connection &db = app.openFor(o.company, o.unit);

  Conditions where;
  where.add("e.CODIGOEMP = ? AND e.UNIDADE = ?", {text(o.company, 2), text(o.unit, 8)});
  if (!invoice.empty())
    where.add("e.TIPO_NOTA = 'S' AND e.NUM_NOTA = ?", {text(invoice, 10)});
  if (!o.account.empty())
    where.add("e.CONTA_CONTABIL = ?", {text(o.account, 11)});
  where.add(o.byPostingDate ? "e.DATA_LANCTO" : "e.DATA_EMISSAO", range);

  Table entries{"entries",
                "",
                {{"entry", "entry"},
                 {"invoice", "invoice"},
                 {"line", "line"},
                 {"emitted", "emitted"},
                 {"posted", "posted"},
                 {"account", "account"},
                 {"accountName", "name"},
                 {"side", "D/C"},
                 {"amount", "amount"},
                 {"history", "history"}},
                {}};
  long long debit = 0, credit = 0, otherSides = 0, wrongAccounts = 0;
  for (const auto &row :
       db.query("SELECT e.LANCAMENTO, e.NUM_NOTA, e.LINHA_NOTA, e.DATA_EMISSAO, e.DATA_LANCTO, e.CONTA_CONTABIL, "
                "p.APLCT_NOME, e.DEB_CRED, CAST(ROUND(e.VALOR * 100) AS BIGINT), e.HISTORICO "
                "FROM CTBALCON e LEFT JOIN CTBAPLCT p ON p.APLCT_EMPRESA = e.CODIGOEMP AND "
                "p.APLCT_CONTA = e.CONTA_CONTABIL WHERE " +
                    where.sql + " ORDER BY e.LANCAMENTO",
                where.values)) {
    const std::string side = trimmed(row[7].value_or(""));
    const long long cents = std::stoll(row[8].value_or("0"));
    if (side == "D")
      debit += cents;
    else if (side == "C")
      credit += cents;
    else
      ++otherSides; // shown as stored, counted in neither total
    const AccountName name = accountName(row[5], row[6]);
    if (name.wrong)
      ++wrongAccounts;
    entries.rows.push_back({value(std::stoll(row[0].value_or("0"))), value(trimmed(row[1].value_or(""))),
                            value(trimmed(row[2].value_or(""))), date(row[3].value_or("")), date(row[4].value_or("")),
                            value(trimmed(row[5].value_or(""))), name.name, value(side), amount(cents),
                            value(trimmed(row[9].value_or("")))});
  }

  Result r;
  r.field("company", "", value(o.company)).field("unit", "", value(o.unit));
  const long long count = static_cast<long long>(entries.rows.size());
  if (count == 0)
    r.line("No entries of company " + o.company + ", unit " + o.unit + " match.");
  r.table(std::move(entries));
  r.field("count", "entries", value(count))
      .field("debit", "debits", amount(debit))
      .field("credit", "credits", amount(credit));
  r.field("otherSideEntries", "", value(otherSides));
  // An entry of another side breaks the ledger, as the balance says too.
  if (otherSides > 0) {
    const std::string broken = brokenLedgerWords(0, otherSides);
    r.line("The ledger is broken: it holds " + broken + ".");
    r.fail(kExitNotDone, "the ledger of company " + o.company + ", unit " + o.unit + " is broken: it holds " + broken);
  } else if (wrongAccounts > 0) {
    r.line("Listed: " + brokenLedgerWords(wrongAccounts, 0) + ".");
  }
  return r;
}

void addEntriesCommand(CLI::App &cli, Handler &chosen) {
  auto o = std::make_shared<EntriesOptions>();
  auto *command = cli.add_subcommand("entries", "list the ledger entries of a company and unit, oldest first");
  addCompanyUnit(command, o->company, o->unit);
  command->add_option("--invoice", o->invoice, "entries of one invoice (its number, up to 10 digits)")
      ->check(kNotEmpty);
  command->add_option("--account", o->account, "entries of one ledger account")->check(kNotEmpty);
  addEmissionRange(command, o->from, o->to);
  command->add_flag("--by-posting-date", o->byPostingDate,
                    "--from and --to select by the day the entries were posted instead");
  command->callback([o, &chosen] { chosen = [o](App &app) { return runEntries(app, *o); }; });
}

} // namespace ledger
