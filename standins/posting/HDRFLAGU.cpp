// The host's posted-flag update of a sales invoice header: sets
// ANFCD_FLAG_CTB of the company, unit, invoice type and number to the flag,
// on the caller's connection inside its open transaction, only where the flag
// is still a space (not yet posted). Of two runs posting the same invoice at
// once, the second's update waits for the first's transaction and then finds
// the flag set: the invoice is never posted twice.
//
// Result 0 when the header was updated; 1 when the database refused
// (reported through SQLERRDL); 2 when no header with that key is still
// unposted (none has the key, or another run has posted it), so nothing was
// marked and the caller must not keep what it wrote for the invoice.
//
// Inside a posting run the statement is prepared once and kept (one call per
// invoice), and the entries that ENTRYINS holds for the invoice are written
// just before the update; result 1 when they could not be (the flag is then
// not touched). Two more checks guard the flag inside a run:
//   - the invoice is flagged only with every line it has to post: the update
//     itself requires that the lines of the invoice with something to post
//     (receivables on the invoice, or a tax on the line) are as many as the
//     lines the held entries cover. A line the run's selection missed (its
//     item's sales parameters deleted between the host's check and the
//     selection, say) leaves the flag alone: result 2, and the invoice is
//     rolled back. With POSTING_ALLOW_PARTIAL=1 the lines whose item has no
//     sales parameters in the unit are not counted, as the run leaves them
//     out on purpose;
//   - on SQLite, a transaction must really be open (frame/transaction.hpp):
//     result 1 otherwise, nothing is written, and the transaction the check
//     opened is the one the caller rolls back.
//
// A host that must know which invoices its run flagged (and not those another
// program flagged meanwhile) names an open file descriptor in
// POSTING_FLAGGED_FD: every invoice flagged inside a run is written there as
// one line, its type and number ("S 0000001001").
#include "frame/frame.hpp"
#include "frame/transaction.hpp"
#include "journal.hpp"
#include "posting/contract.hpp"
#include "posting_run.hpp"
#include "prepared.hpp"
#include "standins/environment.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

using frame::succeeded;
using host::PreparedStatement;

namespace selection = posting::selection;

const std::string kUpdate = "UPDATE VNDANFCD SET ANFCD_FLAG_CTB = ? WHERE ANFCD_EMPRESA = ? AND ANFCD_UNIDADE = ? AND "
                            "ANFCD_TIPO_NOTA = ? AND ANFCD_NUM_NOTA = ? AND " +
                            std::string(selection::kNotPosted);
// The lines of the invoice that have something to post, which the entries
// must cover; the run's selection takes exactly these (when the item has
// sales parameters in the unit and the customer a partner row).
const std::string kLinesToPost = " AND (SELECT COUNT(*) FROM VNDANFLN WHERE " + selection::linesToPost();
const std::string kWithSalesParameters =
    " AND EXISTS (SELECT 1 FROM VNDAVITM WHERE " + std::string(selection::kItemSalesParameters) + ")";

const std::string kUpdateWholeInvoice = kUpdate + kLinesToPost + ") = ?";
const std::string kUpdatePartialInvoice = kUpdate + kLinesToPost + kWithSalesParameters + ") = ?";
PreparedStatement update(kUpdate.c_str());
PreparedStatement updateWholeInvoice(kUpdateWholeInvoice.c_str());
PreparedStatement updatePartialInvoice(kUpdatePartialInvoice.c_str());

// The bound values, in parameter order.
struct Values {
  char flag[1];
  char company[2];
  char unit[8];
  char type[1];
  char number[10];
  SQLINTEGER lines; // the lines the entries cover
  SQLLEN lengths[6];
} values;

// Binds the five values as the parameters numbered from `first` on.
bool bind(SQLHSTMT h, SQLUSMALLINT first) {
  return host::bindText(h, first, values.flag, sizeof values.flag, &values.lengths[0]) &&
         host::bindText(h, first + 1, values.company, sizeof values.company, &values.lengths[1]) &&
         host::bindText(h, first + 2, values.unit, sizeof values.unit, &values.lengths[2]) &&
         host::bindText(h, first + 3, values.type, sizeof values.type, &values.lengths[3]) &&
         host::bindText(h, first + 4, values.number, sizeof values.number, &values.lengths[4]);
}

// The five values and the count of lines the entries cover.
bool bindWithLines(SQLHSTMT h, SQLUSMALLINT first) {
  values.lengths[5] = 0;
  return bind(h, first) && frame::succeeded(SQLBindParameter(h, first + 5, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0,
                                                             0, &values.lines, 0, &values.lengths[5]));
}

bool partialAllowed() {
  const char *allow = std::getenv(standins::environment::kPostingAllowPartial);
  return allow != nullptr && std::strcmp(allow, "1") == 0;
}

// Tells the host, where it asks (POSTING_FLAGGED_FD), that the run flagged
// the invoice.
void tellFlagged(const Values &v) {
  const char *fd = std::getenv(standins::environment::kPostingFlaggedFd);
  if (fd == nullptr || *fd == '\0')
    return;
  char line[13];
  std::memcpy(line, v.type, 1);
  line[1] = ' ';
  std::memcpy(line + 2, v.number, 10);
  line[12] = '\n';
  [[maybe_unused]] const ssize_t written = write(std::atoi(fd), line, sizeof line);
}

// Says on stderr why an invoice of a run was not flagged.
void notFlagged(const Values &v, const char *why) {
  std::fprintf(stderr, "HDRFLAGU: invoice %.1s %.10s of company %.2s unit %.8s not flagged as posted: %s\n", v.type,
               v.number, v.company, v.unit, why);
}

} // namespace

MODULE_ENTRY frame::EntryResult HDRFLAGU(frame::Text<1> *invoiceType, frame::Digits<10> *invoiceNumber,
                                         frame::Text<1> *flag, frame::Text<2> *company, frame::Text<8> *unit,
                                         frame::Text<15> *dbmsName, frame::Handle *environment,
                                         frame::Handle *connection) {
  host::journal("HDRFLAGU", *invoiceType, *invoiceNumber, *flag, *company, *unit, *dbmsName, *environment, *connection);
  std::memcpy(values.flag, flag->bytes, sizeof values.flag);
  std::memcpy(values.company, company->bytes, sizeof values.company);
  std::memcpy(values.unit, unit->bytes, sizeof values.unit);
  std::memcpy(values.type, invoiceType->bytes, sizeof values.type);
  std::memcpy(values.number, invoiceNumber->bytes, sizeof values.number);

  const frame::SessionContext session{company, unit, dbmsName, environment, connection};
  const bool inRun = host::postingrun::current(connection->get()) != 0;
  if (inRun) {
    const frame::OpenTransaction transaction = frame::checkOpenTransaction(connection->get());
    if (transaction == frame::OpenTransaction::WasClosed)
      notFlagged(values, "no transaction was open on the connection (the database had ended it); the invoice is "
                         "rolled back");
    if (transaction == frame::OpenTransaction::Unknown)
      notFlagged(values, "the database could not tell whether a transaction is open; the invoice is rolled back");
    if (transaction != frame::OpenTransaction::Open)
      return 1;
  }
  // Inside a run the update also counts the invoice's lines against those
  // its entries cover.
  const host::postingrun::InvoiceKey key = host::postingrun::invoiceKey(*company, *unit, *invoiceType, *invoiceNumber);
  values.lines = static_cast<SQLINTEGER>(host::postingrun::linesHeld(key));
  PreparedStatement &statement = !inRun ? update : partialAllowed() ? updatePartialInvoice : updateWholeInvoice;
  const host::postingrun::FlagUpdate flagUpdate =
      !inRun             ? host::postingrun::FlagUpdate{kUpdate.c_str(), bind}
      : partialAllowed() ? host::postingrun::FlagUpdate{kUpdatePartialInvoice.c_str(), bindWithLines}
                         : host::postingrun::FlagUpdate{kUpdateWholeInvoice.c_str(), bindWithLines};

  // Inside a posting run the entries held for this invoice are written
  // first, in the same transaction: without them the flag is not set. They
  // may take the update along (one round trip for both).
  SQLLEN flagged = -1;
  if (!host::postingrun::writeHeld(session, key, flagUpdate, flagged))
    return 1;
  if (flagged < 0) {
    const PreparedStatement::Readiness readiness = statement.ready(session);
    if (readiness == PreparedStatement::Readiness::Failed)
      return 1;
    SQLHSTMT h = statement.handle();
    if (readiness == PreparedStatement::Readiness::Prepared && !flagUpdate.bind(h, 1)) {
      statement.report(session);
      statement.drop();
      return 1;
    }
    const SQLRETURN result = SQLExecute(h);
    SQLLEN rows = 0;
    if (result != SQL_NO_DATA && (!succeeded(result) || !succeeded(SQLRowCount(h, &rows)))) {
      statement.report(session);
      statement.drop();
      return 1;
    }
    statement.done();
    flagged = rows;
  }
  if (flagged > 0) {
    if (inRun)
      tellFlagged(values);
    return 0;
  }
  if (inRun)
    notFlagged(values, ("it is posted already, or the lines posted (" + std::to_string(values.lines) +
                        ") are not every line it has to post (its lines or their items changed during the run)")
                           .c_str());
  return 2;
}
