#include "bench_common.hpp"

#include "schema/schema.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace bench {

Engine parseEngine(std::string_view name) {
  if (name == "sqlite")
    return Engine::SQLite;
  if (name == "pg" || name == "postgresql")
    return Engine::PostgreSQL;
  fail("unknown engine \"" + std::string(name) + "\" (sqlite or pg)");
}

std::string engineName(Engine engine) { return engine == Engine::SQLite ? "sqlite" : "pg"; }

Arguments::Arguments(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, 2) != "--")
      fail("unexpected argument \"" + std::string(arg) + "\"");
    const bool hasValue = i + 1 < argc && std::string_view(argv[i + 1]).substr(0, 2) != "--";
    values_.insert_or_assign(std::string(arg.substr(2)), std::string(hasValue ? argv[++i] : "1"));
  }
}

std::string Arguments::get(const std::string &name, const std::string &fallback) const {
  const auto found = values_.find(name);
  return found == values_.end() ? fallback : found->second;
}

void Arguments::allowOnly(std::initializer_list<std::string_view> known, std::string_view usage) const {
  for (const auto &[name, value] : values_) {
    bool ok = false;
    for (auto k : known)
      ok = ok || k == name;
    if (!ok)
      fail("unknown option --" + name + "\nusage: " + std::string(usage));
  }
}

void fail(const std::string &message) {
  std::cerr << "bench: " << message << std::endl;
  std::exit(2);
}

Connection::Connection(const std::string &connectionString, bool odbc2) {
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)))
    fail("cannot allocate an ODBC environment");
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(odbc2 ? SQL_OV_ODBC2 : SQL_OV_ODBC3), 0);
  check(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_HANDLE_ENV, env_, "allocating a connection");
  SQLCHAR out[1024];
  SQLSMALLINT outLength = 0;
  std::string text = connectionString;
  check(SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS, out, sizeof out, &outLength,
                         SQL_DRIVER_NOPROMPT),
        SQL_HANDLE_DBC, dbc_, "connecting with \"" + connectionString + "\"");
  // Set up as every host of ours sets up its connection.
  SQLCHAR name[128] = {};
  SQLSMALLINT nameLength = 0;
  SQLGetInfo(dbc_, SQL_DBMS_NAME, name, sizeof name, &nameLength);
  const auto setup = schema::sessionSetup(schema::engineFromDbmsName(reinterpret_cast<char *>(name)));
  for (const auto &statement : setup.statements)
    exec(statement);
  if (!setup.check.empty() && scalar(setup.check) != setup.expected)
    fail("the database does not keep the session settings: " + setup.check);
}

Connection::~Connection() {
  if (dbc_ != SQL_NULL_HDBC) {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }
  if (env_ != SQL_NULL_HENV)
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

std::string Connection::diagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
  std::string all;
  SQLCHAR state[6];
  SQLINTEGER native = 0;
  SQLCHAR message[1024];
  SQLSMALLINT length = 0;
  for (SQLSMALLINT record = 1;
       SQL_SUCCEEDED(SQLGetDiagRec(handleType, handle, record, state, &native, message, sizeof message, &length));
       ++record)
    all += std::string(reinterpret_cast<char *>(state)) + " " + reinterpret_cast<char *>(message) + "; ";
  return all;
}

void Connection::check(SQLRETURN result, SQLSMALLINT handleType, SQLHANDLE handle, std::string_view what) const {
  if (result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO)
    return;
  fail("failed (" + std::to_string(result) + ") " + std::string(what) + ": " + diagnostics(handleType, handle));
}

void Connection::exec(const std::string &sql) {
  SQLHSTMT stmt;
  check(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_HANDLE_DBC, dbc_, "allocating a statement");
  std::string text = sql;
  const SQLRETURN result = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS);
  // A searched statement that touched no row answers SQL_NO_DATA under ODBC 3.
  if (result != SQL_NO_DATA)
    check(result, SQL_HANDLE_STMT, stmt, sql);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

std::vector<std::vector<std::string>> Connection::query(const std::string &sql) {
  std::vector<std::vector<std::string>> rows;
  SQLHSTMT stmt;
  check(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_HANDLE_DBC, dbc_, "allocating a statement");
  std::string text = sql;
  check(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS), SQL_HANDLE_STMT, stmt, sql);
  SQLSMALLINT columns = 0;
  SQLNumResultCols(stmt, &columns);
  for (;;) {
    const SQLRETURN fetched = SQLFetch(stmt);
    if (fetched == SQL_NO_DATA)
      break;
    check(fetched, SQL_HANDLE_STMT, stmt, "fetching from: " + sql);
    std::vector<std::string> row;
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      char buffer[512];
      SQLLEN indicator = 0;
      check(SQLGetData(stmt, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator), SQL_HANDLE_STMT, stmt,
            "reading a column of: " + sql);
      row.emplace_back(indicator == SQL_NULL_DATA ? "" : buffer);
    }
    rows.push_back(std::move(row));
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return rows;
}

std::string Connection::scalar(const std::string &sql) {
  const auto rows = query(sql);
  return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

void Connection::setAutocommit(bool on) {
  check(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0),
        SQL_HANDLE_DBC, dbc_, "switching autocommit");
}

void Connection::commit() { check(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_HANDLE_DBC, dbc_, "committing"); }

namespace {

std::string cents(Engine engine) {
  return engine == Engine::SQLite ? "CAST(ROUND(VALOR * 100) AS INTEGER)" : "CAST(ROUND(VALOR * 100) AS BIGINT)";
}

// FNV-1a over the text of the per-account totals.
std::string digestOf(const std::vector<std::vector<std::string>> &rows) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (const auto &row : rows)
    for (const auto &value : row) {
      for (unsigned char c : value + "|") {
        hash ^= c;
        hash *= 1099511628211ULL;
      }
    }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

} // namespace

LedgerSummary summarizeLedger(Connection &db, Engine engine) {
  LedgerSummary summary;
  const auto totals = db.query("SELECT COUNT(*), COALESCE(SUM(CASE WHEN DEB_CRED = 'D' THEN " + cents(engine) +
                               " ELSE 0 END), 0), COALESCE(SUM(CASE WHEN DEB_CRED = 'C' THEN " + cents(engine) +
                               " ELSE 0 END), 0) FROM CTBALCON");
  summary.rows = std::stol(totals.at(0).at(0));
  summary.debitCents = std::stoll(totals.at(0).at(1));
  summary.creditCents = std::stoll(totals.at(0).at(2));
  summary.lines = std::stol(
      db.scalar("SELECT COUNT(*) FROM (SELECT DISTINCT TIPO_NOTA, NUM_NOTA, LINHA_NOTA FROM CTBALCON) posted_lines"));
  summary.postedInvoices = std::stol(db.scalar("SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_FLAG_CTB = 'S'"));
  summary.period = db.scalar("SELECT MAX(APERI_DATA) FROM CTBAPERI");
  summary.digest = digestOf(db.query("SELECT CONTA_CONTABIL, DEB_CRED, COUNT(*), SUM(" + cents(engine) +
                                     ") FROM CTBALCON GROUP BY CONTA_CONTABIL, DEB_CRED "
                                     "ORDER BY CONTA_CONTABIL, DEB_CRED"));
  return summary;
}

long peakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void printResult(std::string_view program, Engine engine, double seconds, const LedgerSummary &ledger, long peakKb,
                 std::string_view extra) {
  std::printf("RESULT program=%.*s engine=%s seconds=%.3f lines=%ld entries=%ld lines_per_s=%.0f "
              "entries_per_s=%.0f peak_rss_kb=%ld debit_cents=%lld credit_cents=%lld posted_invoices=%ld "
              "period=%s digest=%s%s%.*s\n",
              static_cast<int>(program.size()), program.data(), engineName(engine).c_str(), seconds, ledger.lines,
              ledger.rows, seconds > 0 ? ledger.lines / seconds : 0.0, seconds > 0 ? ledger.rows / seconds : 0.0,
              peakKb, ledger.debitCents, ledger.creditCents, ledger.postedInvoices,
              ledger.period.empty() ? "-" : ledger.period.c_str(), ledger.digest.c_str(), extra.empty() ? "" : " ",
              static_cast<int>(extra.size()), extra.data());
  std::fflush(stdout);
}

} // namespace bench
