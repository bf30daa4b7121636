// The host application's log writer for removals: one journal line per call
// and one row of GRLAAUDT with the item, the caller's pass-through text and
// code, the company and unit, and the date (YYYYMMDD) and time (hhmmss) of the
// call. The row is inserted on the caller's connection under the caller's
// transaction (nothing is committed here) by a prepared statement whose
// values are bound as parameters, so no value is ever part of the SQL text.
#include "frame/frame.hpp"
#include "journal.hpp"

#include <sql.h>
#include <sqlext.h>

#include <ctime>

namespace {

// Binds one fixed-width field as a CHAR input parameter of exactly its width.
template <std::size_t N, char B>
SQLRETURN bindText(SQLHSTMT statement, SQLUSMALLINT number, const frame::FixedField<N, B> &field, SQLLEN &length) {
  length = static_cast<SQLLEN>(N);
  return SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, N, 0,
                          const_cast<char *>(field.bytes), static_cast<SQLLEN>(N), &length);
}

} // namespace

MODULE_ENTRY frame::EntryResult AUDTRAIL(frame::Text<16> *item, frame::Text<15> *passText, frame::Text<1> *passCode,
                                         frame::Text<2> *company, frame::Text<8> *unit, frame::Text<15> *dbmsName,
                                         frame::Handle *environment, frame::Handle *connection) {
  host::journal("AUDTRAIL", *item, *passText, *passCode, *company, *unit, *dbmsName, *environment, *connection);

  frame::Digits<8> date;
  frame::Digits<6> time;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  date.set(std::string_view(stamp, 8));
  time.set(std::string_view(stamp + 8, 6));

  frame::Handle statement;
  statement.setZero();
  SQLHANDLE allocated = SQL_NULL_HANDLE;
  SQLRETURN result = SQLAllocHandle(SQL_HANDLE_STMT, connection->get(), &allocated);
  statement.set(allocated);
  SQLLEN lengths[7];
  if (frame::succeeded(result))
    result = SQLPrepare(allocated,
                        reinterpret_cast<SQLCHAR *>(const_cast<char *>(
                            "INSERT INTO GRLAAUDT (AAUDT_COD_ITEM, AAUDT_TEXTO, AAUDT_CODIGO, AAUDT_EMPRESA, "
                            "AAUDT_UNIDADE, AAUDT_DATA, AAUDT_HORA) VALUES (?, ?, ?, ?, ?, ?, ?)")),
                        SQL_NTS);
  if (frame::succeeded(result))
    result = bindText(allocated, 1, *item, lengths[0]);
  if (frame::succeeded(result))
    result = bindText(allocated, 2, *passText, lengths[1]);
  if (frame::succeeded(result))
    result = bindText(allocated, 3, *passCode, lengths[2]);
  if (frame::succeeded(result))
    result = bindText(allocated, 4, *company, lengths[3]);
  if (frame::succeeded(result))
    result = bindText(allocated, 5, *unit, lengths[4]);
  if (frame::succeeded(result))
    result = bindText(allocated, 6, date, lengths[5]);
  if (frame::succeeded(result))
    result = bindText(allocated, 7, time, lengths[6]);
  if (frame::succeeded(result))
    result = SQLExecute(allocated);

  // A failure is shown through the host's diagnostics module while the
  // statement still holds its diagnostic records, and the failed call's
  // result is the module's result.
  if (!frame::succeeded(result))
    frame::ModuleLoader::call(frame::kDiagnosticsModule, &statement, environment, connection);
  if (allocated != SQL_NULL_HANDLE)
    SQLFreeHandle(SQL_HANDLE_STMT, allocated);
  return frame::succeeded(result) ? 0 : static_cast<frame::CallStatus>(result);
}
