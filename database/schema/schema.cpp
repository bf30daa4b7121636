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
  case Engine::SQLServer:
    return "BIGINT IDENTITY PRIMARY KEY";
  }
  return "INTEGER PRIMARY KEY";
}

bool blank(const std::string &text) {
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c)))
      return false;
  return true;
}

// The first word of a CREATE statement's table: "CREATE TABLE X (" or
// "CREATE INDEX I ON X (".
std::string tableOf(const std::string &statement) {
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
    if (const auto semicolon = current.rfind(';'); semicolon != std::string::npos) {
      current.erase(semicolon);
      if (!blank(current))
        result.push_back(current);
      current.clear();
    }
  }
  const std::string token = "{{AUTO_ID}}";
  for (auto &statement : result)
    for (auto at = statement.find(token); at != std::string::npos; at = statement.find(token))
      statement.replace(at, token.size(), autoIdType(engine));
  return result;
}

Engine engineFromDbmsName(std::string_view dbmsName) {
  std::string lower;
  for (char c : dbmsName)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower.find("postgres") != std::string::npos)
    return Engine::PostgreSQL;
  if (lower.find("microsoft") != std::string::npos || lower.find("sql server") != std::string::npos)
    return Engine::SQLServer;
  return Engine::SQLite;
}

SessionSetup sessionSetup(Engine engine) {
  if (engine != Engine::PostgreSQL)
    return {};
  return {{"SET client_encoding TO 'WIN1252'", "SET standard_conforming_strings TO on"},
          "SELECT current_setting('client_encoding') || ' ' || current_setting('standard_conforming_strings')",
          "WIN1252 on"};
}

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
  for (const auto &statement : statements(engine))
    if (std::find(missing.begin(), missing.end(), tableOf(statement)) != missing.end())
      run(statement);
}

} // namespace schema
