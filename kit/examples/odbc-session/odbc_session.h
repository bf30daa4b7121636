/*
 * odbc_session.h: the little ODBC work an example host does besides calling
 * the modules: open and close the connection, run its own statements and
 * print rows. Handles are passed by reference, as the modules take them, so
 * a COBOL program calls these with its USAGE POINTER fields; text arguments
 * are NUL-terminated. Each function returns 0 when it worked, or -1 after
 * printing the driver's diagnostics on stderr.
 */
#ifndef ODBC_SESSION_H
#define ODBC_SESSION_H

#include "sales_ledger.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens an environment with ODBC 2 behaviour and a connection on it, and sets
 * the session up as the modules need it (on PostgreSQL: client encoding
 * WIN1252 and standard_conforming_strings on). The connection string is never
 * printed: it may hold a password. */
int session_open(const char *connect, SL_HANDLE *env, SL_HANDLE *dbc);

/* Fills the 15-character DBMS name field of the session: "SQLSERVER" on SQL
 * Server (every statement then uses a static cursor), the engine's name
 * otherwise. */
int session_dbms_name(SL_HANDLE *dbc, char *dbms);

/* Creates a new, private file in the current directory for the posting
 * parameters and writes its name into the 256-character field, filled with
 * spaces. */
int session_parameter_file(char *path);

/* Runs one statement. */
int session_run(SL_HANDLE *dbc, const char *sql);

/* Runs every statement of an SQL file (statements end with ";", "--" starts a
 * comment). The schema's {{AUTO_ID}} becomes the engine's auto-numbered key. */
int session_run_script(SL_HANDLE *dbc, const char *path);

/* Runs a query and prints each row on stdout, its columns separated by one
 * space; a decimal column as %10.2f, the same on every engine. */
int session_print(SL_HANDLE *dbc, const char *sql);

void session_close(SL_HANDLE *env, SL_HANDLE *dbc);

#ifdef __cplusplus
}
#endif

#endif
