// The host's check before a posting run (mode "1"): posting is refused for a
// company and unit that has a row in the posting locks (CTBABLOQ).
//
// Status "00000": no lock, posting may go ahead; characters 72-76 of the
// record then hold the control code "PC" + company + mode (for example
// "PC011"), which every entry of the run carries. Status "00001": a lock row
// exists; the record is left as it came. Status "00002": the lock could not
// be read (reported through SQLERRDL); posting is refused, as a lock that
// cannot be seen may be there. The record's other characters are left as
// they came. Any other mode checks nothing and writes nothing.
//
// A check that lets posting go ahead starts a posting run on the connection
// (run.hpp); the removal of the parameter file ends it.
#include "frame/frame.hpp"
#include "journal.hpp"
#include "prepared.hpp"
#include "run.hpp"

#include <cstdlib>
#include <cstring>

namespace {

host::PreparedStatement lockQuery("SELECT COUNT(*) FROM CTBABLOQ WHERE ABLOQ_EMPRESA = ? AND ABLOQ_UNIDADE = ?");

struct Lookup {
  char company[2];
  char unit[8];
  SQLLEN companyLength, unitLength;
  char count[21];
  SQLLEN countLength;
} lookup;

// Counts the lock rows of the company and unit; false when the database
// could not answer.
bool countLocks(const frame::SessionContext &session, long &locks) {
  using host::succeeded;
  std::memcpy(lookup.company, session.company->bytes, sizeof lookup.company);
  std::memcpy(lookup.unit, session.unit->bytes, sizeof lookup.unit);
  if (lockQuery.ready(session) == host::PreparedStatement::Readiness::Failed)
    return false;
  SQLHSTMT statement = lockQuery.handle();
  bool answered = host::bindText(statement, 1, lookup.company, sizeof lookup.company, &lookup.companyLength) &&
                  host::bindText(statement, 2, lookup.unit, sizeof lookup.unit, &lookup.unitLength) &&
                  host::bindColumnText(statement, 1, lookup.count, sizeof lookup.count - 1, &lookup.countLength) &&
                  succeeded(SQLExecute(statement)) && succeeded(SQLFetch(statement));
  if (answered)
    locks = std::strtol(lookup.count, nullptr, 10);
  else
    lockQuery.report(session);
  if (answered)
    lockQuery.done();
  else
    lockQuery.drop();
  return answered;
}

} // namespace

MODULE_ENTRY int16_t PRECHECK(frame::Text<1> *mode, frame::Text<151> *record, frame::Digits<5> *runStatus,
                              frame::Text<2> *company, frame::Text<8> *unit, frame::Text<15> *dbmsName,
                              frame::Handle *environment, frame::Handle *connection) {
  host::journal("PRECHECK", *mode, *record, *runStatus, *company, *unit, *dbmsName, *environment, *connection);
  if (*mode != "1")
    return 0;

  // A new run starts here: whatever run was open before has ended without
  // its end being seen.
  host::run::abandon();
  const frame::SessionContext session{company, unit, dbmsName, environment, connection};
  long locks = 0;
  if (!countLocks(session, locks)) {
    runStatus->set("00002");
    return 1;
  }
  if (locks > 0) {
    runStatus->set("00001");
    return 0;
  }
  char *control = record->bytes + 71; // characters 72-76
  std::memcpy(control, "PC", 2);
  std::memcpy(control + 2, company->bytes, 2);
  control[4] = mode->bytes[0];
  runStatus->set("00000");
  host::run::open(connection->get());
  return 0;
}
