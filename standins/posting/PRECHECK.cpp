// The host's check before a posting run (mode "1"). Posting is refused for a
// company and unit that has a row in the posting locks (CTBABLOQ), and for a
// period that would be posted only in part: one of its invoices that the run
// would select has a line that the run's selection leaves out for want of
// sales parameters of its item in the unit (VNDAVITM) or of its customer's row
// (SUPAEMPR). Such an invoice would be flagged as posted with that line never
// posted; the host lists the lines and has them fixed first.
//
// The invoices looked at are those the run selects: issued sales invoices
// (type "S", flag I or K) of the company and unit not yet posted, with a line
// that has something to post (receivables on the invoice, or a tax). The
// check's parameters carry no period, so the host tells it through its
// process environment:
//   POSTING_PERIOD=YYYYMMDD-YYYYMMDD  the run's period as the selection
//       compares it: invoices emitted after the first date, up to and
//       including the second. Unset (or not of that form): every such invoice
//       counts, whatever its date, so a partial invoice is never let through.
//   POSTING_ALLOW_PARTIAL=1  skips this check: the run posts what it selects
//       and leaves the other lines out.
//
// Posting is refused too for a period in the unit's closed period (CTBAFECH:
// nothing emitted on or before its date may change): a period whose first
// day is on or before the closed date; without a period, when an invoice the
// run would select was emitted on or before it.
//
// Status "00000": posting may go ahead; characters 72-76 of the record then
// hold the control code "PC" + company + mode (for example "PC011"), which
// every entry of the run carries. Status "00001": a lock row exists. Status
// "00003": an invoice of the period would be posted only in part. Status
// "00004": the period is in a closed period of the company and unit. Status
// "00002": the database could not answer (reported through SQLERRDL);
// posting is refused, as a lock, a closed period or a partial invoice that
// cannot be seen may be there (a database without the closed periods' table
// is refused so until `ledger init` adds it). On a refusal the record is left as it came; its other characters
// are always left as they came. Result 0, except 1 when the database could
// not answer. Any other mode checks nothing and writes nothing.
//
// A check that lets posting go ahead starts a posting run on the connection
// (posting_run.hpp); the removal of the parameter file ends it.
#include "frame/frame.hpp"
#include "journal.hpp"
#include "posting/contract.hpp"
#include "posting_run.hpp"
#include "prepared.hpp"
#include "standins/environment.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

namespace selection = posting::selection;
namespace status = posting::status;

host::PreparedStatement lockQuery("SELECT COUNT(*) FROM CTBABLOQ WHERE ABLOQ_EMPRESA = ? AND ABLOQ_UNIDADE = ?");

// Lines of the invoices the run would select that its selection leaves out
// for want of the item's sales parameters or the customer's row.
const std::string partialSql = "SELECT COUNT(*) FROM VNDANFCD, VNDANFLN WHERE " + selection::ofUnit() + " AND " +
                               selection::emittedIn() + " AND " + selection::notYetPosted() + " AND " +
                               selection::linesToPost() + " AND " + selection::leftOut();
host::PreparedStatement partialQuery(partialSql.c_str());

// The closed date of the unit after the day before the period's first day:
// the period starts on or before it.
host::PreparedStatement
    closedPeriodQuery("SELECT COUNT(*) FROM CTBAFECH WHERE AFECH_EMPRESA = ? AND AFECH_UNIDADE = ? AND AFECH_DATA > ?");

// Without a period: invoices the run would select emitted on or before the
// unit's closed date.
const std::string closedInvoicesSql = "SELECT COUNT(*) FROM VNDANFCD, CTBAFECH WHERE " + selection::ofUnit() +
                                      " AND AFECH_EMPRESA = ANFCD_EMPRESA AND AFECH_UNIDADE = ANFCD_UNIDADE AND " +
                                      selection::emittedUpTo("AFECH_DATA") + " AND " + selection::notYetPosted();
host::PreparedStatement closedInvoicesQuery(closedInvoicesSql.c_str());

// The values the queries take (each names the ones it binds, in order), and
// the count they answer.
struct Lookup {
  char company[2];
  char unit[8];
  char periodEnd[8];
  char periodStart[8];
  SQLLEN lengths[4];
  char count[21];
  SQLLEN countLength;
} lookup;

enum Value { Company, Unit, PeriodEnd, PeriodStart };

// The run's period from POSTING_PERIOD; without one (false), the widest:
// after 8 spaces (which every date follows) up to "99999999".
bool takePeriod() {
  std::memset(lookup.periodStart, ' ', sizeof lookup.periodStart);
  std::memset(lookup.periodEnd, '9', sizeof lookup.periodEnd);
  const char *period = std::getenv(standins::environment::kPostingPeriod);
  if (period == nullptr || std::strlen(period) != 17 || period[8] != '-')
    return false;
  for (int i = 0; i < 17; ++i)
    if (i != 8 && (period[i] < '0' || period[i] > '9'))
      return false;
  std::memcpy(lookup.periodStart, period, 8);
  std::memcpy(lookup.periodEnd, period + 9, 8);
  return true;
}

bool partialAllowed() {
  const char *allow = std::getenv(standins::environment::kPostingAllowPartial);
  return allow != nullptr && std::strcmp(allow, "1") == 0;
}

// Runs a counting query with the values it names bound in order; false when
// the database could not answer.
bool count(host::PreparedStatement &query, std::initializer_list<Value> bound, const frame::SessionContext &session,
           long &counted) {
  using frame::succeeded;
  if (query.ready(session) == host::PreparedStatement::Readiness::Failed)
    return false;
  SQLHSTMT statement = query.handle();
  char *values[] = {lookup.company, lookup.unit, lookup.periodEnd, lookup.periodStart};
  const SQLULEN widths[] = {sizeof lookup.company, sizeof lookup.unit, sizeof lookup.periodEnd,
                            sizeof lookup.periodStart};
  bool answered = true;
  SQLUSMALLINT number = 0;
  for (const Value v : bound) {
    answered = answered && host::bindText(statement, number + 1, values[v], widths[v], &lookup.lengths[number]);
    ++number;
  }
  answered = answered &&
             host::bindColumnText(statement, 1, lookup.count, sizeof lookup.count - 1, &lookup.countLength) &&
             succeeded(SQLExecute(statement)) && succeeded(SQLFetch(statement));
  if (answered) {
    counted = std::strtol(lookup.count, nullptr, 10);
    query.done();
  } else {
    query.report(session);
    query.drop();
  }
  return answered;
}

} // namespace

MODULE_ENTRY frame::EntryResult PRECHECK(frame::Text<1> *mode, frame::Text<151> *record, frame::Digits<5> *runStatus,
                                         frame::Text<2> *company, frame::Text<8> *unit, frame::Text<15> *dbmsName,
                                         frame::Handle *environment, frame::Handle *connection) {
  host::journal("PRECHECK", *mode, *record, *runStatus, *company, *unit, *dbmsName, *environment, *connection);
  if (*mode != "1")
    return 0;

  // A new run starts here: whatever run was open before has ended without
  // its end being seen.
  host::postingrun::abandon();
  const frame::SessionContext session{company, unit, dbmsName, environment, connection};
  std::memcpy(lookup.company, company->bytes, sizeof lookup.company);
  std::memcpy(lookup.unit, unit->bytes, sizeof lookup.unit);
  const bool periodGiven = takePeriod();

  long locks = 0;
  if (!count(lockQuery, {Company, Unit}, session, locks)) {
    runStatus->set(status::kLockUnreadable);
    return 1;
  }
  if (locks > 0) {
    runStatus->set(status::kLocked);
    return 0;
  }
  long closed = 0;
  const bool closedAnswered = periodGiven ? count(closedPeriodQuery, {Company, Unit, PeriodStart}, session, closed)
                                          : count(closedInvoicesQuery, {Company, Unit}, session, closed);
  if (!closedAnswered) {
    runStatus->set(status::kLockUnreadable);
    return 1;
  }
  if (closed > 0) {
    runStatus->set(status::kClosedPeriod);
    return 0;
  }
  long leftOut = 0;
  if (!partialAllowed() && !count(partialQuery, {Company, Unit, PeriodStart, PeriodEnd}, session, leftOut)) {
    runStatus->set(status::kLockUnreadable);
    return 1;
  }
  if (leftOut > 0) {
    runStatus->set(status::kPartialInvoices);
    return 0;
  }

  char *control = record->bytes + 71; // characters 72-76
  std::memcpy(control, "PC", 2);
  std::memcpy(control + 2, company->bytes, 2);
  control[4] = mode->bytes[0];
  runStatus->set(status::kDone);
  host::postingrun::open(connection->get());
  return 0;
}
