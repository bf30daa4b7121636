#include "store/trail.hpp"
#include "codepage.hpp"
#include "values.hpp"

#include <functional>

namespace ledger::trail {

namespace {

// Global options and whether each takes a value: they say how and where the
// command ran, not what it did.
bool isGlobalOption(std::string_view word, bool &takesValue) {
  for (const std::string_view option : {"--db", "--connect", "--connect-file", "--module-root"}) {
    if (word == option) {
      takesValue = true;
      return true;
    }
    if (word.starts_with(std::string(option) + "=")) {
      takesValue = false;
      return true;
    }
  }
  takesValue = false;
  return word == "--json" || word == "--csv" || word == "-q" || word == "--quiet";
}

// A word as a shell would read it back.
std::string quoted(const std::string &word) {
  if (!word.empty() && word.find_first_of(" \t\n'\"\\$`;&|<>()*?[]#~") == std::string::npos)
    return word;
  std::string out = "'";
  for (char c : word)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The database's clock in UTC and its user, as SQL expressions of the engine.
std::pair<std::string, std::string> clockAndUser(schema::Engine engine) {
  switch (engine) {
  case schema::Engine::PostgreSQL:
    return {"to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')", "session_user"};
  case schema::Engine::MariaDB:
    // USER() is the login as "name@client host": the name alone, as on the
    // other engines.
    return {"DATE_FORMAT(UTC_TIMESTAMP(), '%Y-%m-%dT%H:%i:%sZ')", "SUBSTRING_INDEX(USER(), '@', 1)"};
  case schema::Engine::SQLServer:
    return {"CONVERT(CHAR(19), SYSUTCDATETIME(), 126) + 'Z'", "SUSER_SNAME()"};
  case schema::Engine::SQLite:
    break;
  }
  return {"strftime('%Y-%m-%dT%H:%M:%SZ', 'now')", "NULL"};
}

Param longText(std::string value) {
  Param p;
  p.columnSize = std::max<std::size_t>(value.size(), 1);
  p.value = std::move(value);
  p.sqlType = SQL_VARCHAR;
  return p;
}

// Every string of a JSON value converted by `convert`.
Json convertStrings(const Json &j, const std::function<std::string(std::string_view)> &convert) {
  if (j.is_string())
    return convert(j.get_ref<const std::string &>());
  Json out = j;
  if (j.is_structured())
    for (auto it = out.begin(); it != out.end(); ++it)
      *it = convertStrings(*it, convert);
  return out;
}

} // namespace

std::string argumentsOf(int argc, char **argv, const std::string &command) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    bool takesValue = false;
    if (isGlobalOption(word, takesValue))
      i += takesValue ? 1 : 0;
    else
      words.emplace_back(word);
  }
  // The command's own words lead; the record names the command apart.
  std::size_t first = 0;
  for (std::size_t at = 0; at <= command.size() && first < words.size();) {
    const std::size_t end = std::min(command.find(' ', at), command.size());
    if (words[first] != command.substr(at, end - at))
      break;
    ++first;
    at = end + 1;
  }
  std::string arguments;
  for (std::size_t i = first; i < words.size(); ++i)
    arguments += (arguments.empty() ? "" : " ") + quoted(codepage::toStoredLossy(words[i]));
  return arguments;
}

std::string storedChanges(const Json &changes) {
  // ASCII JSON: the stored text travels as \u escapes of its characters.
  return convertStrings(changes, codepage::toUtf8).dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string changesText(const Json &changes) {
  return codepage::toStoredLossy(
      convertStrings(changes, codepage::toUtf8).dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json changesFrom(std::string_view stored) {
  const Json parsed = Json::parse(stored, nullptr, false);
  if (parsed.is_discarded())
    return Json(std::string(stored));
  return convertStrings(parsed, codepage::toStoredLossy);
}

void append(App &app, std::string_view company, std::string_view unit, const Json &changes) {
  Connection &db = app.db();
  const auto [clock, user] = clockAndUser(db.engine());
  db.exec("INSERT INTO GRLATRIL (ATRIL_MOMENTO, ATRIL_USUARIO_BD, ATRIL_USUARIO_SO, ATRIL_EMPRESA, ATRIL_UNIDADE, "
          "ATRIL_COMANDO, ATRIL_ARGUMENTOS, ATRIL_ALTERACOES) VALUES (" +
              clock + ", " + user + ", ?, ?, ?, ?, ?, ?)",
          {text(codepage::toStoredLossy(osUser()).substr(0, 32), 32), text(company, 2), text(unit, 8),
           text(app.options().command, 30), longText(app.options().arguments), longText(storedChanges(changes))});
}

} // namespace ledger::trail
