/*
 * Implements the helpers that the benchmark programs share. It turns engine names and "--name
 * value" command lines into settings, and any failure stops the process with a message on stderr
 * and exit status 2. It also builds the posting's selection conditions for the generated period.
 * summarizeLedger reduces CTBALCON to counts, cent totals and a digest, so that two runs can be
 * compared. printResult combines that summary with the elapsed seconds and peak RSS into one
 * RESULT line on stdout.
 */
#include "bench_common.hpp"

#include "frame/odbc_result.hpp"
#include "posting/contract.hpp"
#include "schema/schema.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace bench {

// Accepts "postgresql" and "mysql" as aliases. No name yields Engine::SQLServer, and any other
// text stops the program through fail().
Engine parseEngine(std::string_view name) {
  if (name == "sqlite")
    return Engine::SQLite;
  if (name == "pg" || name == "postgresql")
    return Engine::PostgreSQL;
  if (name == "mariadb" || name == "mysql")
    return Engine::MariaDB;
  fail("unknown engine \"" + std::string(name) + "\" (sqlite, pg or mariadb)");
}

std::string engineName(Engine engine) {
  switch (engine) {
  case Engine::SQLite:
    return "sqlite";
  case Engine::PostgreSQL:
    return "pg";
  case Engine::MariaDB:
    return "mariadb";
  // SQLServer, and any value outside the listed enumerators, falls through to the final return.
  case Engine::SQLServer:
    break;
  }
  return "sqlserver";
}

Arguments::Arguments(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, 2) != "--")
      fail("unexpected argument \"" + std::string(arg) + "\"");
    // A following argument that does not start with "--" is taken as this option's value and
    // skipped. Otherwise the option gets "1". For example, "--engine pg --verbose" gives engine=pg
    // and verbose=1. A repeated option keeps its last value.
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

// The failure message carries the numeric return code and the second member of the driver's
// diagnostics.
void check(SQLRETURN result, SQLSMALLINT handleType, SQLHANDLE handle, std::string_view what) {
  if (frame::succeeded(result))
    return;
  fail("failed (" + std::to_string(result) + ") " + std::string(what) + ": " +
       database::diagnostics(handleType, handle).second);
}

std::string selectedLineConditions() {
  return posting::selection::notYetPosted() + " AND " + posting::selection::selectedLines();
}

std::string periodConditions() {
  auto quoted = [](std::string_view v) { return "'" + std::string(v) + "'"; };
  // In the order the posting's own selection has them.
  return posting::selection::ofUnit(quoted(period::kCompany), quoted(period::kUnit)) + " AND " +
         posting::selection::emittedUpTo(quoted(period::kEndYyyymmdd)) + " AND " +
         std::string(posting::selection::kEmittedAfter) + quoted(period::kStartYyyymmdd);
}

// Only database::DatabaseError is caught; other exceptions pass through. fail() never returns, so
// the catch needs no return of its own.
int runReportingFailures(const std::function<int()> &work) {
  try {
    return work();
  } catch (const database::DatabaseError &e) {
    fail(std::string(e.what()) + ": " + e.driverMessage());
  }
}

namespace {

std::string cents(Engine engine) {
  // On SQLite, VALOR times 100 is rounded and cast to an integer here. The other engines take
  // their cent expression from schema::cents.
  return engine == Engine::SQLite ? "CAST(ROUND(VALOR * 100) AS INTEGER)" : schema::cents(engine, "VALOR");
}

// FNV-1a over the text of the per-account totals.
std::string digestOf(const std::vector<database::Row> &rows) {
  // Uses the 64-bit FNV offset basis and prime. Each value is followed by "|", so the rows
  // ("ab","c") and ("a","bc") hash differently. A NULL hashes the same as an empty text.
  std::uint64_t hash = 1469598103934665603ULL;
  for (const auto &row : rows)
    for (const auto &value : row) {
      for (unsigned char c : value.value_or("") + "|") {
        hash ^= c;
        hash *= 1099511628211ULL;
      }
    }
  char text[17];
  // Writes the hash as 16 zero-padded lowercase hex digits plus the terminator, which fills the
  // 17-byte buffer.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

} // namespace

LedgerSummary summarizeLedger(Connection &db, Engine engine) {
  LedgerSummary summary;
  // A single scan gives the row count and the debit and credit sums by DEB_CRED. COALESCE turns
  // the sums of an empty ledger into 0 rather than NULL, which std::stoll could not parse.
  const auto totals = db.query("SELECT COUNT(*), COALESCE(SUM(CASE WHEN DEB_CRED = 'D' THEN " + cents(engine) +
                               " ELSE 0 END), 0), COALESCE(SUM(CASE WHEN DEB_CRED = 'C' THEN " + cents(engine) +
                               " ELSE 0 END), 0) FROM CTBALCON");
  summary.rows = std::stol(totals.at(0).at(0).value_or(""));
  summary.debitCents = std::stoll(totals.at(0).at(1).value_or(""));
  summary.creditCents = std::stoll(totals.at(0).at(2).value_or(""));
  // Counts distinct invoice lines, meaning (TIPO_NOTA, NUM_NOTA, LINHA_NOTA) triples, that
  // received at least one entry.
  summary.lines = std::stol(
      db.scalar("SELECT COUNT(*) FROM (SELECT DISTINCT TIPO_NOTA, NUM_NOTA, LINHA_NOTA FROM CTBALCON) posted_lines"));
  summary.postedInvoices =
      std::stol(db.scalar("SELECT COUNT(*) FROM VNDANFCD WHERE " + std::string(posting::selection::kPosted)));
  summary.period = db.scalar("SELECT MAX(APERI_DATA) FROM CTBAPERI");
  // The ORDER BY fixes the row order, so the same ledger gives the same digest on every engine.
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
  // The rates fall back to 0 when seconds is not positive, so nothing divides by zero. The
  // string_views are printed with %.*s because they need not be null-terminated. The extra text is
  // preceded by a space only when it is non-empty.
  std::printf("RESULT program=%.*s engine=%s seconds=%.3f lines=%ld entries=%ld lines_per_s=%.0f "
              "entries_per_s=%.0f peak_rss_kb=%ld debit_cents=%lld credit_cents=%lld posted_invoices=%ld "
              "period=%s digest=%s%s%.*s\n",
              static_cast<int>(program.size()), program.data(), bench::engineName(engine).c_str(), seconds,
              ledger.lines, ledger.rows, seconds > 0 ? ledger.lines / seconds : 0.0,
              seconds > 0 ? ledger.rows / seconds : 0.0, peakKb, ledger.debitCents, ledger.creditCents,
              ledger.postedInvoices, ledger.period.empty() ? "-" : ledger.period.c_str(), ledger.digest.c_str(),
              extra.empty() ? "" : " ", static_cast<int>(extra.size()), extra.data());
  std::fflush(stdout);
}

} // namespace bench
