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
// invoice).
#include "frame/frame.hpp"
#include "journal.hpp"
#include "prepared.hpp"

#include <cstring>

namespace {

using host::PreparedStatement;
using host::succeeded;

PreparedStatement update("UPDATE VNDANFCD SET ANFCD_FLAG_CTB = ? WHERE ANFCD_EMPRESA = ? AND "
                         "ANFCD_UNIDADE = ? AND ANFCD_TIPO_NOTA = ? AND ANFCD_NUM_NOTA = ? AND ANFCD_FLAG_CTB = ' '");

// The bound values, in parameter order.
struct Values {
  char flag[1];
  char company[2];
  char unit[8];
  char type[1];
  char number[10];
  SQLLEN lengths[5];
} values;

bool bind(SQLHSTMT h) {
  return host::bindText(h, 1, values.flag, sizeof values.flag, &values.lengths[0]) &&
         host::bindText(h, 2, values.company, sizeof values.company, &values.lengths[1]) &&
         host::bindText(h, 3, values.unit, sizeof values.unit, &values.lengths[2]) &&
         host::bindText(h, 4, values.type, sizeof values.type, &values.lengths[3]) &&
         host::bindText(h, 5, values.number, sizeof values.number, &values.lengths[4]);
}

} // namespace

MODULE_ENTRY int16_t HDRFLAGU(frame::Text<1> *invoiceType, frame::Digits<10> *invoiceNumber, frame::Text<1> *flag,
                              frame::Text<2> *company, frame::Text<8> *unit, frame::Text<15> *dbmsName,
                              frame::Handle *environment, frame::Handle *connection) {
  host::journal("HDRFLAGU", *invoiceType, *invoiceNumber, *flag, *company, *unit, *dbmsName, *environment, *connection);
  std::memcpy(values.flag, flag->bytes, sizeof values.flag);
  std::memcpy(values.company, company->bytes, sizeof values.company);
  std::memcpy(values.unit, unit->bytes, sizeof values.unit);
  std::memcpy(values.type, invoiceType->bytes, sizeof values.type);
  std::memcpy(values.number, invoiceNumber->bytes, sizeof values.number);

  const frame::SessionContext session{company, unit, dbmsName, environment, connection};
  const PreparedStatement::Readiness readiness = update.ready(session);
  if (readiness == PreparedStatement::Readiness::Failed)
    return 1;
  SQLHSTMT h = update.handle();
  if (readiness == PreparedStatement::Readiness::Prepared && !bind(h)) {
    update.report(session);
    update.drop();
    return 1;
  }

  const SQLRETURN result = SQLExecute(h);
  SQLLEN rows = 0;
  if (result != SQL_NO_DATA && (!succeeded(result) || !succeeded(SQLRowCount(h, &rows)))) {
    update.report(session);
    update.drop();
    return 1;
  }
  update.done();
  return rows > 0 ? 0 : 2;
}
