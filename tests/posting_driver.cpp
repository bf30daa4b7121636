// A host process of its own, for the posting tests that need more than one:
// it opens its connection as the host does (ODBC 2 behaviour) and either
// posts a period through INVPOSTG or holds a lock on a table for a while.
//
//   posting_driver post <connection string> <setup statement> <parameter file> <start directory>
//       After connecting, runs the setup statement (unless empty), creates
//       the file "ready-<pid>" in the start directory and waits until the
//       file "go" appears there, so that several runs start together. Then
//       calls INVPOSTG for company 01, unit MATRIZ with the parameter file
//       and prints the run status.
//   posting_driver lock <connection string> <setup statement> <table> <milliseconds>
//       After connecting and the setup statement, takes the table in ACCESS
//       EXCLUSIVE mode inside a transaction, holds it that long, then ends the
//       transaction.
//
// Exit status 0 when the work was done (whatever the run status), 2 on a
// usage or connection error.
#include "frame/frame.hpp"
#include "posting/call.hpp"

#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

[[noreturn]] void fail(const std::string &message, SQLSMALLINT type = 0, SQLHANDLE handle = nullptr) {
  std::fprintf(stderr, "posting_driver: %s\n", message.c_str());
  SQLCHAR state[6];
  SQLINTEGER native = 0;
  SQLCHAR text[1024];
  SQLSMALLINT length = 0;
  for (SQLSMALLINT record = 1; handle != nullptr && SQL_SUCCEEDED(SQLGetDiagRec(type, handle, record, state, &native,
                                                                                text, sizeof text, &length));
       ++record)
    std::fprintf(stderr, "  %s %s\n", reinterpret_cast<char *>(state), reinterpret_cast<char *>(text));
  std::exit(2);
}

struct Connection {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;

  Connection(const std::string &connectionString, const std::string &setup) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLCHAR *text = reinterpret_cast<SQLCHAR *>(const_cast<char *>(connectionString.c_str()));
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, text, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
      fail("cannot connect", SQL_HANDLE_DBC, dbc);
    if (!setup.empty())
      exec(setup);
  }
  ~Connection() {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  void exec(const std::string &sql) {
    SQLHSTMT statement;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &statement);
    if (!SQL_SUCCEEDED(SQLExecDirect(statement, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())), SQL_NTS)))
      fail("refused: " + sql, SQL_HANDLE_STMT, statement);
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
  }
};

int post(Connection &db, const std::string &parameterFile, const std::filesystem::path &startDirectory) {
  std::ofstream(startDirectory / ("ready-" + std::to_string(getpid())));
  while (!std::filesystem::exists(startDirectory / "go"))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  frame::HostSession session;
  session.company.set("01");
  session.unit.set("MATRIZ");
  session.dbmsName.set("DRIVER");
  session.environment.set(db.env);
  session.connection.set(db.dbc);
  const std::string status = posting::callPosting(parameterFile, session.context());
  std::printf("%s\n", status.c_str());
  return 0;
}

int holdLock(Connection &db, const std::string &table, int milliseconds) {
  SQLSetConnectAttr(db.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  db.exec("LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE");
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  SQLEndTran(SQL_HANDLE_DBC, db.dbc, SQL_ROLLBACK);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 6)
    fail("usage: posting_driver post|lock <connection string> <setup statement> <file|table> <directory|ms>");
  const std::string command = argv[1];
  Connection db(argv[2], argv[3]);
  if (command == "post")
    return post(db, argv[4], argv[5]);
  if (command == "lock")
    return holdLock(db, argv[4], std::stoi(argv[5]));
  fail("unknown command " + command);
}
