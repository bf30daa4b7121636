// A host's own database access: one ODBC connection opened the way the host
// application opens it and set up as every host of ours sets up its
// connection, with the statements a host runs itself (checks of its input,
// reports of what a module changed, test and benchmark data). Every failure
// is a DatabaseError with the driver's diagnostics; statement handles are
// freed however a call ends. Values travel as bound parameters.
#pragma once

#include "frame/fields.hpp"
#include "schema/schema.hpp"

#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace database {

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

// ODBC 3 behaviour answers SQL_NO_DATA to an UPDATE or DELETE that touched no
// row; ODBC 2 behaviour (the host application's) answers SQL_SUCCESS, so the
// modules do not report it.
enum class OdbcBehaviour { Odbc3, Odbc2 };

// One statement handle, freed when it goes.
class Statement {
public:
  // Allocates a statement on the connection handle.
  explicit Statement(SQLHDBC connection);
  ~Statement();
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  SQLHSTMT handle() const { return handle_; }
  // Throws a DatabaseError saying what failed, with the statement's
  // diagnostics.
  [[noreturn]] void fail(const std::string &what) const;
  // Every row of the statement's result, every column as text (nullopt for
  // NULL); `sql` names the statement in an error.
  std::vector<Row> rows(std::string_view sql);
  // Each row of the result in turn, passed to `take`: one row held at a time.
  void each(std::string_view sql, const std::function<void(const Row &)> &take);

private:
  SQLHSTMT handle_ = SQL_NULL_HSTMT;
};

class Connection {
public:
  // Opens the environment with the behaviour, connects with the connection
  // string and sets the session up as schema::sessionSetup says (on
  // PostgreSQL: client encoding WIN1252, standard_conforming_strings on); a
  // connection that cannot be set up is closed again and refused.
  explicit Connection(const std::string &connectionString, OdbcBehaviour behaviour = OdbcBehaviour::Odbc2);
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
  // rows it changed (0 for a statement that changes none). A statement
  // without parameters runs directly, one with them is prepared first.
  long long exec(std::string_view sql, const std::vector<Param> &params = {});
  // All rows of a query, every column as text (nullopt for NULL).
  std::vector<Row> query(std::string_view sql, const std::vector<Param> &params = {});
  // The rows of a query passed to `take` as they are read, one held at a time.
  void each(std::string_view sql, const std::vector<Param> &params, const std::function<void(const Row &)> &take);
  // The first column of the first row, or "" when there is none or it is NULL.
  std::string scalar(std::string_view sql, const std::vector<Param> &params = {});
  long long count(std::string_view sql, const std::vector<Param> &params = {});
  // Whether the statement runs at all (for probing a table that may be missing).
  bool succeeds(std::string_view sql);
  // Sets a connection attribute, one of the driver's own among them; false
  // when the driver refuses it.
  bool setAttribute(SQLINTEGER attribute, SQLULEN value);

  // Transactions of the host's own work.
  void setAutocommit(bool on);
  // The autocommit mode as the driver reports it.
  bool autocommit() const;
  void commit();
  // False when the database refused the rollback.
  bool rollback();
  // Runs `work` as one transaction: committed when it returns, rolled back
  // when it throws (the exception goes on); autocommit is back on either way.
  void inTransaction(const std::function<void()> &work);
  // Runs `then` when the transaction of inTransaction in progress ends,
  // committed or rolled back (to release what the work holds until then;
  // `then` throws nothing).
  void whenTransactionEnds(std::function<void()> then) { ended_.push_back(std::move(then)); }

private:
  // The statement run, its parameters bound to `indicators`.
  std::unique_ptr<Statement> execute(std::string_view sql, const std::vector<Param> &params,
                                     std::vector<SQLLEN> &indicators, bool noDataAccepted);
  [[noreturn]] void fail(const std::string &what, SQLSMALLINT type, SQLHANDLE handle);
  void close();

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC conn_ = SQL_NULL_HDBC;
  schema::Engine engine_ = schema::Engine::SQLite;
  std::vector<std::function<void()>> ended_;
};

// A statement as error messages quote it: its first 120 characters at most.
std::string quoted(std::string_view sql);

// The diagnostic records on a handle as "SQLSTATE: message" lines, and the
// first SQLSTATE alone.
std::pair<std::string, std::string> diagnostics(SQLSMALLINT type, SQLHANDLE handle);

} // namespace database
