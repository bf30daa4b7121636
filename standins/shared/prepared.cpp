/*
 * Gives each host module one statement that ready() either reuses, when it was kept for the run
 * still open, or allocates and prepares anew, handing it to the posting run when one is open.
 * done() and drop() end a call, and the helpers bind and read fixed-width text.
 */
#include "prepared.hpp"

#include "posting_run.hpp"

#include <algorithm>
#include <cstring>

namespace host {

PreparedStatement::Readiness PreparedStatement::ready(const frame::SessionContext &session) {
  SQLHDBC connection = session.connection->get();
  const std::uint64_t run = postingrun::current(connection);
  // For example, a statement kept with run_ 4 is reused while run 4 is open; once run 5 opens on
  // the connection, it is prepared again.
  if (statement_ != SQL_NULL_HSTMT && run != 0 && run == run_)
    return Readiness::Kept;

  // A statement held from before belongs to a run that has ended (which
  // freed it) or was forgotten with its connection: it is never touched.
  statement_ = SQL_NULL_HSTMT;
  run_ = run;
  if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement_))) {
    statement_ = SQL_NULL_HSTMT;
    report(session);
    return Readiness::Failed;
  }
  SQLCHAR *sql = reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql_));
  if (!succeeded(SQLPrepare(statement_, sql, SQL_NTS))) {
    // The failure is reported before the handle is freed, while its diagnostics still exist.
    report(session);
    SQLFreeHandle(SQL_HANDLE_STMT, statement_);
    statement_ = SQL_NULL_HSTMT;
    return Readiness::Failed;
  }
  if (run_ != 0)
    postingrun::keep(statement_);
  return Readiness::Prepared;
}

void PreparedStatement::report(const frame::SessionContext &session) const { reportFailure(statement_, session); }

void reportFailure(SQLHSTMT statement, const frame::SessionContext &session) {
  frame::Handle handle;
  handle.set(statement);
  frame::ModuleLoader::call(frame::kDiagnosticsModule, &handle, session.environment, session.connection);
}

void PreparedStatement::done() {
  // A statement kept for a run stays until the run's end or drop().
  if (statement_ != SQL_NULL_HSTMT && run_ == 0) {
    SQLFreeHandle(SQL_HANDLE_STMT, statement_);
    statement_ = SQL_NULL_HSTMT;
  }
}

void PreparedStatement::drop() {
  if (statement_ == SQL_NULL_HSTMT)
    return;
  if (run_ != 0)
    postingrun::discard(statement_);
  else
    SQLFreeHandle(SQL_HANDLE_STMT, statement_);
  statement_ = SQL_NULL_HSTMT;
}

bool bindText(SQLHSTMT statement, SQLUSMALLINT number, char *buffer, SQLULEN width, SQLLEN *length) {
  *length = static_cast<SQLLEN>(width);
  return succeeded(SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, width, 0, buffer,
                                    static_cast<SQLLEN>(width), length));
}

bool bindColumnText(SQLHSTMT statement, SQLUSMALLINT number, char *buffer, SQLULEN width, SQLLEN *length) {
  return succeeded(SQLBindCol(statement, number, SQL_C_CHAR, buffer, static_cast<SQLLEN>(width + 1), length));
}

void takeColumn(char *field, std::size_t width, const char *buffer, SQLLEN length) {
  std::size_t n = 0;
  if (length != SQL_NULL_DATA) {
    // A value longer than the field was cut by the driver at the buffer.
    n = length < 0 ? std::strlen(buffer) : static_cast<std::size_t>(length);
    n = std::min(n, width);
  }
  std::memcpy(field, buffer, n);
  std::memset(field + n, ' ', width - n);
}

} // namespace host
