/*
 * The session of the result checks (kit_results.c, kit_dialects.cob): a
 * connection to LEDGER_CONNECT on an environment with ODBC 3 behaviour, under
 * which a DELETE that touches no row answers SQL_NO_DATA (100), the result
 * the modules then return. Ends the process when it cannot connect.
 */
#include "kit_results_session.h"

#include <sql.h>
#include <sqlext.h>

#include <stdio.h>
#include <stdlib.h>

void results_session_open(SL_HANDLE *env, SL_HANDLE *dbc) {
  const char *connect = getenv("LEDGER_CONNECT");
  if (connect == NULL || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env)) ||
      !SQL_SUCCEEDED(SQLSetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0)) ||
      !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, *env, dbc)) ||
      !SQL_SUCCEEDED(SQLDriverConnect(*dbc, NULL, (SQLCHAR *)connect, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT))) {
    fprintf(stderr, "cannot connect to LEDGER_CONNECT with ODBC 3 behaviour\n");
    exit(2);
  }
}

void results_session_close(SL_HANDLE *env, SL_HANDLE *dbc) {
  SQLDisconnect(*dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, *dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, *env);
}
