/*
 * Wraps ODBC for the program: it builds typed text parameters, opens a connection whose session
 * settings are checked, prepares and binds statements, runs them and reads whole rows as optional
 * strings, and reads large selects in batches through Rows. Connection owns the environment and
 * connection handles, and each statement handle is freed by the method that allocates it or, from
 * execute, by its caller. Rows turns autocommit off when it is built and rolls back when it is
 * destroyed, so every batch comes from one transaction. Failures become DatabaseError with the
 * first SQLSTATE and every diagnostic record.
 */
#include "db.hpp"

#include <memory>

namespace ledger {

// Pads the value with spaces up to the column width, so "AB" at width 8 is bound as "AB" plus six
// spaces. A value longer than the width is kept whole, not cut.
Param text(std::string_view value, std::size_t width) {
  Param p;
  p.value = std::string(value);
  if (p.value.size() < width)
    p.value.append(width - p.value.size(), ' ');
  p.sqlType = SQL_CHAR;
  p.columnSize = width > 0 ? width : 1;
  return p;
}

// The amount goes to the driver as text, declared as a decimal of 14 digits with 2 after the
// point.
Param decimal(std::string_view value) {
  Param p;
  p.value = std::string(value);
  p.sqlType = SQL_DECIMAL;
  p.columnSize = 14;
  p.decimals = 2;
  return p;
}

// 19 digits hold the largest long long, 9223372036854775807.
Param integer(long long value) {
  Param p;
  p.value = std::to_string(value);
  p.sqlType = SQL_BIGINT;
  p.columnSize = 19;
  return p;
}

Param null() {
  Param p;
  p.isNull = true;
  p.columnSize = 1;
  return p;
}

// Reads records 1, 2, … until SQLGetDiagRec stops succeeding. It returns the first record's
// SQLSTATE and all messages joined by newlines; with no record the state is empty and a fixed
// message stands in.
std::pair<std::string, std::string> diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string firstState;
  std::string all;
  SQLCHAR state[6];
  SQLINTEGER native = 0;
  SQLCHAR message[SQL_MAX_MESSAGE_LENGTH + 1];
  SQLSMALLINT length = 0;
  for (SQLSMALLINT record = 1;
       SQL_SUCCEEDED(SQLGetDiagRec(type, handle, record, state, &native, message, sizeof message, &length)); ++record) {
    // The state is five characters and its terminator, which fills the 6-byte buffer.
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

// Every failure path frees what this constructor allocated itself, because a constructor that
// throws never reaches the destructor.
Connection::Connection(const std::string &connectionString) {
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)))
    throw DatabaseError("cannot allocate an ODBC environment", "", "is the ODBC driver manager installed?");
  // The host application's behaviour: an UPDATE or DELETE that touches no row
  // answers SQL_SUCCESS, not SQL_NO_DATA, so the modules do not report it.
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0);
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &conn_))) {
    auto [state, message] = diagnostics(SQL_HANDLE_ENV, env_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    env_ = SQL_NULL_HENV;
    throw DatabaseError("cannot allocate an ODBC connection", state, message);
  }
  std::string in = connectionString;
  SQLCHAR out[1024];
  SQLSMALLINT outLength = 0;
  // With no window and SQL_DRIVER_NOPROMPT, the driver fails instead of asking for missing
  // connection details.
  const SQLRETURN result = SQLDriverConnect(conn_, nullptr, reinterpret_cast<SQLCHAR *>(in.data()), SQL_NTS, out,
                                            sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(result)) {
    auto [state, message] = diagnostics(SQL_HANDLE_DBC, conn_);
    SQLFreeHandle(SQL_HANDLE_DBC, conn_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    conn_ = SQL_NULL_HDBC;
    env_ = SQL_NULL_HENV;
    throw DatabaseError("cannot open the database", state, message);
  }
  // Zero-initialised, so if SQLGetInfo fails, engineFromDbmsName receives an empty name.
  SQLCHAR name[128] = {};
  SQLSMALLINT nameLength = 0;
  SQLGetInfo(conn_, SQL_DBMS_NAME, name, sizeof name, &nameLength);
  engine_ = schema::engineFromDbmsName(reinterpret_cast<char *>(name));

  // Single-byte text and literal backslashes, or no connection at all.
  const schema::SessionSetup setup = schema::sessionSetup(engine_);
  try {
    for (const auto &statement : setup.statements)
      exec(statement);
    if (!setup.check.empty() && scalar(setup.check) != setup.expected)
      throw DatabaseError("the database does not keep the session settings the program needs", "",
                          "wanted '" + setup.expected + "' from: " + setup.check + "; got '" + scalar(setup.check) +
                              "'");
  } catch (const DatabaseError &e) {
    // The connection is open by now, so it is disconnected before its handle is freed.
    SQLDisconnect(conn_);
    SQLFreeHandle(SQL_HANDLE_DBC, conn_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    conn_ = SQL_NULL_HDBC;
    env_ = SQL_NULL_HENV;
    throw DatabaseError("cannot set the connection to Windows-1252 text with standard-conforming strings: " +
                            std::string(e.what()),
                        e.sqlState(), e.driverMessage());
  }
}

Connection::~Connection() {
  if (conn_ != SQL_NULL_HDBC) {
    SQLDisconnect(conn_);
    SQLFreeHandle(SQL_HANDLE_DBC, conn_);
  }
  if (env_ != SQL_NULL_HENV)
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

std::string Connection::dbmsName() const {
  switch (engine_) {
  case schema::Engine::SQLServer:
    return "SQLSERVER";
  case schema::Engine::PostgreSQL:
    return "POSTGRESQL";
  case schema::Engine::SQLite:
    return "SQLITE";
  }
  // Reached only by an engine value outside the three cases.
  return "SQLITE";
}

// SQLBindParameter keeps pointers to each p.value and to indicators[i], so both vectors must stay
// unchanged until the statement has run. The indicators are sized before the loop so that no
// pointer moves.
SQLHSTMT Connection::prepare(std::string_view sql, const std::vector<Param> &params, std::vector<SQLLEN> &indicators) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, conn_, &stmt)))
    fail("cannot allocate a statement", SQL_HANDLE_DBC, conn_);
  std::string text(sql);
  if (!SQL_SUCCEEDED(SQLPrepare(stmt, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS))) {
    auto [state, message] = diagnostics(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    throw DatabaseError("cannot prepare: " + quoted(text), state, message);
  }
  indicators.assign(params.size(), 0);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Param &p = params[i];
    // Holds the byte length of the text, or SQL_NULL_DATA, which makes the driver ignore the
    // buffer.
    indicators[i] = p.isNull ? SQL_NULL_DATA : static_cast<SQLLEN>(p.value.size());
    const SQLRETURN bound = SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                             p.sqlType, p.columnSize, p.decimals, const_cast<char *>(p.value.data()),
                                             static_cast<SQLLEN>(p.value.size()), &indicators[i]);
    if (!SQL_SUCCEEDED(bound)) {
      auto [state, message] = diagnostics(SQL_HANDLE_STMT, stmt);
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      throw DatabaseError("cannot bind a value of: " + quoted(text), state, message);
    }
  }
  return stmt;
}

// Returns the rows changed, and 0 when the driver reports -1 for unknown. The undo in unpost
// relies on this count being exactly 1 for each flag it clears. SQL_NO_DATA, which a statement
// touching no row can answer, is accepted and also gives 0.
long long Connection::exec(std::string_view sql, const std::vector<Param> &params) {
  std::vector<SQLLEN> indicators;
  SQLHSTMT stmt = prepare(sql, params, indicators);
  const SQLRETURN result = SQLExecute(stmt);
  if (!SQL_SUCCEEDED(result) && result != SQL_NO_DATA) {
    auto [state, message] = diagnostics(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    throw DatabaseError("the database refused: " + quoted(sql), state, message);
  }
  SQLLEN changed = 0;
  SQLRowCount(stmt, &changed);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return changed < 0 ? 0 : changed;
}

// Returns the executed statement still open; the caller reads it and must free it.
SQLHSTMT Connection::execute(std::string_view sql, const std::vector<Param> &params) {
  std::vector<SQLLEN> indicators;
  SQLHSTMT stmt = prepare(sql, params, indicators);
  if (!SQL_SUCCEEDED(SQLExecute(stmt))) {
    auto [state, message] = diagnostics(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    throw DatabaseError("the database refused: " + quoted(sql), state, message);
  }
  return stmt;
}

// Reads every column as text in pieces of 1024 bytes. A piece answered with SQL_SUCCESS_WITH_INFO
// was cut and yields 1023 bytes, leaving room for the terminator. A 2500-byte value therefore
// comes as 1023 + 1023 + 454.
bool Connection::fetch(SQLHSTMT stmt, std::string_view sql, SQLSMALLINT columns, Row &row) {
  const SQLRETURN fetched = SQLFetch(stmt);
  if (fetched == SQL_NO_DATA)
    return false;
  if (!SQL_SUCCEEDED(fetched))
    fail("cannot read the rows of: " + quoted(sql), SQL_HANDLE_STMT, stmt);
  row.resize(static_cast<std::size_t>(columns));
  for (SQLUSMALLINT c = 1; c <= columns; ++c) {
    std::string value;
    bool isNull = false;
    char buffer[1024];
    for (;;) {
      SQLLEN indicator = 0;
      const SQLRETURN got = SQLGetData(stmt, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
      if (got == SQL_NO_DATA)
        break;
      if (!SQL_SUCCEEDED(got))
        fail("cannot read a column of: " + quoted(sql), SQL_HANDLE_STMT, stmt);
      if (indicator == SQL_NULL_DATA) {
        isNull = true;
        break;
      }
      // SQL_NO_TOTAL or a length of 1024 or more both mean the buffer was filled.
      const std::size_t n = (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer))
                                ? sizeof buffer - 1
                                : static_cast<std::size_t>(indicator);
      value.append(buffer, n);
      if (got == SQL_SUCCESS)
        break;
    }
    row[c - 1] = isNull ? std::nullopt : std::optional<std::string>(std::move(value));
  }
  return true;
}

std::vector<Row> Connection::query(std::string_view sql, const std::vector<Param> &params) {
  SQLHSTMT stmt = execute(sql, params);
  // Frees the statement even when fetch throws part-way through the rows.
  std::unique_ptr<void, void (*)(void *)> guard(stmt, [](void *h) { SQLFreeHandle(SQL_HANDLE_STMT, h); });
  SQLSMALLINT columns = 0;
  SQLNumResultCols(stmt, &columns);
  std::vector<Row> rows;
  for (Row row; fetch(stmt, sql, columns, row);)
    rows.push_back(std::move(row));
  return rows;
}

std::unique_ptr<Rows> Connection::rows(std::string select, std::string where, std::vector<Param> params,
                                       std::string key) {
  return std::make_unique<Rows>(*this, std::move(select), std::move(where), std::move(params), std::move(key));
}

namespace {
// Rows read at a time: a few hundred kilobytes.
constexpr int kBatch = 2000;
} // namespace

// On PostgreSQL a server-side cursor over the whole ordered select is declared once, with its
// parameters, inside the transaction just opened. Other engines page by key in fetchBatch.
Rows::Rows(Connection &db, std::string select, std::string where, std::vector<Param> params, std::string key)
    : db_(db), select_(std::move(select)), where_(std::move(where)), key_(std::move(key)), params_(std::move(params)) {
  // One snapshot from the first row to the last.
  db_.setAutocommit(false);
  if (db_.engine() != schema::Engine::PostgreSQL)
    return;
  cursor_ = true;
  try {
    db_.exec("DECLARE ledger_rows NO SCROLL CURSOR FOR " + select_ + " WHERE " + where_ + " ORDER BY " + key_, params_);
  } catch (...) {
    db_.rollback();
    db_.setAutocommit(true);
    throw;
  }
}

Rows::~Rows() {
  // Nothing was written: ending the transaction closes the cursor.
  db_.rollback();
  // A destructor must not throw, so a failure to restore autocommit is dropped.
  try {
    db_.setAutocommit(true);
  } catch (const DatabaseError &) {
    // The connection closes with the program.
  }
}

// The key is compared as an integer to the first column of the last row read, so the select must
// put the numeric key first, as verify's trail read does with ATRIL_SEQ. Wrapping the caller's
// condition in parentheses keeps an OR inside it from escaping the key test.
void Rows::fetchBatch() {
  if (cursor_) {
    batch_ = db_.query("FETCH FORWARD " + std::to_string(kBatch) + " FROM ledger_rows");
  } else {
    std::vector<Param> params = params_;
    std::string where = where_;
    if (last_) {
      where = "(" + where + ") AND " + key_ + " > ?";
      params.push_back(integer(std::stoll(*last_)));
    }
    batch_ = db_.query(select_ + " WHERE " + where + " ORDER BY " + key_ + " LIMIT " + std::to_string(kBatch), params);
    if (!batch_.empty())
      last_ = batch_.back()[0];
  }
  at_ = 0;
  // A batch shorter than 2000 rows ends the read. A total of exactly 2000 rows costs one extra
  // fetch, which comes back empty.
  exhausted_ = batch_.size() < static_cast<std::size_t>(kBatch);
}

// Refills only when the current batch is used up and the last fetch was full.
bool Rows::next(Row &row) {
  if (at_ == batch_.size()) {
    if (exhausted_)
      return false;
    fetchBatch();
    if (batch_.empty())
      return false;
  }
  row = std::move(batch_[at_++]);
  return true;
}

// Cuts statements shown in errors to 120 characters plus "...".
std::string quoted(std::string_view sql) {
  constexpr std::size_t kShown = 120;
  // Statements are ASCII; the cut never splits a character.
  if (sql.size() <= kShown)
    return std::string(sql);
  return std::string(sql.substr(0, kShown)) + "...";
}

// No row, no column and NULL all give "", the same as an empty value.
std::string Connection::scalar(std::string_view sql, const std::vector<Param> &params) {
  auto rows = query(sql, params);
  if (rows.empty() || rows[0].empty() || !rows[0][0])
    return "";
  return *rows[0][0];
}

// NULL or no row counts as 0; text that is not a number makes std::stoll throw.
long long Connection::count(std::string_view sql, const std::vector<Param> &params) {
  const std::string value = scalar(sql, params);
  return value.empty() ? 0 : std::stoll(value);
}

// Runs the statement unprepared and without parameters. Any failure only gives false, and its
// diagnostics are not read.
bool Connection::succeeds(std::string_view sql) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, conn_, &stmt)))
    return false;
  std::string text(sql);
  const SQLRETURN result = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return SQL_SUCCEEDED(result) || result == SQL_NO_DATA;
}

void Connection::setAutocommit(bool on) {
  const SQLRETURN result = SQLSetConnectAttr(
      conn_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
  if (!SQL_SUCCEEDED(result))
    fail("cannot change the commit mode", SQL_HANDLE_DBC, conn_);
}

void Connection::commit() {
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, conn_, SQL_COMMIT)))
    fail("cannot commit", SQL_HANDLE_DBC, conn_);
}

// The result is ignored, so cleanup paths such as the Rows destructor can call this without a
// second error.
void Connection::rollback() { SQLEndTran(SQL_HANDLE_DBC, conn_, SQL_ROLLBACK); }

} // namespace ledger
