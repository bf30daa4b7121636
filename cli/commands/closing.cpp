/*
 * Keeps the closed date of each company and unit (CTBAFECH) and reports it against the date the
 * unit's invoices are posted up to (CTBAPERI, origin NF). close and reopen both go through
 * startMove, which checks the input, opens the unit for posting and reads the current closed date,
 * and then through finishMove, which writes the audit record and the new date in one transaction.
 * refusePostingPeriod and refuseUndoing throw when a posting period or the invoices to undo reach
 * into the closed period. stillToPost lists what a posting run would still select up to a day, and
 * status joins both dates with those invoices and why each is left. The dates compared here are
 * YYYYMMDD strings, so string order is day order.
 */
#include "commands/closing.hpp"
#include "commands/command_line.hpp"
#include "commands/commands.hpp"
#include "store/trail.hpp"

#include "posting/contract.hpp"

namespace ledger::closing {

namespace {

// Issued sales invoices of the company and unit, not posted, with a line
// that has something to post (receivables on the invoice, or a tax): what a
// posting run would still select, whatever the lines lack that it needs.
const std::string kStillToPost = " FROM VNDANFCD h WHERE " + posting::selection::ofUnit() + " AND " +
                                 posting::selection::notYetPosted() + " AND " + posting::selection::emittedUpTo() +
                                 " AND EXISTS (SELECT 1 FROM VNDANFLN l WHERE " + posting::selection::linesToPost() +
                                 ")";

// The parameters follow kStillToPost's placeholders: company, unit, then the last day.
long long countStillToPost(Connection &db, std::string_view company, std::string_view unit, const std::string &date) {
  // An empty date means the unit was never posted or never closed, so nothing lies on or before it
  // and the count is 0 without a query.
  if (date.empty())
    return 0;
  return db.count("SELECT COUNT(*)" + kStillToPost, {text(company, 2), text(unit, 8), text(date, 8)});
}

// Why an invoice the unit is posted past is still to post: what its lines or
// its customer lack, or else that a run left it.
std::string whyStillToPost(Connection &db, std::string_view company, std::string_view unit, const Emitted &invoice) {
  // The causes are tried from the most specific to the fallback: items without parameters, then
  // the customer, and only then a run.
  const std::vector<Param> key = {text(company, 2), text(unit, 8), text(invoice.invoice, 10)};
  const std::string ofInvoice = " FROM VNDANFCD WHERE ANFCD_EMPRESA = ? AND ANFCD_UNIDADE = ? AND " +
                                std::string(posting::selection::kSalesInvoice) + " AND ANFCD_NUM_NOTA = ?";
  std::string items;
  // Lists each item on the invoice's lines that has no VNDAVITM row for the unit, once each and
  // sorted, joined as "A, B"; any such item is named as the cause.
  for (const auto &row :
       db.query("SELECT DISTINCT ANFLN_PRODUTO FROM VNDANFLN, VNDANFCD WHERE ANFCD_EMPRESA = ? AND "
                "ANFCD_UNIDADE = ? AND " +
                    std::string(posting::selection::kSalesInvoice) + " AND ANFCD_NUM_NOTA = ? AND " +
                    std::string(posting::selection::kLineOfInvoice) + " AND NOT EXISTS (SELECT 1 FROM VNDAVITM WHERE " +
                    std::string(posting::selection::kItemSalesParameters) + ") ORDER BY 1",
                key))
    items += (items.empty() ? "" : ", ") + trimmed(row[0].value_or(""));
  if (!items.empty())
    return "item " + items + " has no sales parameters in the unit (table VNDAVITM, maintained by the host " +
           "application)";
  // Reached only when every item has its sales parameters; a customer without its SUPAEMPR row is
  // the next cause.
  if (db.count("SELECT COUNT(*)" + ofInvoice + " AND NOT EXISTS (SELECT 1 FROM SUPAEMPR WHERE " +
                   std::string(posting::selection::kCustomerOfInvoice) + ")",
               key) > 0)
    return "its customer has no partner row (SUPAEMPR)";
  // With nothing missing, a run is blamed, and the emission day is converted back to the form the
  // --from and --to options take, so the suggested command can be run as shown.
  const std::string day = toParameterDate(invoice.emitted);
  return "a posting run left it (failed, or posted its lines in part): post its day again with ledger post --from " +
         day + " --to " + day;
}

std::string closedUpTo(std::string_view company, std::string_view unit, const std::string &closed) {
  return "company " + std::string(company) + " unit " + std::string(unit) + " is closed up to and including " +
         date(closed).text;
}

// key names the table in the result; the rows keep the order of the invoices given.
Table invoiceTable(const std::string &key, const std::vector<Emitted> &invoices) {
  Table t{key, "", {{"invoice", "invoice"}, {"date", "emitted"}}, {}};
  for (const auto &i : invoices)
    t.rows.push_back({value(i.invoice), date(i.emitted)});
  return t;
}

// The form kept in the trail record: each invoice with its emission date as JSON.
Json invoiceList(const std::vector<Emitted> &invoices) {
  Json list = Json::array();
  for (const auto &i : invoices)
    list.push_back({{"invoice", i.invoice}, {"date", date(i.emitted).json}});
  return list;
}

void checkUnitInput(const std::string &company, const std::string &unit) {
  checkCode("company", company, 2);
  checkCode("unit", unit, 8);
}

// A reason may be up to 200 characters; when one is required (reopen), a reason of blanks only is
// refused as well, because it is trimmed before the test.
void checkReason(const std::string &reason, bool required) {
  checkCode("--reason", reason, 200, false);
  if (required && trimmed(reason).empty())
    throw Failure{kExitBadInput, "give the reason for reopening with --reason TEXT; the audit trail records it"};
}

// What a close or a reopen answers, whatever happens: the company and unit.
Result unitResult(const CloseOptions &o) {
  Result r;
  r.field("company", "", value(o.company)).field("unit", "", value(o.unit));
  return r;
}

// A move of a unit's closed date, as close and reopen make it: the input
// checked, the unit held under its run lock (which keeps the move apart from
// a posting run or an unpost of the unit), its closed date read.
struct Move {
  // o and db are references, so a Move must not outlive the options or the App's connection.
  const CloseOptions &o;
  Connection &db;
  std::string to;     // the new closed date (YYYYMMDD)
  std::string before; // the closed date now; empty when the unit was never closed
};

// All checks run before the connection is opened, so bad input fails without touching the
// database; --to comes as DDMMYYYY and is kept in the column's YYYYMMDD form.
Move startMove(App &app, const CloseOptions &o, bool reasonRequired) {
  checkUnitInput(o.company, o.unit);
  checkDate("--to", o.to);
  checkReason(o.reason, reasonRequired);
  Connection &db = app.openFor(o.company, o.unit, Access::Posting);
  return Move{o, db, toColumnDate(o.to), closedDate(db, o.company, o.unit)};
}

// Moves the closed date and appends the command's trail record (the dates,
// the reason and `more`) in one transaction, nothing changed when any of it
// fails; then reports the move, `done` saying what was done.
Result finishMove(App &app, const Move &m, const Json &more, const std::string &done) {
  const CloseOptions &o = m.o;
  // Example: closed up to 20240331 and moved to 20240430 with reason "audit" gives closedDate
  // before/after and reason; keys in more replace those of the same name.
  Json changes = {{"closedDate", {{"before", date(m.before).json}, {"after", date(m.to).json}}}, {"reason", o.reason}};
  changes.update(more);
  try {
    // Any throw inside rolls back both the trail record and the date, which is what "nothing was
    // changed" promises.
    m.db.inTransaction([&] {
      // The record first: the database lets the closed date move back only
      // after the reopen's record.
      changes[m.before.empty() ? "inserted" : "updated"] = {{"CTBAFECH", 1}};
      trail::append(app, o.company, o.unit, changes);
      if (m.before.empty())
        m.db.exec("INSERT INTO CTBAFECH (AFECH_DATA, AFECH_EMPRESA, AFECH_UNIDADE) VALUES (?, ?, ?)",
                  {text(m.to, 8), text(o.company, 2), text(o.unit, 8)});
      else if (m.db.exec("UPDATE CTBAFECH SET AFECH_DATA = ? WHERE AFECH_EMPRESA = ? AND AFECH_UNIDADE = ? AND "
                         "AFECH_DATA = ?",
                         {text(m.to, 8), text(o.company, 2), text(o.unit, 8), text(m.before, 8)}) != 1)
        throw DatabaseError("the closed date changed meanwhile", "", "");
    });
  } catch (const DatabaseError &e) {
    // Every database error from the block, the stale-date one included, leaves with kExitDatabase
    // and the driver's details.
    throw Failure{kExitDatabase, std::string("nothing was changed: ") + e.what(), e.sqlState(), e.driverMessage()};
  }

  Result r = unitResult(o);
  r.line(done);
  r.field("closedBefore", "", date(m.before)).field("closedDate", "", date(m.to)).field("reason", "", value(o.reason));
  return r;
}

} // namespace

// Callers take an empty result as a unit that was never closed.
std::string closedDate(Connection &db, std::string_view company, std::string_view unit) {
  return trimmed(db.scalar("SELECT AFECH_DATA FROM CTBAFECH WHERE AFECH_EMPRESA = ? AND AFECH_UNIDADE = ?",
                           {text(company, 2), text(unit, 8)}));
}

// Only the row of origin NF counts: the day invoice posting has reached for the unit.
std::string postedUpTo(Connection &db, std::string_view company, std::string_view unit) {
  return trimmed(
      db.scalar("SELECT APERI_DATA FROM CTBAPERI WHERE APERI_EMPRESA = ? AND APERI_UNIDADE = ? AND APERI_ORIGEM = ?",
                {text(company, 2), text(unit, 8), text("NF", 2)}));
}

// boundary is the day before the period starts. Example: closed 20240331, boundary 20240315 is
// refused; boundary 20240331 (start 1 April) passes. Without a closed date nothing is refused.
void refusePostingPeriod(Connection &db, std::string_view company, std::string_view unit, const std::string &boundary,
                         const std::string &from) {
  const std::string closed = closedDate(db, company, unit);
  if (closed.empty() || boundary >= closed)
    return;
  const std::string start =
      from.empty() ? "the period starts the day after " + date(boundary).text : "--from " + from + " is";
  throw Failure{kExitBadInput, start + " in a closed period: " + closedUpTo(company, unit, closed) +
                                   ", and nothing emitted on or before that day is posted; start after it, or "
                                   "reopen the period first (ledger reopen --reason TEXT)"};
}

// Every invoice is checked before anything is undone; the first one emitted on or before the
// closed date stops the whole command.
void refuseUndoing(Connection &db, std::string_view company, std::string_view unit,
                   const std::vector<Emitted> &invoices) {
  const std::string closed = closedDate(db, company, unit);
  for (const auto &i : invoices)
    if (!closed.empty() && i.emitted <= closed)
      throw Failure{kExitBadInput, "invoice " + i.invoice + " (emitted " + date(i.emitted).text +
                                       ") is in a closed period: " + closedUpTo(company, unit, closed) +
                                       "; nothing was undone. Reopen the period first (ledger reopen --reason TEXT)"};
}

// Ordered by emission date and then by number, so every list reads oldest first.
std::vector<Emitted> stillToPost(Connection &db, std::string_view company, std::string_view unit,
                                 const std::string &date) {
  std::vector<Emitted> found;
  for (const auto &row : db.query("SELECT h.ANFCD_NUM_NOTA, h.ANFCD_DATA_EMISSAO" + kStillToPost + " ORDER BY 2, 1",
                                  {text(company, 2), text(unit, 8), text(date, 8)}))
    found.push_back({row[0].value_or(""), row[1].value_or("")});
  return found;
}

// Without a closed date the table stays empty and untitled; the title is set only when rows were
// found, so an empty table carries no heading.
Table inClosedPeriod(Connection &db, std::string_view company, std::string_view unit) {
  Table t{"inClosedPeriod", "", {{"invoice", "invoice"}, {"date", "emitted"}, {"reason", "why it was not posted"}}, {}};
  const std::string closed = closedDate(db, company, unit);
  if (closed.empty())
    return t;
  for (const auto &i : stillToPost(db, company, unit, closed))
    t.rows.push_back(
        {value(i.invoice), date(i.emitted), value("in a closed period (closed up to " + date(closed).text + ")")});
  if (!t.rows.empty())
    t.title = "Invoices in a closed period left unposted (" + std::to_string(t.rows.size()) + "):";
  return t;
}

} // namespace ledger::closing

namespace ledger {

using namespace closing;

Result closePeriod(App &app, const CloseOptions &o) {
  const Move m = startMove(app, o, false);
  const std::string posted = closing::postedUpTo(m.db, o.company, o.unit);
  // Example: closed up to 20240331; --to 31032024 or any earlier day is refused, since a close
  // only moves forward.
  if (!m.before.empty() && m.to <= m.before)
    throw Failure{kExitBadInput, closedUpTo(o.company, o.unit, m.before) + " already; a close only moves the date "
                                                                           "forward (ledger reopen moves it back)"};
  // A close may not pass the posted date: posted up to 20240430, --to 15052024 is refused; a unit
  // never posted cannot be closed at all.
  if (posted.empty() || m.to > posted)
    throw Failure{kExitBadInput, "--to " + o.to + " is after the date unit " + o.unit + " is posted up to (" +
                                     date(posted).text + ", CTBAPERI); post the period first"};

  // Invoices on or before the new date that a run would still select; without --allow-unposted
  // they stop the close before anything is written.
  const std::vector<Emitted> unposted = closing::stillToPost(m.db, o.company, o.unit, m.to);
  Table listed = invoiceTable("unposted", unposted);
  if (!unposted.empty() && !o.allowUnposted) {
    listed.title = "Invoices emitted on or before " + date(m.to).text + " still to post (" +
                   std::to_string(unposted.size()) + "):";
    Result r = unitResult(o);
    r.table(std::move(listed));
    return r.fail(kExitNotDone, std::to_string(unposted.size()) + " invoice(s) emitted on or before " +
                                    date(m.to).text +
                                    " are still to post (listed); nothing was closed. Post them, "
                                    "or close with --allow-unposted (the audit trail records them)");
  }

  // With the flag, the unposted invoices go into the trail record and are listed again after the
  // move under a new title.
  Json more = Json::object();
  if (!unposted.empty())
    more["unposted"] = invoiceList(unposted);
  Result r = finishMove(app, m, more,
                        "Closed company " + o.company + ", unit " + o.unit + " up to and including " + date(m.to).text +
                            " (closed before: " + date(m.before).text + ").");
  if (!unposted.empty())
    listed.title = "Left unposted in the closed period (" + std::to_string(unposted.size()) + "):";
  r.table(std::move(listed));
  return r;
}

Result reopenPeriod(App &app, const CloseOptions &o) {
  const Move m = startMove(app, o, true);
  if (m.before.empty())
    throw Failure{kExitBadInput, "company " + o.company + " unit " + o.unit + " has no closed period to reopen"};
  // Example: closed up to 20240331; --to 31032024 or later is refused, 29022024 is taken.
  if (m.to >= m.before)
    throw Failure{kExitBadInput, closedUpTo(o.company, o.unit, m.before) +
                                     "; a reopen moves the date back, so --to must be before it"};
  // The day after the new date is reached through the parameter form and back, so a reopen to
  // 29022024 says open again from 1 March 2024.
  return finishMove(app, m, Json::object(),
                    "Reopened company " + o.company + ", unit " + o.unit + ": closed up to " + date(m.to).text +
                        " (was up to " + date(m.before).text + "); open again from " +
                        date(toColumnDate(dayAfter(toParameterDate(m.to)))).text + ".");
}

Result showStatus(App &app, const StatusOptions &o) {
  checkUnitInput(o.company, o.unit);
  Connection &db = app.openFor(o.company, o.unit);
  const std::string posted = closing::postedUpTo(db, o.company, o.unit);
  const std::string closed = closing::closedDate(db, o.company, o.unit);
  Result r;
  r.field("company", "", value(o.company)).field("unit", "", value(o.unit));
  r.line("Company " + o.company + ", unit " + o.unit + ":");
  r.field("postedUpTo", "posted up to", date(posted));
  // Each date is counted on its own, so an invoice on or before both appears in both counts.
  r.field("unpostedUpToPosted", "invoices still to post on or before it",
          value(closing::countStillToPost(db, o.company, o.unit, posted)));
  r.field("closedDate", "closed up to", date(closed));
  r.field("unpostedInClosedPeriod", "invoices still to post on or before it",
          value(closing::countStillToPost(db, o.company, o.unit, closed)));
  // The invoices counted, each with why it is still to post.
  Table listed{"stillToPost", "", {{"invoice", "invoice"}, {"date", "emitted"}, {"reason", "why still to post"}}, {}};
  // An empty date sorts before any day, so the list runs up to the later of the two dates, or to
  // the only one set; with neither set nothing is listed.
  const std::string upTo = std::max(posted, closed);
  if (!upTo.empty())
    for (const auto &i : closing::stillToPost(db, o.company, o.unit, upTo))
      listed.rows.push_back(
          {value(i.invoice), date(i.emitted),
           value(!closed.empty() && i.emitted <= closed
                     ? "in the closed period (closed up to " + date(closed).text + "): reopen it to post the invoice"
                     : whyStillToPost(db, o.company, o.unit, i))});
  if (!listed.rows.empty())
    listed.title = "Invoices still to post (" + std::to_string(listed.rows.size()) + "):";
  r.table(std::move(listed));
  return r;
}

void addCloseCommand(CLI::App &cli, Handler &chosen) {
  auto o = std::make_shared<CloseOptions>();
  auto *command = cli.add_subcommand("close", "close the period of a company and unit up to a day: nothing emitted "
                                              "on or before it is posted or unposted any more");
  // close takes --reason as optional, unlike reopen; the trail records it even when empty.
  addCompanyUnit(command, o->company, o->unit);
  command->add_option("--to", o->to, "the last day of the closed period, DDMMYYYY")->required();
  command->add_option("--reason", o->reason, "why, for the audit trail (up to 200 characters)");
  command->add_flag("--allow-unposted", o->allowUnposted,
                    "close although invoices on or before the day are still to post (the trail lists them)");
  command->callback([o, &chosen] { chosen = [o](App &app) { return closePeriod(app, *o); }; });
}

void addReopenCommand(CLI::App &cli, Handler &chosen) {
  auto o = std::make_shared<CloseOptions>();
  auto *command = cli.add_subcommand("reopen", "move the closed date of a company and unit back (the reason is "
                                               "recorded in the audit trail)");
  addCompanyUnit(command, o->company, o->unit);
  command->add_option("--to", o->to, "the new last day of the closed period, DDMMYYYY")->required();
  // Required here at parsing, and checkReason then also refuses a reason of blanks only.
  command->add_option("--reason", o->reason, "why, for the audit trail (up to 200 characters)")->required();
  command->callback([o, &chosen] { chosen = [o](App &app) { return reopenPeriod(app, *o); }; });
}

void addStatusCommand(CLI::App &cli, Handler &chosen) {
  auto o = std::make_shared<StatusOptions>();
  auto *command = cli.add_subcommand("status", "the date a company and unit is posted up to, its closed date, and "
                                               "the invoices still to post on or before each");
  addCompanyUnit(command, o->company, o->unit);
  command->callback([o, &chosen] { chosen = [o](App &app) { return showStatus(app, *o); }; });
}

} // namespace ledger
