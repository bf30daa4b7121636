// ledger entries: the ledger entries of a company and unit, oldest first,
// narrowed by invoice, account and a range of emission (or posting) dates,
// each with its account's name from the chart of accounts ("(blank account)"
// or "(not in the chart)" for an entry the ledger must not hold), then the
// count and the debit and credit totals of what was listed. An entry whose
// side is neither D nor C is listed as stored, counted in neither total, and
// the command says the ledger is broken and exits 1, as the balance does. The
// entries are printed as they are read, so a listing of any size takes the
// same memory.
#include "commands/command_line.hpp"
#include "commands/commands.hpp"
#include "store/account_sums.hpp"
#include "store/ledger_filter.hpp"
#include "store/rows.hpp"
#include "store/stored_text.hpp"

#include <memory>

namespace ledger {

namespace {

using Totals = ListingTotals;

// The entries the options name: the company and unit, and the invoice,
// account and dates when given.
Conditions entryConditions(Connection &db, const EntriesOptions &o, const std::string &invoice,
                           const DateRange &range) {
  Conditions where;
  // The entries come in the order they were written. On SQLite that is the
  // table's own order: unless an invoice or an account narrows the list to a
  // few rows, the unary + keeps the planner from reading the unit through an
  // index and then sorting every entry for each batch of rows.
  const bool tableOrder = db.engine() == schema::Engine::SQLite && invoice.empty() && o.account.empty();
  where.add(tableOrder ? "+e.CODIGOEMP = ? AND +e.UNIDADE = ?" : "e.CODIGOEMP = ? AND e.UNIDADE = ?",
            {text(o.company, 2), text(o.unit, 8)});
  if (!invoice.empty())
    where.add("e.TIPO_NOTA = 'S' AND e.NUM_NOTA = ?", {text(invoice, 10)});
  if (!o.account.empty())
    where.add("e.CONTA_CONTABIL = ?", {text(o.account, 11)});
  where.add(o.byPostingDate ? "e.DATA_LANCTO" : "e.DATA_EMISSAO", range);
  return where;
}

// The listing, read as it is printed; each row it reads is added to `totals`.
Table entryTable(Connection &db, const Conditions &where, const std::shared_ptr<Totals> &totals) {
  auto texts = std::make_shared<StoredText>(db);
  // The widths are those of the stored fields, so the text table lines up
  // from its first row.
  Table entries{"entries",
                "",
                {{"entry", "entry", 10},
                 {"invoice", "invoice", 10},
                 {"line", "line", 4},
                 {"emitted", "emitted", 10},
                 {"posted", "posted", 10},
                 {"account", "account", 11},
                 {"accountName", "name", 40},
                 {"side", "D/C", 3},
                 {"amount", "amount", 17},
                 {"history", "history", 0}},
                {}};
  // In a workbook, the amount again in a column of its side, which a total
  // that follows the filter can add up.
  entries.workbookColumns = {{"debit", "debit", 17}, {"credit", "credit", 17}};
  auto entryRow = [totals, texts](const Row &row) {
    const std::string entry = row[0].value_or("0");
    const std::string account = trimmed(row[5].value_or(""));
    const std::string side = trimmed(row[7].value_or(""));
    const long long cents = std::stoll(row[8].value_or("0"));
    ++totals->count;
    if (side == "D")
      totals->debit += cents;
    else if (side == "C")
      totals->credit += cents;
    else
      ++totals->otherSides; // shown as stored, counted in neither total
    const AccountName name = accountName(
        row[5], row[6] ? std::optional<std::string>(texts->read(row[6], "CTBAPLCT account", account)) : std::nullopt);
    if (name.wrong)
      ++totals->wrongAccounts;
    return TableRow{value(std::stoll(entry)),
                    value(trimmed(row[1].value_or(""))),
                    value(trimmed(row[2].value_or(""))),
                    date(row[3].value_or("")),
                    date(row[4].value_or("")),
                    value(account),
                    name.name,
                    value(side),
                    amount(cents),
                    value(texts->read(row[9], "CTBALCON entry", entry)),
                    side == "D" ? amount(cents) : Value{nullptr, "", true, Kind::Amount},
                    side == "C" ? amount(cents) : Value{nullptr, "", true, Kind::Amount}};
  };
  entries.source = tableSource(db,
                               "SELECT e.LANCAMENTO, e.NUM_NOTA, e.LINHA_NOTA, e.DATA_EMISSAO, e.DATA_LANCTO, "
                               "e.CONTA_CONTABIL, " +
                                   texts->select("p.APLCT_NOME") + ", e.DEB_CRED, " +
                                   schema::cents(db.engine(), "e.VALOR") + ", " + texts->select("e.HISTORICO") +
                                   " FROM CTBALCON e LEFT JOIN CTBAPLCT p ON p.APLCT_EMPRESA = e.CODIGOEMP AND "
                                   "p.APLCT_CONTA = e.CONTA_CONTABIL",
                               where.sql, where.values, "e.LANCAMENTO", entryRow,
                               where.values.size() > 2); // an invoice, an account or dates narrow the company and unit
  entries.totals = [totals] {
    TableRow row(12, Value{nullptr, ""});
    row[0] = subtotalOf(value(totals->count), kCountOfRows);
    row[1] = value("entries");
    row[9] = value("total");
    row[10] = subtotalOf(amount(totals->debit));
    row[11] = subtotalOf(amount(totals->credit));
    return std::vector<TableRow>{row};
  };
  return entries;
}

// What the listing was asked for, for the workbook's query sheet.
std::vector<std::pair<std::string, std::string>> askedFor(const EntriesOptions &o, const std::string &invoice,
                                                          const DateRange &range) {
  std::vector<std::pair<std::string, std::string>> asked = {
      {"command", "ledger entries"}, {"company", o.company}, {"unit", o.unit}};
  if (!invoice.empty())
    asked.emplace_back("invoice", invoice);
  if (!o.account.empty())
    asked.emplace_back("account", o.account);
  if (!range.from.empty())
    asked.emplace_back(o.byPostingDate ? "posted from" : "emitted from", date(range.from).text);
  if (!range.to.empty())
    asked.emplace_back(o.byPostingDate ? "posted up to" : "emitted up to", date(range.to).text);
  return asked;
}

} // namespace

Result listEntries(App &app, const EntriesOptions &o) {
  checkCode("company", o.company, 2);
  checkCode("unit", o.unit, 8);
  checkCode("--account", o.account, 11, false);
  const std::string invoice = o.invoice.empty() ? "" : invoiceNumber("--invoice", o.invoice);
  const DateRange range = checkDateRange(o.from, o.to);
  Connection &db = app.openFor(o.company, o.unit);
  if (!o.account.empty())
    noteAccountOutsideChart(db, o.company, o.account);

  auto totals = std::make_shared<Totals>();
  Result r;
  r.field("company", "", value(o.company)).field("unit", "", value(o.unit));
  r.table(entryTable(db, entryConditions(db, o, invoice, range), totals));
  reportListingTotals(r, o.company, o.unit, totals);
  r.workbook = o.workbook;
  r.title = "Ledger entries";
  r.heading = {"Company " + o.company + ", unit " + o.unit + (invoice.empty() ? "" : ", invoice " + invoice) +
                   (o.account.empty() ? "" : ", account " + o.account),
               capitalised(periodInWords(range, o.byPostingDate ? "posted" : "emitted"))};
  r.asked = askedFor(o, invoice, range);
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
  command->add_option("--xlsx", o->workbook, "write the entries into this Excel workbook instead of the report");
  command->callback([o, &chosen] { chosen = [o](App &app) { return listEntries(app, *o); }; });
}

} // namespace ledger
