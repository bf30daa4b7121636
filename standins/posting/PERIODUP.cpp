// The host's record of the posted period: per company, unit and origin, the
// date (YYYYMMDD) up to which invoices are posted, one row of CTBAPERI. The
// date only moves forward: the row is updated when it holds the same or an
// earlier date, inserted when there is none, and left as it is when it holds a
// later date (a run of an earlier period never takes back what a later one
// recorded). Everything runs on the caller's connection and in its
// transaction.
//
// The date recorded is never today or later (by the system's clock): an
// invoice can still be issued later today, and a period recorded up to today
// would never select it. A run up to today posts today's invoices and records
// yesterday, so the next run selects today's invoices that are still unposted.
//
// Result 0 when the date is recorded; 1 when the database refused (reported
// through SQLERRDL); 2 when the date is not a real calendar date (spaces,
// zeros, "20240231", "99999999"): nothing is written, since such a date would
// stand for the unit's posted period for good; 3 when a later date is recorded
// already (the row is left as it is).
#include "frame/frame.hpp"
#include "journal.hpp"
#include "prepared.hpp"

#include <cstring>
#include <ctime>
#include <initializer_list>

namespace {

using frame::succeeded;
using host::PreparedStatement;

PreparedStatement update("UPDATE CTBAPERI SET APERI_DATA = ? WHERE APERI_EMPRESA = ? AND APERI_UNIDADE = ? AND "
                         "APERI_ORIGEM = ? AND APERI_DATA <= ?");
PreparedStatement insert("INSERT INTO CTBAPERI (APERI_DATA, APERI_EMPRESA, APERI_UNIDADE, APERI_ORIGEM) "
                         "SELECT ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM CTBAPERI WHERE APERI_EMPRESA = ? AND "
                         "APERI_UNIDADE = ? AND APERI_ORIGEM = ?)");

// The values the statements take, each bound as often as its statement names
// it (one length per binding).
struct Values {
  char date[8];
  char company[2];
  char unit[8];
  char origin[2];
  SQLLEN lengths[7];
} values;

struct Value {
  char *buffer;
  SQLULEN width;
};

enum class Outcome { Done, NoRow, Failed };

// Runs one of the statements with the values in the order it names them.
Outcome run(PreparedStatement &statement, std::initializer_list<Value> parameters,
            const frame::SessionContext &session) {
  if (statement.ready(session) == PreparedStatement::Readiness::Failed)
    return Outcome::Failed;
  SQLHSTMT h = statement.handle();
  bool bound = true;
  SQLUSMALLINT number = 0;
  for (const Value &value : parameters) {
    bound = bound && host::bindText(h, number + 1, value.buffer, value.width, &values.lengths[number]);
    ++number;
  }
  SQLLEN rows = 0;
  Outcome outcome = Outcome::Failed;
  if (bound) {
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

// Yesterday by the system's clock, YYYYMMDD.
void yesterday(char (&date)[9]) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_mday -= 1;
  local.tm_hour = 12; // away from a change of the clocks
  std::mktime(&local);
  std::strftime(date, sizeof date, "%Y%m%d", &local);
}

} // namespace

MODULE_ENTRY frame::EntryResult PERIODUP(frame::Text<2> *origin, frame::Digits<8> *postedUpTo, frame::Text<2> *company,
                                         frame::Text<8> *unit, frame::Text<15> *dbmsName, frame::Handle *environment,
                                         frame::Handle *connection) {
  host::journal("PERIODUP", *origin, *postedUpTo, *company, *unit, *dbmsName, *environment, *connection);
  if (!frame::isColumnDate(*postedUpTo))
    return 2;
  std::memcpy(values.date, postedUpTo->bytes, sizeof values.date);
  char latest[9];
  yesterday(latest);
  if (std::memcmp(values.date, latest, sizeof values.date) > 0)
    std::memcpy(values.date, latest, sizeof values.date);
  std::memcpy(values.company, company->bytes, sizeof values.company);
  std::memcpy(values.unit, unit->bytes, sizeof values.unit);
  std::memcpy(values.origin, origin->bytes, sizeof values.origin);
  const Value date{values.date, sizeof values.date};
  const Value companyValue{values.company, sizeof values.company};
  const Value unitValue{values.unit, sizeof values.unit};
  const Value originValue{values.origin, sizeof values.origin};

  const frame::SessionContext session{company, unit, dbmsName, environment, connection};
  Outcome outcome = run(update, {date, companyValue, unitValue, originValue, date}, session);
  if (outcome != Outcome::NoRow)
    return outcome == Outcome::Done ? 0 : 1;
  // No row with this or an earlier date: a new row, unless one with a later
  // date is there.
  outcome = run(insert, {date, companyValue, unitValue, originValue, companyValue, unitValue, originValue}, session);
  return outcome == Outcome::Done ? 0 : outcome == Outcome::NoRow ? 3 : 1;
}
