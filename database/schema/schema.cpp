/*
 * Turns the embedded table script into the statements one engine runs, and supplies the per-engine
 * SQL fragments other code needs. statements splits the script at semicolons, drops line comments,
 * swaps the id and text type placeholders for the engine's types and appends MariaDB's table
 * options. statementsForEmptyDatabase, missingTables and createMissing all start from that list:
 * the first folds MariaDB indexes into their tables; the other two find CREATE TABLE statements
 * whose table does not exist and run the statements tableOf attributes to those tables, in script
 * order.
 */
#include "schema/schema.hpp"

#include <algorithm>
#include <cctype>

namespace schema {

extern const char *const kTablesSql; // schema/tables.sql, embedded at build time

namespace {

std::string_view autoIdType(Engine engine) {
  switch (engine) {
  case Engine::SQLite:
    return "INTEGER PRIMARY KEY";
  case Engine::PostgreSQL:
    return "BIGSERIAL PRIMARY KEY";
  case Engine::MariaDB:
    return "BIGINT AUTO_INCREMENT PRIMARY KEY";
  case Engine::SQLServer:
    return "BIGINT IDENTITY PRIMARY KEY";
  }
  // Reached only for a value outside the enumerators.
  return "INTEGER PRIMARY KEY";
}

// A TEXT column's type: text of any length. MariaDB's TEXT holds 64 KB; a
// post's trail record, naming every invoice it posted, takes more from a few
// hundred on.
std::string_view textType(Engine engine) { return engine == Engine::MariaDB ? "LONGTEXT" : "TEXT"; }

// What follows the column list of every CREATE TABLE. On MariaDB: a
// transactional table whose text is stored as the bytes the connection sends
// (latin1, the server's Windows-1252, on both sides: no conversion) and
// compared byte for byte with trailing blanks ignored, as CHAR values compare
// on the other engines, whether the server pads CHAR values on reading or not.
std::string_view tableOptions(Engine engine) {
  return engine == Engine::MariaDB ? " ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_bin" : "";
}

// True for an empty string too, so a semicolon with only comments or whitespace before it yields
// no statement.
bool blank(const std::string &text) {
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c)))
      return false;
  return true;
}

// The first word of a CREATE statement's table: "CREATE TABLE X (" or
// "CREATE INDEX I ON X (".
std::string tableOf(const std::string &statement) {
  // Skips whitespace, then reads up to whitespace or '(' and leaves `end` there for the next word,
  // so "CREATE TABLE X(" still yields "X".
  auto word = [&](std::size_t from, std::size_t &end) {
    while (from < statement.size() && std::isspace(static_cast<unsigned char>(statement[from])))
      ++from;
    end = from;
    while (end < statement.size() && !std::isspace(static_cast<unsigned char>(statement[end])) && statement[end] != '(')
      ++end;
    return statement.substr(from, end - from);
  };
  std::size_t at = 0;
  std::vector<std::string> words;
  for (int i = 0; i < 6 && at < statement.size(); ++i)
    words.push_back(word(at, at));
  if (words.size() >= 3 && words[1] == "TABLE")
    return words[2];
  if (words.size() >= 5 && words[1] == "INDEX" && words[3] == "ON")
    return words[4];
  return {};
}

} // namespace

std::vector<std::string> statements(Engine engine) {
  std::vector<std::string> result;
  std::string current;
  std::string_view sql(kTablesSql);
  while (!sql.empty()) {
    const auto end = sql.find('\n');
    std::string_view line = sql.substr(0, end);
    sql = end == std::string_view::npos ? std::string_view() : sql.substr(end + 1);
    if (const auto comment = line.find("--"); comment != std::string_view::npos)
      line = line.substr(0, comment);
    current.append(line);
    current.push_back('\n');
    // A statement ends at the last semicolon gathered so far, and anything after it on that line
    // is dropped; text at the end of the script with no semicolon never becomes a statement.
    if (const auto semicolon = current.rfind(';'); semicolon != std::string::npos) {
      current.erase(semicolon);
      if (!blank(current))
        result.push_back(current);
      current.clear();
    }
  }
  const std::pair<std::string, std::string> types[] = {{"{{AUTO_ID}}", std::string(autoIdType(engine))},
                                                       {" TEXT,", " " + std::string(textType(engine)) + ","},
                                                       {" TEXT\n", " " + std::string(textType(engine)) + "\n"}};
  for (auto &statement : result) {
    // The search resumes after the inserted text, so a replacement containing its own pattern ("
    // TEXT," for " TEXT," on every engine but MariaDB) is not found again endlessly; the comma or
    // line feed in the pattern keeps a longer word such as "TEXTO" from matching.
    for (const auto &[from, to] : types)
      for (auto at = statement.find(from); at != std::string::npos; at = statement.find(from, at + to.size()))
        statement.replace(at, from.size(), to);
    // The options go after the last ')', the close of the column list, since the semicolon was
    // already cut.
    if (statement.find("CREATE TABLE") != std::string::npos)
      statement.insert(statement.rfind(')') + 1, tableOptions(engine));
  }
  return result;
}

std::optional<Engine> engineFromDbmsName(std::string_view dbmsName) {
  std::string lower;
  for (char c : dbmsName)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // Only trailing spaces are trimmed and case is ignored, so "MySQL " maps to MariaDB; an unknown
  // name gives nullopt.
  while (!lower.empty() && lower.back() == ' ')
    lower.pop_back();
  if (lower == "sqlite")
    return Engine::SQLite;
  if (lower == "postgresql")
    return Engine::PostgreSQL;
  if (lower == "mariadb" || lower == "mysql")
    return Engine::MariaDB;
  if (lower == "microsoft sql server")
    return Engine::SQLServer;
  return std::nullopt;
}

std::string engineName(Engine engine) {
  switch (engine) {
  case Engine::SQLite:
    return "SQLite";
  case Engine::PostgreSQL:
    return "PostgreSQL";
  case Engine::MariaDB:
    return "MariaDB";
  case Engine::SQLServer:
    return "SQL Server";
  }
  return "?";
}

std::string moduleDbmsName(Engine engine) {
  switch (engine) {
  case Engine::SQLite:
    return "SQLITE";
  case Engine::PostgreSQL:
    return "POSTGRESQL";
  case Engine::MariaDB:
    return "MARIADB";
  case Engine::SQLServer:
    return "SQLSERVER";
  }
  return "?";
}

bool transactionalDdl(Engine engine) { return engine != Engine::MariaDB; }

std::string asInteger(Engine engine, std::string_view expression) {
  return "CAST(" + std::string(expression) + (engine == Engine::MariaDB ? " AS SIGNED)" : " AS BIGINT)");
}

std::string cents(Engine engine, std::string_view amount) {
  // Example: an amount of 12.34 becomes ROUND(12.34 * 100) cast to a 64-bit integer, 1234.
  return asInteger(engine, "ROUND(" + std::string(amount) + " * 100)");
}

// A row-estimate query for MariaDB and PostgreSQL; the other engines get an empty statement.
std::string plannedRows(Engine engine, std::string_view table) {
  switch (engine) {
  case Engine::MariaDB:
    return "SELECT TABLE_ROWS FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '" +
           std::string(table) + "'";
  case Engine::PostgreSQL:
    return "SELECT reltuples FROM pg_class WHERE oid = to_regclass('" + std::string(table) + "')";
  default:
    return "";
  }
}

// Stale once the rows written reach a tenth of the planned count: with 5000 planned, 500 written
// is stale and 499 is not; nothing written is never stale.
bool statisticsStale(long long written, double planned) { return written > 0 && written * 10.0 >= planned; }

// MariaDB analyzes the whole table, ignoring `columns`; PostgreSQL limits ANALYZE to them when any
// are given; other engines get an empty statement.
std::string refreshStatistics(Engine engine, std::string_view table, const std::vector<std::string_view> &columns) {
  switch (engine) {
  case Engine::MariaDB:
    return "ANALYZE TABLE " + std::string(table);
  case Engine::PostgreSQL: {
    std::string named;
    for (const auto column : columns)
      named += (named.empty() ? "" : ", ") + std::string(column);
    return "ANALYZE " + std::string(table) + (named.empty() ? "" : " (" + named + ")");
  }
  default:
    return "";
  }
}

SessionSetup sessionSetup(Engine engine) {
  switch (engine) {
  case Engine::PostgreSQL:
    return {{"SET client_encoding TO 'WIN1252'", "SET standard_conforming_strings TO on"},
            "SELECT current_setting('client_encoding') || ' ' || current_setting('standard_conforming_strings')",
            "WIN1252 on",
            "the server keeps neither setting"};
  case Engine::MariaDB:
    // MariaDB runs no setting statement; its check expects the client, connection and result
    // character sets all to be latin1, the charset tableOptions stores.
    return {{},
            "SELECT CONCAT(@@character_set_client, ' ', @@character_set_connection, ' ', @@character_set_results)",
            "latin1 latin1 latin1",
            "add CHARSET=latin1 to the connection string"};
  case Engine::SQLite:
  case Engine::SQLServer:
    break;
  }
  return {};
}

// Only MariaDB's list changes: an index whose table's CREATE TABLE came earlier in the list is
// moved into that statement, so such a table is created together with its indexes.
std::vector<std::string> statementsForEmptyDatabase(Engine engine) {
  std::vector<std::string> all = statements(engine);
  if (engine != Engine::MariaDB)
    return all;
  std::vector<std::string> result;
  for (auto &statement : all) {
    const std::string table = tableOf(statement);
    const auto on = statement.find(" ON " + table + " ");
    const auto create = std::find_if(result.begin(), result.end(), [&](const std::string &r) {
      return r.find("CREATE TABLE") != std::string::npos && tableOf(r) == table;
    });
    if (statement.find("CREATE TABLE") != std::string::npos || on == std::string::npos || create == result.end()) {
      result.push_back(std::move(statement));
      continue;
    }
    // "CREATE [UNIQUE] INDEX name ON table (columns)" becomes
    // "[UNIQUE] INDEX name (columns)" at the end of the table's column list.
    const auto from = statement.find("CREATE ") + 7;
    // Example: "CREATE INDEX I ON X (A)" gives "INDEX I" plus " (A)", that is "INDEX I (A)"; 7
    // skips "CREATE " and 4 skips " ON ".
    std::string definition = statement.substr(from, on - from) + statement.substr(on + 4 + table.size());
    while (!definition.empty() && std::isspace(static_cast<unsigned char>(definition.back())))
      definition.pop_back();
    // Inserted before the table's last ')', inside its column list, as ",\n  INDEX I (A)".
    create->insert(create->rfind(')'), ",\n  " + definition);
  }
  return result;
}

// `exists` is asked once per CREATE TABLE with a table name, in script order; index statements are
// never counted.
std::vector<std::string> missingTables(Engine engine, const std::function<bool(const std::string &table)> &exists) {
  std::vector<std::string> missing;
  for (const auto &statement : statements(engine)) {
    const std::string table = tableOf(statement);
    const bool isTable = statement.find("CREATE TABLE") != std::string::npos;
    if (isTable && !table.empty() && !exists(table))
      missing.push_back(table);
  }
  return missing;
}

void createMissing(Engine engine, const std::vector<std::string> &missing,
                   const std::function<void(const std::string &statement)> &run) {
  // Uses statements, not statementsForEmptyDatabase, so on MariaDB indexes run as separate
  // statements, each after its table only where the script orders them so.
  for (const auto &statement : statements(engine))
    if (std::find(missing.begin(), missing.end(), tableOf(statement)) != missing.end())
      run(statement);
}

} // namespace schema
