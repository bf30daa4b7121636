/*
 * A small C client of ODBC. session_open asks for ODBC 2 behaviour and connects without prompting.
 * session_run and session_print each execute one statement on a fresh statement handle,
 * session_run_script runs a file's statements one by one, and session_close disconnects. A failure
 * prints every diagnostic record to stderr and answers -1; success answers 0.
 */
#include "odbc_session.h"

#include <sql.h>
#include <sqlext.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Prints the diagnostics of a failed call and answers -1. */
static int failed(SQLSMALLINT type, SQLHANDLE handle, const char *what) {
  SQLCHAR state[6], message[512];
  SQLINTEGER native;
  SQLSMALLINT length;
  fprintf(stderr, "%s failed\n", what);
  for (SQLSMALLINT i = 1;
       SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length) == SQL_SUCCESS; ++i)
    fprintf(stderr, "  %s %s\n", (char *)state, (char *)message);
  return -1;
}

/* Both handles start NULL so session_close can follow any failure, freeing whatever was allocated
   before it. */
int session_open(const char *connect, SL_HANDLE *env, SL_HANDLE *dbc) {
  *env = NULL;
  *dbc = NULL;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env)))
    return failed(SQL_HANDLE_ENV, SQL_NULL_HANDLE, "allocating the environment");
  if (!SQL_SUCCEEDED(SQLSetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC2, 0)))
    return failed(SQL_HANDLE_ENV, *env, "asking for ODBC 2 behaviour");
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, *env, dbc)))
    return failed(SQL_HANDLE_ENV, *env, "allocating the connection");
  if (!SQL_SUCCEEDED(SQLDriverConnect(*dbc, NULL, (SQLCHAR *)connect, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT)))
    return failed(SQL_HANDLE_DBC, *dbc, connect);
  return 0;
}

/* Executes a statement on a new statement handle, which the caller frees. */
static int execute(SL_HANDLE *dbc, const char *sql, SQLHSTMT *stmt) {
  *stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, *dbc, stmt)))
    return failed(SQL_HANDLE_DBC, *dbc, "allocating a statement");
  const SQLRETURN rc = SQLExecDirect(*stmt, (SQLCHAR *)sql, SQL_NTS);
  /* SQL_NO_DATA counts as success. On failure the handle stays allocated for the caller to free. */
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
    return failed(SQL_HANDLE_STMT, *stmt, sql);
  return 0;
}

int session_run(SL_HANDLE *dbc, const char *sql) {
  SQLHSTMT stmt;
  const int result = execute(dbc, sql, &stmt);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return result;
}

/* Reads lines of up to 1023 bytes and appends them to a growing buffer; once it holds a ';', the
   text before it runs and the buffer empties. The first failing statement stops the script, and
   text after the last ';' never runs. */
int session_run_script(SL_HANDLE *dbc, const char *path) {
  FILE *file = fopen(path, "r");
  if (file == NULL) {
    perror(path);
    return -1;
  }
  static const char token[] = "{{AUTO_ID}}", sqliteKey[] = "INTEGER PRIMARY KEY";
  size_t size = 0, capacity = 4096;
  char *statement = malloc(capacity);
  char line[1024];
  int result = 0;
  while (result == 0 && statement != NULL && fgets(line, sizeof line, file) != NULL) {
    char *comment = strstr(line, "--");
    if (comment != NULL)
      strcpy(comment, "\n");
    char *token_at = strstr(line, token);
    if (token_at != NULL) { /* the key type is shorter than a line's rest */
      char rest[sizeof line];
      strcpy(rest, token_at + strlen(token));
      /* Only the first token of a line is replaced: "id {{AUTO_ID}},\n" becomes "id INTEGER
         PRIMARY KEY,\n", 8 bytes longer, and snprintf writes no further than the line's end. */
      snprintf(token_at, sizeof line - (size_t)(token_at - line), "%s%s", sqliteKey, rest);
    }
    const size_t length = strlen(line);
    /* The +1 keeps room for the terminator; capacity doubles, 4096 then 8192. */
    if (size + length + 1 > capacity) {
      char *larger = realloc(statement, capacity *= 2);
      if (larger == NULL)
        break;
      statement = larger;
    }
    memcpy(statement + size, line, length + 1);
    size += length;
    char *end = strchr(statement, ';');
    if (end != NULL) {
      *end = '\0';
      /* Text holding only blanks, as between ";;", is skipped. */
      const size_t blank = strspn(statement, " \t\r\n");
      if (statement[blank] != '\0')
        result = session_run(dbc, statement + blank);
      size = 0;
      statement[0] = '\0';
    }
  }
  if (statement == NULL) {
    fprintf(stderr, "%s: out of memory\n", path);
    result = -1;
  }
  free(statement);
  fclose(file);
  return result;
}

/* Prints each row on one line, its columns separated by spaces and NULL for an SQL null; a value
   longer than 255 bytes arrives cut. After a failed column read, that row's remaining columns
   print NULL and the loop ends. */
int session_print(SL_HANDLE *dbc, const char *sql) {
  SQLHSTMT stmt;
  int result = execute(dbc, sql, &stmt);
  SQLSMALLINT columns = 0;
  if (result == 0)
    SQLNumResultCols(stmt, &columns);
  while (result == 0) {
    const SQLRETURN fetched = SQLFetch(stmt);
    if (fetched == SQL_NO_DATA)
      break;
    if (!SQL_SUCCEEDED(fetched)) {
      result = failed(SQL_HANDLE_STMT, stmt, "fetching a row");
      break;
    }
    for (SQLUSMALLINT c = 1; c <= (SQLUSMALLINT)columns; ++c) {
      char value[256];
      SQLLEN indicator;
      if (!SQL_SUCCEEDED(SQLGetData(stmt, c, SQL_C_CHAR, value, sizeof value, &indicator)))
        result = failed(SQL_HANDLE_STMT, stmt, "reading a column");
      printf("%s%s", c > 1 ? " " : "", result != 0 || indicator == SQL_NULL_DATA ? "NULL" : value);
    }
    printf("\n");
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return result;
}

/* The connection is disconnected and freed before its environment; both pointers end NULL, so a
   second call does nothing. */
void session_close(SL_HANDLE *env, SL_HANDLE *dbc) {
  if (*dbc != NULL) {
    SQLDisconnect(*dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, *dbc);
  }
  if (*env != NULL)
    SQLFreeHandle(SQL_HANDLE_ENV, *env);
  *env = NULL;
  *dbc = NULL;
}
