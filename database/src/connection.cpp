/*
 * Wraps ODBC for the program. A Connection owns an environment and a connection handle, learns the
 * engine from the driver's DBMS name and runs that engine's session setup before it is usable; a
 * failure at any step frees what was allocated and throws DatabaseError with the first SQLSTATE
 * and every diagnostic message. Every statement goes through execute, which runs text directly
 * when there are no parameters and prepares and binds otherwise, and returns a Statement that owns
 * its handle; exec, query, each, scalar and count build on it. inTransaction turns autocommit off
 * around work, commits or rolls back, and runs the callbacks queued in ended_ either way.
 */
#include "database/connection.hpp"

#include "frame/odbc_result.hpp"

#include <sqlite3.h>

#include <mutex>
#include <utility>

namespace database {

namespace {

// The embedded engine's library, which its driver loads into this process,
// counts the memory it holds under a lock that every allocation takes: a
// large part of a posting's time, and more when a second thread reads beside
// it. Nothing here reads that count. Set before the library starts (once it
// has, the library refuses the change and keeps counting).
void setUpEmbeddedLibrary() {
  // call_once runs the setting on the first Connection only, before its driver connects, and keeps
  // two first connections on different threads from both making the call.
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

} // namespace

// A CHAR value padded with spaces to the field's width, so it compares at full width: "AB" with
// width 5 binds "AB   " with column size 5. A longer value is bound whole, not cut.
Param text(std::string_view value, std::size_t width) {
  Param p;
  p.value = std::string(value);
  if (p.value.size() < width)
    p.value.append(width - p.value.size(), ' ');
  p.sqlType = SQL_CHAR;
  p.columnSize = width > 0 ? width : 1;
  return p;
}

// The text is bound as given, as DECIMAL(14,2); nothing here checks or formats it.
Param decimal(std::string_view value) {
  Param p;
  p.value = std::string(value);
  p.sqlType = SQL_DECIMAL;
  p.columnSize = 14;
  p.decimals = 2;
  return p;
}

// 19 digits hold any long long: 9223372036854775807 has 19.
Param integer(long long value) {
  Param p;
  p.value = std::to_string(value);
  p.sqlType = SQL_BIGINT;
  p.columnSize = 19;
  return p;
}

// execute binds this with the SQL_NULL_DATA indicator, so the driver sends no value.
Param null() {
  Param p;
  p.isNull = true;
  p.columnSize = 1;
  return p;
}

// Walks the records from 1 until SQLGetDiagRec stops succeeding, keeping the first record's
// SQLSTATE and joining all the records with newlines. With no record the state is "" and the
// message is a fixed text, so an error always has some message.
std::pair<std::string, std::string> diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string firstState;
  std::string all;
  SQLCHAR state[6];
  SQLINTEGER native = 0;
  SQLCHAR message[SQL_MAX_MESSAGE_LENGTH + 1];
  SQLSMALLINT length = 0;
  for (SQLSMALLINT record = 1;
       frame::succeeded(SQLGetDiagRec(type, handle, record, state, &native, message, sizeof message, &length));
       ++record) {
    const std::string s(reinterpret_cast<char *>(state));
    if (firstState.empty())
      firstState = s;
    if (!all.empty())
      all += "\n";
    all += "SQLSTATE " + s + ": " + reinterpret_cast<char *>(message);
  }
  if (all.empty())
    all = "the driver left no diagnostic record";
  return {firstState, all};
}

void Connection::fail(const std::string &what, SQLSMALLINT type, SQLHANDLE handle) {
  auto [state, message] = diagnostics(type, handle);
  throw DatabaseError(what, state, message);
}

// On failure the handle is nulled so the destructor frees nothing, and the diagnostics come from
// the connection, since no statement handle exists.
Statement::Statement(SQLHDBC connection) {
  if (!frame::succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle_))) {
    handle_ = SQL_NULL_HSTMT;
    auto [state, message] = diagnostics(SQL_HANDLE_DBC, connection);
    throw DatabaseError("cannot allocate a statement", state, message);
  }
}

Statement::~Statement() {
  if (handle_ != SQL_NULL_HSTMT)
    SQLFreeHandle(SQL_HANDLE_STMT, handle_);
}

void Statement::fail(const std::string &what) const {
  auto [state, message] = diagnostics(SQL_HANDLE_STMT, handle_);
  throw DatabaseError(what, state, message);
}

// Each column is read as text with SQLGetData, in chunks of at most 4095 bytes plus terminator.
// The same Row is refilled for every fetched row, so `take` must copy what it keeps, as rows()
// does.
void Statement::each(std::string_view sql, const std::function<void(const Row &)> &take) {
  SQLSMALLINT columns = 0;
  SQLNumResultCols(handle_, &columns);
  Row row(static_cast<std::size_t>(columns));
  char buffer[4096];
  for (;;) {
    const SQLRETURN fetched = SQLFetch(handle_);
    if (fetched == SQL_NO_DATA)
      break;
    if (!frame::succeeded(fetched))
      fail("cannot read the rows of: " + quoted(sql));
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      auto &value = row[c - 1];
      // The last row's text keeps its storage for this one.
      if (!value)
        value.emplace();
      value->clear();
      for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN got = SQLGetData(handle_, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
        if (got == SQL_NO_DATA)
          break;
        if (!frame::succeeded(got))
          fail("cannot read a column of: " + quoted(sql));
        if (indicator == SQL_NULL_DATA) {
          value.reset();
          break;
        }
        // The indicator is the length still left before this call, or SQL_NO_TOTAL. Take a
        // 10000-byte value: the first call gives 10000 and 4095 bytes are appended; the second
        // gives 5905 and another 4095 are appended; the third gives 1810 with SQL_SUCCESS, and the
        // total is 10000.
        const std::size_t n = (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer))
                                  ? sizeof buffer - 1
                                  : static_cast<std::size_t>(indicator);
        value->append(buffer, n);
        if (got == SQL_SUCCESS)
          break;
      }
    }
    take(row);
  }
}

std::vector<Row> Statement::rows(std::string_view sql) {
  std::vector<Row> rows;
  each(sql, [&](const Row &row) { rows.push_back(row); });
  return rows;
}

// The constructor frees its handles itself before each throw, because a destructor never runs for
// a constructor that throws.
Connection::Connection(const std::string &connectionString, OdbcBehaviour behaviour) {
  setUpEmbeddedLibrary();
  if (!frame::succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)))
    throw DatabaseError("cannot allocate an ODBC environment", "", "is the ODBC driver manager installed?");
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION,
                reinterpret_cast<SQLPOINTER>(behaviour == OdbcBehaviour::Odbc2 ? SQL_OV_ODBC2 : SQL_OV_ODBC3), 0);
  if (!frame::succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env_, &conn_))) {
    auto [state, message] = diagnostics(SQL_HANDLE_ENV, env_);
    // The failed allocation left conn_ holding no handle; nulling it makes close free only the
    // environment.
    conn_ = SQL_NULL_HDBC;
    close();
    throw DatabaseError("cannot allocate an ODBC connection", state, message);
  }
  std::string in = connectionString;
  SQLCHAR out[1024];
  SQLSMALLINT outLength = 0;
  const SQLRETURN result = SQLDriverConnect(conn_, nullptr, reinterpret_cast<SQLCHAR *>(in.data()), SQL_NTS, out,
                                            sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
  if (!frame::succeeded(result)) {
    auto [state, message] = diagnostics(SQL_HANDLE_DBC, conn_);
    // It never connected, so the handle is freed without SQLDisconnect; close then frees only the
    // environment.
    SQLFreeHandle(SQL_HANDLE_DBC, conn_);
    conn_ = SQL_NULL_HDBC;
    close();
    throw DatabaseError("cannot open the database", state, message);
  }
  SQLCHAR name[128] = {};
  SQLSMALLINT nameLength = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(conn_, SQL_DBMS_NAME, name, sizeof name, &nameLength))) {
    auto [state, message] = diagnostics(SQL_HANDLE_DBC, conn_);
    close();
    throw DatabaseError("cannot learn which database engine the connection reaches", state, message);
  }
  const std::string dbms(reinterpret_cast<char *>(name));
  const auto engine = schema::engineFromDbmsName(dbms);
  if (!engine) {
    close();
    throw DatabaseError("the database engine '" + dbms +
                            "' is not one the program runs on (SQLite, PostgreSQL, MariaDB or MySQL, SQL Server)",
                        "", "the driver names its engine '" + dbms + "'");
  }
  engine_ = *engine;

  // Single-byte text and literal backslashes, or no connection at all.
  const schema::SessionSetup setup = schema::sessionSetup(engine_);
  // The statements run first, then the check query's one value must equal `expected`; an empty
  // check skips the comparison. A failed statement or a wrong value closes the connection and
  // throws again with this prefix, keeping the SQLSTATE and driver message.
  try {
    for (const auto &statement : setup.statements)
      exec(statement);
    if (!setup.check.empty()) {
      const std::string got = scalar(setup.check);
      if (got != setup.expected)
        throw DatabaseError(setup.remedy, "",
                            "wanted '" + setup.expected + "' from: " + setup.check + "; got '" + got + "'");
    }
  } catch (const DatabaseError &e) {
    close();
    throw DatabaseError("cannot set the connection to Windows-1252 text with standard-conforming strings: " +
                            std::string(e.what()),
                        e.sqlState(), e.driverMessage());
  }
}

Connection::~Connection() { close(); }

// Each handle is nulled once freed, so a second close does nothing. The connection is freed before
// the environment it was allocated from.
void Connection::close() {
  if (conn_ != SQL_NULL_HDBC) {
    SQLDisconnect(conn_);
    SQLFreeHandle(SQL_HANDLE_DBC, conn_);
    conn_ = SQL_NULL_HDBC;
  }
  if (env_ != SQL_NULL_HENV) {
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    env_ = SQL_NULL_HENV;
  }
}

std::string Connection::dbmsName() const { return schema::moduleDbmsName(engine_); }

// The driver keeps the addresses of each bound value and of indicators[i] until execution, so
// params and indicators must not change or move while the statement runs. indicators is sized
// once, before any bind, because growing it afterwards could move those addresses.
std::unique_ptr<Statement> Connection::execute(std::string_view sql, const std::vector<Param> &params,
                                               std::vector<SQLLEN> &indicators, bool noDataAccepted) {
  auto statement = std::make_unique<Statement>(conn_);
  const SQLHSTMT stmt = statement->handle();
  std::string text(sql);
  SQLRETURN result;
  if (params.empty()) {
    result = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS);
  } else {
    if (!frame::succeeded(SQLPrepare(stmt, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS)))
      statement->fail("cannot prepare: " + quoted(text));
    indicators.assign(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const Param &p = params[i];
      indicators[i] = p.isNull ? SQL_NULL_DATA : static_cast<SQLLEN>(p.value.size());
      const SQLRETURN bound = SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                               p.sqlType, p.columnSize, p.decimals, const_cast<char *>(p.value.data()),
                                               static_cast<SQLLEN>(p.value.size()), &indicators[i]);
      if (!frame::succeeded(bound))
        statement->fail("cannot bind a value of: " + quoted(text));
    }
    result = SQLExecute(stmt);
  }
  // SQL_NO_DATA from execution passes only when the caller accepts it: exec does, while query and
  // each throw.
  if (!frame::succeeded(result) && !(noDataAccepted && result == SQL_NO_DATA))
    statement->fail("the database refused: " + quoted(text));
  return statement;
}

// A row count the driver reports as negative (unknown), or leaves at 0 after a failed SQLRowCount,
// comes back as 0.
long long Connection::exec(std::string_view sql, const std::vector<Param> &params) {
  std::vector<SQLLEN> indicators;
  const auto statement = execute(sql, params, indicators, true);
  SQLLEN changed = 0;
  SQLRowCount(statement->handle(), &changed);
  return changed < 0 ? 0 : changed;
}

std::vector<Row> Connection::query(std::string_view sql, const std::vector<Param> &params) {
  std::vector<SQLLEN> indicators;
  return execute(sql, params, indicators, false)->rows(sql);
}

void Connection::each(std::string_view sql, const std::vector<Param> &params,
                      const std::function<void(const Row &)> &take) {
  std::vector<SQLLEN> indicators;
  execute(sql, params, indicators, false)->each(sql, take);
}

// Answers "" for no row, no column or NULL, so a caller cannot tell these from empty text.
std::string Connection::scalar(std::string_view sql, const std::vector<Param> &params) {
  auto rows = query(sql, params);
  if (rows.empty() || rows[0].empty() || !rows[0][0])
    return "";
  return *rows[0][0];
}

long long Connection::count(std::string_view sql, const std::vector<Param> &params) {
  const std::string value = scalar(sql, params);
  // "" counts as 0; text that std::stoll cannot read throws std::invalid_argument.
  return value.empty() ? 0 : std::stoll(value);
}

// Only a DatabaseError becomes false; any other exception passes through.
bool Connection::succeeds(std::string_view sql) {
  try {
    exec(sql);
    return true;
  } catch (const DatabaseError &) {
    return false;
  }
}

bool Connection::setAttribute(SQLINTEGER attribute, SQLULEN value) {
  return frame::succeeded(SQLSetConnectAttr(conn_, attribute, reinterpret_cast<SQLPOINTER>(value), 0));
}

void Connection::setAutocommit(bool on) {
  const SQLRETURN result = SQLSetConnectAttr(
      conn_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
  if (!frame::succeeded(result))
    fail("cannot change the commit mode", SQL_HANDLE_DBC, conn_);
}

// The call's result is not checked: a failed read leaves 0, which reads as autocommit off.
bool Connection::autocommit() const {
  SQLULEN value = 0;
  SQLGetConnectAttr(conn_, SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr);
  return value == SQL_AUTOCOMMIT_ON;
}

void Connection::commit() {
  if (!frame::succeeded(SQLEndTran(SQL_HANDLE_DBC, conn_, SQL_COMMIT)))
    fail("cannot commit", SQL_HANDLE_DBC, conn_);
}

// Answers instead of throwing, so a failed rollback during cleanup does not replace the error
// being reported.
bool Connection::rollback() { return frame::succeeded(SQLEndTran(SQL_HANDLE_DBC, conn_, SQL_ROLLBACK)); }

// On success the order is commit, the ended_ callbacks, then autocommit back on. On any exception,
// including a failed commit, it is rollback, the callbacks, autocommit on, then the same exception
// thrown again.
void Connection::inTransaction(const std::function<void()> &work) {
  // Whatever the work held until the transaction's end is let go, however
  // it ended.
  auto ended = [this] {
    // std::exchange empties ended_ before any callback runs, so the next transaction starts with
    // no callbacks left over.
    for (auto &then : std::exchange(ended_, {}))
      then();
  };
  setAutocommit(false);
  try {
    work();
    commit();
  } catch (...) {
    rollback();
    ended();
    // The first failure is the one to report, not a failed switch back.
    SQLSetConnectAttr(conn_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    throw;
  }
  ended();
  setAutocommit(true);
}

// A 300-byte statement comes back as its first 120 bytes followed by "...".
std::string quoted(std::string_view sql) {
  constexpr std::size_t kShown = 120;
  // Statements are ASCII; the cut never splits a character.
  if (sql.size() <= kShown)
    return std::string(sql);
  return std::string(sql.substr(0, kShown)) + "...";
}

} // namespace database
