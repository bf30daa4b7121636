// The database definition of every table, for each engine we run on.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace schema {

// The database engines the program runs on. Every difference of dialect
// between them is a function of this value, here, so a statement written for
// one engine is never sent to another.
enum class Engine { SQLite, PostgreSQL, MariaDB, SQLServer };

// The engine behind a DBMS name as SQLGetInfo(SQL_DBMS_NAME) reports it
// ("SQLite", "PostgreSQL", "MariaDB" or "MySQL", "Microsoft SQL Server");
// nullopt for any other, which the program does not run on.
std::optional<Engine> engineFromDbmsName(std::string_view dbmsName);

// The engine's name for messages ("MariaDB").
std::string engineName(Engine engine);

// The DBMS name field the host passes to the modules on the engine
// ("SQLSERVER" makes every module statement use a static cursor).
std::string moduleDbmsName(Engine engine);

// An SQL expression of the engine: the value of `expression` as a 64-bit
// integer.
std::string asInteger(Engine engine, std::string_view expression);
// An amount column or expression in whole cents, as a 64-bit integer.
std::string cents(Engine engine, std::string_view amount);

// The planner's statistics of a table after a command wrote many of its
// rows. MariaDB and PostgreSQL plan by the statistics they last stored, which
// they renew later: a ledger that a posting run has just filled would be
// planned as the near-empty table it was, reading every entry of the company
// once per invoice line (MariaDB) or per invoice read back (PostgreSQL).
//
// The query of one value, the table's rows as the planner last counted them
// (negative or none when it never did), or "" where the engine's own
// statistics serve.
std::string plannedRows(Engine engine, std::string_view table);
// Whether `written` rows make those statistics stale: a tenth or more of the
// rows the planner counted, the share at which the servers' own background
// refresh comes too, later. A few rows written to a large table leave its
// statistics as good as they were, and their refresh would cost as much as
// that of the whole table.
bool statisticsStale(long long written, double planned);
// The statement that brings them up to date for `columns` of the table (the
// columns the reads that follow select and join by): PostgreSQL samples the
// table and builds the statistics of each column named, MariaDB those of the
// table's indexes. "" where the engine's own statistics serve.
std::string refreshStatistics(Engine engine, std::string_view table, const std::vector<std::string_view> &columns);

// Whether a CREATE statement is undone by a rollback on the engine (MariaDB
// commits each one at once).
bool transactionalDdl(Engine engine);

// The CREATE statements of all tables and indexes, in order, for the engine.
std::vector<std::string> statements(Engine engine);

// The same tables and indexes for a database that has none of them, in as few
// statements as the engine allows: on MariaDB, each table with its indexes in
// one statement (an index added to a table afterwards rebuilds it).
std::vector<std::string> statementsForEmptyDatabase(Engine engine);

// The tables of those statements that a database lacks, in their order;
// `exists` tells whether the database has a table.
std::vector<std::string> missingTables(Engine engine, const std::function<bool(const std::string &table)> &exists);
// Creates the missing tables (of missingTables) with their indexes, each
// statement run by `run`; the tables the database has stay as they are.
void createMissing(Engine engine, const std::vector<std::string> &missing,
                   const std::function<void(const std::string &statement)> &run);

// The audit trail's tables: its records and their links.
inline constexpr const char *kTrailTables[] = {"GRLATRIL", "GRLAELOS"};

// The statements that make the database guard the books itself, run after
// the tables exist and again on every init (each replaces what it defines):
// ledger entries of a closed period, the closed date and the audit trail.
// `tablesSchema` is the PostgreSQL schema that holds the tables. None on an
// engine we cannot try them on (SQL Server).
std::vector<std::string> guards(Engine engine, const std::string &tablesSchema);

// How every connection a host of ours opens is set up before any other work.
// Text is one byte per character in Windows-1252, whatever the database's own
// encoding, so a field's width in bytes is its width in characters; and a
// backslash in a string literal is an ordinary character, so doubling the
// single quotes is all a value needs. On PostgreSQL that is client encoding
// WIN1252 and standard_conforming_strings on; the embedded SQLite driver
// passes the bytes through unchanged and has no setting for either. MariaDB's
// driver refuses to change the character set after connecting: the
// connection string must ask for latin1 (the server's name for Windows-1252),
// and the check refuses a connection that did not; a backslash there is
// written in a form that no setting reads as an escape (the modules' hex
// strings, the program's bound values).
struct SessionSetup {
  std::vector<std::string> statements; // run in order, right after connecting
  std::string check;                   // a query whose one value is `expected` once they took effect
  std::string expected;
  std::string remedy; // what the user does when the check fails
};
SessionSetup sessionSetup(Engine engine);

} // namespace schema
