// The database definition of every table, for each engine we run on.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace schema {

enum class Engine { SQLite, PostgreSQL, SQLServer };

// The CREATE statements of all tables and indexes, in order, for the engine.
std::vector<std::string> statements(Engine engine);

// The tables of those statements that a database lacks, in their order;
// `exists` tells whether the database has a table.
std::vector<std::string> missingTables(Engine engine, const std::function<bool(const std::string &table)> &exists);
// Creates the missing tables (of missingTables) with their indexes, each
// statement run by `run`; the tables the database has stay as they are.
void createMissing(Engine engine, const std::vector<std::string> &missing,
                   const std::function<void(const std::string &statement)> &run);

// The statements that make the database guard the books itself, run after
// the tables exist and again on every init (each replaces what it defines):
// ledger entries of a closed period, the closed date and the audit trail.
// `tablesSchema` is the PostgreSQL schema that holds the tables. None on an
// engine we cannot try them on (SQL Server).
std::vector<std::string> guards(Engine engine, const std::string &tablesSchema);

// The engine behind a DBMS name as SQLGetInfo(SQL_DBMS_NAME) reports it.
Engine engineFromDbmsName(std::string_view dbmsName);

// How every connection a host of ours opens is set up before any other work.
// Text is one byte per character in Windows-1252, whatever the database's own
// encoding, so a field's width in bytes is its width in characters; and a
// backslash in a string literal is an ordinary character, so doubling the
// single quotes is all a value needs. On PostgreSQL that is client encoding
// WIN1252 and standard_conforming_strings on; the embedded SQLite driver
// passes the bytes through unchanged and has no setting for either.
struct SessionSetup {
  std::vector<std::string> statements; // run in order, right after connecting
  std::string check;                   // a query whose one value is `expected` once they took effect
  std::string expected;
};
SessionSetup sessionSetup(Engine engine);

} // namespace schema
