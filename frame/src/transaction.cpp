#include "frame/transaction.hpp"

#include "frame/odbc_result.hpp"

#include <sqlext.h>

#include <cstring>

namespace frame {

namespace {

bool onSQLite(SQLHDBC connection) {
  char name[64] = {};
  SQLSMALLINT length = 0;
  return succeeded(SQLGetInfo(connection, SQL_DBMS_NAME, name, sizeof name, &length)) &&
         std::strcmp(name, "SQLite") == 0;
}

bool autocommitOff(SQLHDBC connection) {
  SQLULEN mode = SQL_AUTOCOMMIT_ON;
  return succeeded(SQLGetConnectAttr(connection, SQL_ATTR_AUTOCOMMIT, &mode, 0, nullptr)) && mode == SQL_AUTOCOMMIT_OFF;
}

// True when the failed BEGIN says that a transaction is open already.
bool refusedAsNested(SQLHSTMT statement) {
  SQLCHAR state[6];
  SQLINTEGER native = 0;
  SQLCHAR message[SQL_MAX_MESSAGE_LENGTH + 1];
  SQLSMALLINT length = 0;
  return succeeded(SQLGetDiagRec(SQL_HANDLE_STMT, statement, 1, state, &native, message, sizeof message, &length)) &&
         std::strstr(reinterpret_cast<char *>(message), "within a transaction") != nullptr;
}

} // namespace

OpenTransaction checkOpenTransaction(SQLHDBC connection) {
  if (!onSQLite(connection) || !autocommitOff(connection))
    return OpenTransaction::Open;
  SQLHSTMT statement = SQL_NULL_HSTMT;
  if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement)))
    return OpenTransaction::Unknown;
  // The driver begins its transaction before the statement when it has none:
  // a BEGIN that the database accepts means the driver believed one was open
  // that the database had ended.
  SQLCHAR begin[] = "BEGIN";
  OpenTransaction answer = OpenTransaction::WasClosed;
  if (!succeeded(SQLExecDirect(statement, begin, SQL_NTS)))
    answer = refusedAsNested(statement) ? OpenTransaction::Open : OpenTransaction::Unknown;
  SQLFreeHandle(SQL_HANDLE_STMT, statement);
  return answer;
}

} // namespace frame
