// The ledger program's own database access: one ODBC connection opened the way
// the host application opens it (ODBC 2 behaviour), and the few queries the
// program runs itself to validate input and to report what a module changed.
// Values always travel as bound parameters, never inside the statement text.
#pragma once

#include "frame/fields.hpp"
#include "schema/schema.hpp"

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ledger {

// A failed ODBC call: what was being done, and every diagnostic record the
// driver left (SQLSTATE and message).
class DatabaseError : public std::runtime_error {
public:
  DatabaseError(const std::string &what, std::string sqlState, std::string driverMessage)
      : std::runtime_error(what), sqlState_(std::move(sqlState)), driverMessage_(std::move(driverMessage)) {}
  const std::string &sqlState() const { return sqlState_; }
  const std::string &driverMessage() const { return driverMessage_; }

private:
  std::string sqlState_;
  std::string driverMessage_;
};

// One bound parameter: its text and the SQL type it is sent as. Text values
// are sent at their field's full width, as the modules store them.
struct Param {
  std::string value;
  SQLSMALLINT sqlType = SQL_CHAR;
  SQLULEN columnSize = 0;
  SQLSMALLINT decimals = 0;
  bool isNull = false;
};

// A text value padded with spaces to the column's width.
Param text(std::string_view value, std::size_t width);
template <std::size_t N, char B> Param text(const frame::FixedField<N, B> &field) { return text(field.view(), N); }
// A decimal amount given as text ("1234.50").
Param decimal(std::string_view value);
// A whole number.
Param integer(long long value);
// SQL NULL.
Param null();

using Row = std::vector<std::optional<std::string>>;

class Connection;

// The rows of a query read one at a time, as the caller asks for them: only
// a batch of rows is held, however many the query answers. The query is
// `select WHERE where ORDER BY key`, where the key is the first column of the
// select list and unique. Its rows come from one snapshot of the database: a
// read-only transaction that ends with the Rows. On PostgreSQL the query runs
// through a cursor of its own; on SQLite, whose driver holds the whole result
// of a statement with bound values, it runs a batch of rows at a time, each
// from the key where the last one ended.
class Rows {
public:
  Rows(Connection &db, std::string select, std::string where, std::vector<Param> params, std::string key);
  ~Rows();
  Rows(const Rows &) = delete;
  Rows &operator=(const Rows &) = delete;

  // The next row, or false at the end. Throws DatabaseError.
  bool next(Row &row);

private:
  void fetchBatch();

  Connection &db_;
  std::string select_, where_, key_;
  std::vector<Param> params_;
  bool cursor_ = false; // PostgreSQL: a declared cursor
  std::vector<Row> batch_;
  std::size_t at_ = 0;
  bool exhausted_ = false;
  std::optional<std::string> last_; // the key of the last row read (SQLite)
};

// A statement as messages quote it: its first 120 characters at most.
std::string quoted(std::string_view sql);

class Connection {
public:
  // Opens the environment with ODBC 2 behaviour, connects with the
  // connection string (or "DSN=<name>" for a bare data source name) and sets
  // the session up as schema::sessionSetup says (on PostgreSQL: client
  // encoding WIN1252, standard_conforming_strings on); a connection that
  // cannot be set up is closed again and refused.
  explicit Connection(const std::string &connectionString);
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  SQLHENV env() const { return env_; }
  SQLHDBC conn() const { return conn_; }

  // The engine behind the connection, and the DBMS name the modules are given
  // ("SQLSERVER" makes every module statement use a static cursor).
  schema::Engine engine() const { return engine_; }
  std::string dbmsName() const;

  // Runs a statement; throws DatabaseError on failure. Returns the number of
  // rows it changed (0 for a statement that changes none).
  long long exec(std::string_view sql, const std::vector<Param> &params = {});
  // All rows of a query, every column as text (nullopt for NULL).
  std::vector<Row> query(std::string_view sql, const std::vector<Param> &params = {});
  // The rows of a query one at a time (see Rows).
  std::unique_ptr<Rows> rows(std::string select, std::string where, std::vector<Param> params, std::string key);
  // The first column of the first row, or "" when there is none or it is NULL.
  std::string scalar(std::string_view sql, const std::vector<Param> &params = {});
  long long count(std::string_view sql, const std::vector<Param> &params = {});
  // Whether the statement runs at all (for probing a table that may be missing).
  bool succeeds(std::string_view sql);

  // Transactions of the program's own work (the demo data).
  void setAutocommit(bool on);
  void commit();
  void rollback();

private:
  // Executes a prepared query; the statement, or DatabaseError.
  SQLHSTMT execute(std::string_view sql, const std::vector<Param> &params);
  // The current row of an executed statement; false past the last one.
  bool fetch(SQLHSTMT stmt, std::string_view sql, SQLSMALLINT columns, Row &row);
  SQLHSTMT prepare(std::string_view sql, const std::vector<Param> &params, std::vector<SQLLEN> &indicators);
  [[noreturn]] void fail(const std::string &what, SQLSMALLINT type, SQLHANDLE handle);

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC conn_ = SQL_NULL_HDBC;
  schema::Engine engine_ = schema::Engine::SQLite;
};

// The diagnostic records on a handle as "SQLSTATE: message" lines, and the
// first SQLSTATE alone.
std::pair<std::string, std::string> diagnostics(SQLSMALLINT type, SQLHANDLE handle);

} // namespace ledger
