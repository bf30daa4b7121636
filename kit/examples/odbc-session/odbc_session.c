/* mkstemp */
#define _POSIX_C_SOURCE 200809L

#include "odbc_session.h"

#include <sql.h>
#include <sqlext.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Prints the diagnostics of a failed call and answers -1. */
static int failed(SQLSMALLINT type, SQLHANDLE handle, const char *what) {
  SQLCHAR state[6], message[512];
  SQLINTEGER native;
  SQLSMALLINT length;
  fprintf(stderr, "%s failed\n", what);
  /* Reads diagnostic records from 1 until SQLGetDiagRec answers anything but SQL_SUCCESS: after
     the last record, or on a message longer than the buffer. */
  for (SQLSMALLINT i = 1;
       SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length) == SQL_SUCCESS; ++i)
    fprintf(stderr, "  %s %s\n", (char *)state, (char *)message);
  return -1;
}

/* The engine's name as the driver reports it. */
static void engine_name(SL_HANDLE *dbc, char *name, SQLSMALLINT size) {
  SQLSMALLINT length = 0;
  /* The name stays empty when the driver cannot answer, so no engine-specific branch is taken and
     session_dbms_name returns -1. */
  name[0] = '\0';
  if (!SQL_SUCCEEDED(SQLGetInfo(*dbc, SQL_DBMS_NAME, name, size, &length)))
    name[0] = '\0';
}

/* Both handles are set to NULL first and keep whatever was allocated on failure, so the caller's
   session_close frees exactly what exists. */
int session_open(const char *connect, SL_HANDLE *env, SL_HANDLE *dbc) {
  *env = NULL;
  *dbc = NULL;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env)))
    return failed(SQL_HANDLE_ENV, SQL_NULL_HANDLE, "allocating the environment");
  /* The ODBC version has to be set on the environment before a connection can be allocated on it. */
  if (!SQL_SUCCEEDED(SQLSetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC2, 0)))
    return failed(SQL_HANDLE_ENV, *env, "asking for ODBC 2 behaviour");
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, *env, dbc)))
    return failed(SQL_HANDLE_ENV, *env, "allocating the connection");
  if (!SQL_SUCCEEDED(SQLDriverConnect(*dbc, NULL, (SQLCHAR *)connect, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT)))
    return failed(SQL_HANDLE_DBC, *dbc, "connecting to the database");
  /* One byte per character, and a backslash an ordinary character. */
  char name[64];
  engine_name(dbc, name, sizeof name);
  if (strcmp(name, "PostgreSQL") == 0 && (session_run(dbc, "SET client_encoding TO 'WIN1252'") != 0 ||
                                          session_run(dbc, "SET standard_conforming_strings TO on") != 0))
    return -1;
  return 0;
}

int session_dbms_name(SL_HANDLE *dbc, char *dbms) {
  char name[64];
  engine_name(dbc, name, sizeof name);
  if (strcmp(name, "Microsoft SQL Server") == 0)
    strcpy(name, "SQLSERVER");
  /* The name is cut to 15 characters and padded with spaces; "PostgreSQL", for example, becomes 10
     letters and 5 spaces. */
  const size_t length = strlen(name) < 15 ? strlen(name) : 15;
  memset(dbms, ' ', 15);
  memcpy(dbms, name, length);
  return name[0] != '\0' ? 0 : -1;
}

int session_parameter_file(char *path) {
  /* mkstemp replaces the six X's, and creates and opens the file in the current directory; the
     14-character name fits the 256-character field. */
  char name[] = "posting-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) {
    perror("creating the posting parameter file");
    return -1;
  }
  /* Only the name is needed: the caller reopens the file by that name to write the record. */
  close(fd);
  memset(path, ' ', 256);
  memcpy(path, name, strlen(name));
  return 0;
}

/* Executes a statement on a new statement handle, which the caller frees. */
static int execute(SL_HANDLE *dbc, const char *sql, SQLHSTMT *stmt) {
  *stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, *dbc, stmt)))
    return failed(SQL_HANDLE_DBC, *dbc, "allocating a statement");
  const SQLRETURN rc = SQLExecDirect(*stmt, (SQLCHAR *)sql, SQL_NTS);
  /* SQL_NO_DATA counts as success, so a statement that touches no row does not fail the script. */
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

int session_run_script(SL_HANDLE *dbc, const char *path) {
  FILE *file = fopen(path, "r");
  if (file == NULL) {
    perror(path);
    return -1;
  }
  static const char token[] = "{{AUTO_ID}}";
  char engine[64];
  engine_name(dbc, engine, sizeof engine);
  const char *key = strcmp(engine, "PostgreSQL") == 0             ? "BIGSERIAL PRIMARY KEY"
                    : strcmp(engine, "Microsoft SQL Server") == 0 ? "BIGINT IDENTITY PRIMARY KEY"
                                                                  : "INTEGER PRIMARY KEY";
  size_t size = 0, capacity = 4096;
  char *statement = malloc(capacity);
  char line[1024];
  int result = 0;
  while (result == 0 && statement != NULL && fgets(line, sizeof line, file) != NULL) {
    /* "--" anywhere on the line, even inside a quoted string, cuts the rest; the newline keeps the
       next line separate. */
    char *comment = strstr(line, "--");
    if (comment != NULL)
      strcpy(comment, "\n");
    /* Only the first token on a line is replaced. */
    char *token_at = strstr(line, token);
    if (token_at != NULL) { /* the key type is shorter than a line's rest */
      char rest[sizeof line];
      strcpy(rest, token_at + strlen(token));
      snprintf(token_at, sizeof line - (size_t)(token_at - line), "%s%s", key, rest);
    }
    const size_t length = strlen(line);
    /* The +1 leaves room for the terminator; capacity doubles, starting from 4096. */
    if (size + length + 1 > capacity) {
      char *larger = realloc(statement, capacity *= 2);
      if (larger == NULL)
        break;
      statement = larger;
    }
    memcpy(statement + size, line, length + 1);
    size += length;
    /* A statement ends at the first ';' in the buffer, and the buffer is then emptied, so each
       statement has to end its line. */
    char *end = strchr(statement, ';');
    if (end != NULL) {
      *end = '\0';
      const size_t blank = strspn(statement, " \t\r\n");
      /* Text made only of blanks, such as what follows the last statement, is not sent to the
         database. */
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
      /* If the type cannot be read, SQL_CHAR stays, and the column is fetched as text. */
      SQLLEN type = SQL_CHAR;
      SQLColAttribute(stmt, c, SQL_DESC_CONCISE_TYPE, NULL, 0, NULL, &type);
      /* Decimal and floating columns are read as double so every engine prints alike; 1234.5
         prints as "   1234.50". */
      if (type == SQL_NUMERIC || type == SQL_DECIMAL || type == SQL_DOUBLE || type == SQL_FLOAT || type == SQL_REAL) {
        double number = 0;
        if (!SQL_SUCCEEDED(SQLGetData(stmt, c, SQL_C_DOUBLE, &number, sizeof number, &indicator)))
          result = failed(SQL_HANDLE_STMT, stmt, "reading a column");
        snprintf(value, sizeof value, "%10.2f", number);
      } else if (!SQL_SUCCEEDED(SQLGetData(stmt, c, SQL_C_CHAR, value, sizeof value, &indicator))) {
        result = failed(SQL_HANDLE_STMT, stmt, "reading a column");
      }
      /* After a failed read the column prints NULL, and the loop stops once this row is printed. */
      printf("%s%s", c > 1 ? " " : "", result != 0 || indicator == SQL_NULL_DATA ? "NULL" : value);
    }
    printf("\n");
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return result;
}

void session_close(SL_HANDLE *env, SL_HANDLE *dbc) {
  /* The NULL checks let this follow a session_open that failed partway, and the reset makes a
     second call do nothing. */
  if (*dbc != NULL) {
    SQLDisconnect(*dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, *dbc);
  }
  if (*env != NULL)
    SQLFreeHandle(SQL_HANDLE_ENV, *env);
  *env = NULL;
  *dbc = NULL;
}
