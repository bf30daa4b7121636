// ledger unpost: undoes the posting of one invoice (--invoice) or of every
// posted invoice emitted in a range (--from, --to): removes the invoices'
// ledger entries and clears their posted flags, all in one transaction, and
// shows what it removed. The recorded period stays where it is (it only
// moves forward); a post of the period with --from posts the invoices again.
//
// It holds the posting run lock of the company and unit, so it never undoes
// an invoice while a run is posting in that unit; and it clears each flag
// before it removes the entries, so on a database with row locks an invoice
// that a run of another program is flagging is waited for, never half undone.
#include "commands/closing.hpp"
#include "commands/command_line.hpp"
#include "commands/commands.hpp"
#include "store/books.hpp"
#include "store/ledger_filter.hpp"
#include "store/trail.hpp"

#include "posting/contract.hpp"

namespace ledger {

namespace {

struct PostedInvoice {
  std::string number, emitted;
  long long entries = 0, debit = 0, credit = 0;
};

// The posted invoices to undo, with their entries' count and totals. Refuses
// (exit 2) when there is none.
std::vector<PostedInvoice> postedInvoices(Connection &db, const UnpostOptions &o, const std::string &invoice,
                                          const DateRange &range) {
  Conditions where;
  where.add(posting::selection::ofUnit() + " AND " + std::string(posting::selection::kSalesInvoice),
            {text(o.company, 2), text(o.unit, 8)});
  if (!invoice.empty())
    where.add("h.ANFCD_NUM_NOTA = ?", {text(invoice, 10)});
  where.add("h.ANFCD_DATA_EMISSAO", range);
  const std::string cents = schema::cents(db.engine(), "e.VALOR");
  std::vector<PostedInvoice> found;
  bool exists = false;
  for (const auto &row :
       db.query("SELECT h.ANFCD_NUM_NOTA, h.ANFCD_DATA_EMISSAO, h.ANFCD_FLAG_CTB, COUNT(e.LANCAMENTO), "
                "COALESCE(SUM(CASE WHEN e.DEB_CRED = 'D' THEN " +
                    cents + " ELSE 0 END), 0), COALESCE(SUM(CASE WHEN e.DEB_CRED = 'C' THEN " + cents +
                    " ELSE 0 END), 0) FROM VNDANFCD h LEFT JOIN CTBALCON e ON e.CODIGOEMP = h.ANFCD_EMPRESA AND "
                    "e.UNIDADE = h.ANFCD_UNIDADE AND e.TIPO_NOTA = h.ANFCD_TIPO_NOTA AND e.NUM_NOTA = h.ANFCD_NUM_NOTA "
                    "WHERE " +
                    where.sql +
                    " GROUP BY h.ANFCD_NUM_NOTA, h.ANFCD_DATA_EMISSAO, h.ANFCD_FLAG_CTB ORDER BY h.ANFCD_NUM_NOTA",
                where.values)) {
    exists = true;
    if (row[2].value_or("") != "S")
      continue;
    found.push_back({row[0].value_or(""), row[1].value_or(""), std::stoll(row[3].value_or("0")),
                     std::stoll(row[4].value_or("0")), std::stoll(row[5].value_or("0"))});
  }
  if (!found.empty())
    return found;
  if (!invoice.empty())
    throw Failure{kExitBadInput,
                  exists ? "invoice " + invoice + " of company " + o.company + ", unit " + o.unit +
                               " is not posted; there is nothing to undo"
                         : "there is no sales invoice " + invoice + " in company " + o.company + ", unit " + o.unit};
  throw Failure{kExitBadInput, "no invoice of company " + o.company + ", unit " + o.unit + " emitted from " +
                                   date(range.from).text + " up to " + date(range.to).text + " is posted"};
}

// A unit locked for posting (the host's lock row, which the posting's own
// check reads) is not unposted either: refused, with the lock's reason.
void refuseLockedUnit(Connection &db, const UnpostOptions &o) {
  const auto locks = db.query("SELECT ABLOQ_MOTIVO FROM CTBABLOQ WHERE ABLOQ_EMPRESA = ? AND ABLOQ_UNIDADE = ?",
                              {text(o.company, 2), text(o.unit, 8)});
  if (locks.empty())
    return;
  const std::string reason = trimmed(locks.front()[0].value_or(""));
  throw Failure{kExitNotDone, "posting is locked for company " + o.company + " unit " + o.unit +
                                  (reason.empty() ? std::string() : " (" + reason + ")") + "; nothing was undone"};
}

// What the audit trail records of an unpost: the invoices and the amounts
// removed, with the digest of each invoice's entries as they were (as verify
// knows them), and the rows changed per table.
Json undone(const std::vector<PostedInvoice> &invoices, const Json &digests) {
  Json list = Json::array();
  long long entries = 0;
  for (const auto &i : invoices) {
    list.push_back({{"invoice", i.number},
                    {"emitted", date(i.emitted).json},
                    {"entries", i.entries},
                    {"debit", amount(i.debit).json},
                    {"credit", amount(i.credit).json},
                    {"digest", digests.value(trimmed(i.number), std::string())}});
    entries += i.entries;
  }
  return {{"removed", {{"CTBALCON", entries}}},
          {"updated", {{"VNDANFCD", static_cast<long long>(invoices.size())}}},
          {"invoices", list}};
}

// Clears the flags and removes the entries in one transaction with the
// command's audit trail record; on any failure nothing is changed.
void undo(App &app, const UnpostOptions &o, const std::vector<PostedInvoice> &invoices) {
  Connection &db = app.db();
  db.inTransaction([&] {
    std::set<std::string> numbers;
    for (const auto &invoice : invoices)
      numbers.insert(trimmed(invoice.number));
    const Json digests = books::postedInvoices(db, o.company, o.unit, numbers);
    for (const auto &invoice : invoices) {
      const std::vector<Param> key = {text(o.company, 2), text(o.unit, 8), text(invoice.number, 10)};
      if (db.exec("UPDATE VNDANFCD SET ANFCD_FLAG_CTB = ' ' WHERE " + posting::selection::ofUnit() + " AND " +
                      std::string(posting::selection::kSalesInvoice) + " AND ANFCD_NUM_NOTA = ? AND " +
                      std::string(posting::selection::kPosted),
                  key) != 1)
        throw Failure{kExitDatabase, "invoice " + invoice.number +
                                         " changed while it was being undone; nothing "
                                         "was changed"};
      db.exec("DELETE FROM CTBALCON WHERE CODIGOEMP = ? AND UNIDADE = ? AND TIPO_NOTA = 'S' AND NUM_NOTA = ?", key);
    }
    trail::append(app, o.company, o.unit, undone(invoices, digests));
  });
}

// Nothing emitted on or before the unit's closed date is undone.
void refuseClosed(Connection &db, const UnpostOptions &o, const std::vector<PostedInvoice> &invoices) {
  std::vector<closing::Emitted> emitted;
  for (const auto &i : invoices)
    emitted.push_back({i.number, i.emitted});
  closing::refuseUndoing(db, o.company, o.unit, emitted);
}

// Whether the host's check before a run would refuse the period (after
// `afterColumn`, up to and including `toColumn`) for an invoice that would be
// posted in part: a line with something to post whose item has no sales
// parameters in the unit or whose customer has no partner row.
bool periodPostedInPart(Connection &db, const UnpostOptions &o, const std::string &afterColumn,
                        const std::string &toColumn) {
  namespace selection = posting::selection;
  return db.count("SELECT COUNT(*) FROM VNDANFCD h JOIN VNDANFLN l ON " + std::string(selection::kLineOfInvoice) +
                      " WHERE " + selection::ofUnit() + " AND " + selection::emittedIn() + " AND " +
                      selection::notYetPosted() + " AND " + std::string(selection::kSomethingToPost) + " AND " +
                      selection::leftOut(),
                  {text(o.company, 2), text(o.unit, 8), text(afterColumn, 8), text(toColumn, 8)}) > 0;
}

} // namespace

Result unpostInvoices(App &app, const UnpostOptions &o) {
  checkCode("company", o.company, 2);
  checkCode("unit", o.unit, 8);
  const std::string invoice = o.invoice.empty() ? "" : invoiceNumber("--invoice", o.invoice);
  if (invoice.empty() == (o.from.empty() || o.to.empty()) || (!invoice.empty() && !(o.from + o.to).empty()))
    throw Failure{kExitBadInput, "name what to undo: --invoice N, or --from DDMMYYYY --to DDMMYYYY for every "
                                 "posted invoice emitted in that range"};
  const DateRange range = checkDateRange(o.from, o.to);
  Connection &db = app.openFor(o.company, o.unit, Access::Posting);
  refuseLockedUnit(db, o);

  const std::vector<PostedInvoice> invoices = postedInvoices(db, o, invoice, range);
  refuseClosed(db, o, invoices);
  undo(app, o, invoices);

  Result r;
  r.field("company", "", value(o.company)).field("unit", "", value(o.unit));
  Table removed{"invoices",
                "Undone:",
                {{"invoice", "invoice"},
                 {"emitted", "emitted"},
                 {"entries", "entries removed"},
                 {"debit", "debits"},
                 {"credit", "credits"}},
                {}};
  long long entries = 0, debit = 0, credit = 0;
  std::string earliest = invoices.front().emitted, latest = earliest;
  for (const auto &i : invoices) {
    entries += i.entries;
    debit += i.debit;
    credit += i.credit;
    earliest = std::min(earliest, i.emitted);
    latest = std::max(latest, i.emitted);
    removed.rows.push_back({value(i.number), date(i.emitted), value(i.entries), amount(i.debit), amount(i.credit)});
  }
  r.table(std::move(removed));
  r.field("invoicesUndone", "invoices undone", value(static_cast<long long>(invoices.size())))
      .field("entriesRemoved", "entries removed", value(entries))
      .field("debit", "debits removed", amount(debit))
      .field("credit", "credits removed", amount(credit));
  const std::string postedUpTo = trimmed(
      db.scalar("SELECT APERI_DATA FROM CTBAPERI WHERE APERI_EMPRESA = ? AND APERI_UNIDADE = ? AND APERI_ORIGEM = ?",
                {text(o.company, 2), text(o.unit, 8), text("NF", 2)}));
  // The command runs as printed on what this leaves: a post must end on or
  // after the recorded date, it starts at the first invoice undone, and it
  // names --allow-partial when an invoice of that period would be refused as
  // posted in part (as the invoices undone were posted).
  const std::string to = std::max(postedUpTo.size() == 8 ? postedUpTo : latest, latest);
  const std::string from = toParameterDate(earliest);
  const bool partial = periodPostedInPart(db, o, toColumnDate(dayBefore(from)), to);
  r.line("The unit stays posted up to " + date(postedUpTo).text + ". To post again: ledger" +
         databaseWords(app.options()) + " post -c " + shellWord(o.company) + " -u " + shellWord(o.unit) + " --from " +
         from + " --to " + toParameterDate(to) + (partial ? " --allow-partial" : ""));
  return r;
}

void addUnpostCommand(CLI::App &cli, Handler &chosen) {
  auto o = std::make_shared<UnpostOptions>();
  auto *command = cli.add_subcommand("unpost", "undo the posting of an invoice, or of every invoice emitted in a "
                                               "range: remove its entries and clear its posted flag");
  addCompanyUnit(command, o->company, o->unit);
  command->add_option("--invoice", o->invoice, "the invoice to undo (its number, up to 10 digits)")->check(kNotEmpty);
  command->add_option("--from", o->from, "undo every posted invoice emitted from this day, DDMMYYYY")->check(kNotEmpty);
  command->add_option("--to", o->to, "... up to and including this day, DDMMYYYY")->check(kNotEmpty);
  command->callback([o, &chosen] { chosen = [o](App &app) { return unpostInvoices(app, *o); }; });
}

} // namespace ledger
