// The host's record of the posted period: per company, unit and origin, the
// date (YYYYMMDD) up to which invoices are posted, one row of CTBAPERI. The
// row is updated when it exists and inserted otherwise, on the caller's
// connection and in its transaction. Result 0 when the date is recorded,
// 1 when the database refused (reported through SQLERRDL).
#include "frame/frame.hpp"
#include "journal.hpp"
#include "prepared.hpp"

#include <cstring>

namespace {

using host::PreparedStatement;
using host::succeeded;

PreparedStatement update("UPDATE CTBAPERI SET APERI_DATA = ? "
                         "WHERE APERI_EMPRESA = ? AND APERI_UNIDADE = ? AND APERI_ORIGEM = ?");
PreparedStatement insert("INSERT INTO CTBAPERI (APERI_DATA, APERI_EMPRESA, APERI_UNIDADE, APERI_ORIGEM) "
                         "VALUES (?, ?, ?, ?)");

// The four values in the order both statements take them.
struct Values {
  char date[8];
  char company[2];
  char unit[8];
  char origin[2];
  SQLLEN lengths[4];
} values;

enum class Outcome { Done, NoRow, Failed };

// Runs one of the statements with the values.
Outcome run(PreparedStatement &statement, const frame::SessionContext &session) {
  if (statement.ready(session) == PreparedStatement::Readiness::Failed)
    return Outcome::Failed;
  SQLHSTMT h = statement.handle();
  SQLLEN rows = 0;
  Outcome outcome = Outcome::Failed;
  if (host::bindText(h, 1, values.date, sizeof values.date, &values.lengths[0]) &&
      host::bindText(h, 2, values.company, sizeof values.company, &values.lengths[1]) &&
      host::bindText(h, 3, values.unit, sizeof values.unit, &values.lengths[2]) &&
      host::bindText(h, 4, values.origin, sizeof values.origin, &values.lengths[3])) {
    const SQLRETURN result = SQLExecute(h);
    if (result == SQL_NO_DATA)
      outcome = Outcome::NoRow;
    else if (succeeded(result) && succeeded(SQLRowCount(h, &rows)))
      outcome = rows > 0 ? Outcome::Done : Outcome::NoRow;
  }
  if (outcome == Outcome::Failed) {
    statement.report(session);
    statement.drop();
  } else {
    statement.done();
  }
  return outcome;
}

} // namespace

MODULE_ENTRY int16_t PERIODUP(frame::Text<2> *origin, frame::Digits<8> *postedUpTo, frame::Text<2> *company,
                              frame::Text<8> *unit, frame::Text<15> *dbmsName, frame::Handle *environment,
                              frame::Handle *connection) {
  host::journal("PERIODUP", *origin, *postedUpTo, *company, *unit, *dbmsName, *environment, *connection);
  std::memcpy(values.date, postedUpTo->bytes, sizeof values.date);
  std::memcpy(values.company, company->bytes, sizeof values.company);
  std::memcpy(values.unit, unit->bytes, sizeof values.unit);
  std::memcpy(values.origin, origin->bytes, sizeof values.origin);

  const frame::SessionContext session{company, unit, dbmsName, environment, connection};
  Outcome outcome = run(update, session);
  if (outcome == Outcome::NoRow)
    outcome = run(insert, session);
  return outcome == Outcome::Done ? 0 : 1;
}
