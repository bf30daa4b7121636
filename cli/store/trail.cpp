#include "store/trail.hpp"
#include "codepage.hpp"
#include "store/books.hpp"
#include "store/digest.hpp"
#include "store/locks.hpp"
#include "store/rows.hpp"
#include "values.hpp"

#include <algorithm>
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

// Every string of a JSON value converted by `convert`, in place (a post's
// record holds a digest for each of its invoices: no copy of it is made).
void convertInPlace(Json &j, const std::function<std::string(std::string_view)> &convert) {
  if (j.is_string())
    j = convert(j.get_ref<const std::string &>());
  else if (j.is_structured())
    for (auto &member : j)
      convertInPlace(member, convert);
}
Json convertStrings(Json j, const std::function<std::string(std::string_view)> &convert) {
  convertInPlace(j, convert);
  return j;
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

std::string storedChanges(Json changes) {
  // ASCII JSON: the stored text travels as \u escapes of its characters.
  convertInPlace(changes, codepage::toUtf8);
  return changes.dump(-1, ' ', true, Json::error_handler_t::replace);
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

namespace {

// The record's hash over its fields as they are, each read in place.
std::string hashOf(const std::string &previous, const std::string &number,
                   const std::array<std::string_view, 8> &fields) {
  Digest d;
  d.add(previous + "\n" + number + "\n");
  for (const std::string_view field : fields) {
    d.add(trimmedView(field));
    d.add("\n");
  }
  return d.hex();
}

} // namespace

std::string recordHash(const std::string &previous, const std::string &number, const RecordFields &fields) {
  std::array<std::string_view, 8> views;
  std::copy(fields.begin(), fields.end(), views.begin());
  return hashOf(previous, number, views);
}

void describePostedWork(App &app, books::FollowedRun &run, const std::map<std::string, long long> &posted,
                        Json &changes) {
  changes["invoices"] = run.invoices(app.db(), posted);
  if (posted.empty() && changes.value("status", "") != "00000")
    changes["refused"] = true;
}

namespace {

std::string isoDate(const std::string &yyyymmdd) {
  return yyyymmdd.size() == 8 ? yyyymmdd.substr(0, 4) + "-" + yyyymmdd.substr(4, 2) + "-" + yyyymmdd.substr(6, 2)
                              : yyyymmdd;
}

std::string columnDate(const Json &iso) {
  std::string out;
  for (char c : iso.is_string() ? iso.get<std::string>() : std::string())
    if (c != '-')
      out += c;
  return out;
}

} // namespace

void recordRunStart(App &app, std::string_view company, std::string_view unit, const std::string &after,
                    const std::string &upTo) {
  append(app, company, unit, {{"run", "started"}, {"periodAfter", isoDate(after)}, {"periodEnd", isoDate(upTo)}});
}

void recoverInterruptedRun(App &app, std::string_view company, std::string_view unit) {
  Connection &db = app.db();
  const std::vector<Param> ofUnit = {text(company, 2), text(unit, 8), text("post", 30)};
  const auto last =
      db.query("SELECT ATRIL_SEQ, ATRIL_ARGUMENTOS, ATRIL_ALTERACOES FROM GRLATRIL WHERE ATRIL_SEQ = (SELECT "
               "MAX(ATRIL_SEQ) FROM GRLATRIL WHERE ATRIL_EMPRESA = ? AND ATRIL_UNIDADE = ? AND ATRIL_COMANDO = ?)",
               ofUnit);
  if (last.empty())
    return;
  const Json started = changesFrom(last[0][2].value_or(""));
  if (!started.is_object() || started.value("run", "") != "started")
    return;
  const std::string after = columnDate(started["periodAfter"]), upTo = columnDate(started["periodEnd"]);

  books::Coverage coverage;
  {
    Rows records(db, "SELECT ATRIL_SEQ, ATRIL_COMANDO, ATRIL_ALTERACOES FROM GRLATRIL",
                 "ATRIL_EMPRESA = ? AND ATRIL_UNIDADE = ? AND (ATRIL_COMANDO = ? OR ATRIL_COMANDO = ?)",
                 {text(company, 2), text(unit, 8), text("post", 30), text("unpost", 30)}, "ATRIL_SEQ");
    for (Row row; records.next(row);)
      coverage.add(row[0].value_or(""), trimmed(unit), trimmed(row[1].value_or("")), changesFrom(row[2].value_or("")));
  }
  std::set<std::string> uncovered;
  for (const auto &row : db.query("SELECT ANFCD_NUM_NOTA FROM VNDANFCD WHERE ANFCD_EMPRESA = ? AND ANFCD_UNIDADE = ? "
                                  "AND ANFCD_TIPO_NOTA = 'S' AND ANFCD_FLAG_CTB = 'S' AND ANFCD_DATA_EMISSAO > ? AND "
                                  "ANFCD_DATA_EMISSAO <= ?",
                                  {text(company, 2), text(unit, 8), text(after, 8), text(upTo, 8)})) {
    const std::string number = trimmed(row[0].value_or(""));
    if (!coverage.posted.count({trimmed(unit), number}))
      uncovered.insert(number);
  }
  append(app, company, unit, "post", last[0][1].value_or(""),
         {{"recovered", true},
          {"startedRecord", std::stoll(last[0][0].value_or("0"))},
          {"recoveredBy", app.options().command},
          {"periodAfter", started["periodAfter"]},
          {"periodEnd", started["periodEnd"]},
          {"invoicesPosted", static_cast<long long>(uncovered.size())},
          {"invoices", books::postedInvoices(db, company, unit, uncovered)}});
}

void append(App &app, std::string_view company, std::string_view unit, Json changes) {
  append(app, company, unit, app.options().command, app.options().arguments, std::move(changes));
}

void append(App &app, std::string_view company, std::string_view unit, const std::string &command,
            const std::string &arguments, Json changes) {
  const auto [clock, user] = clockAndUser(app.db().engine());
  const std::string os = codepage::toStoredLossy(osUser()).substr(0, 32);
  // The stored text is held once, as the value bound to the statement; the
  // changes as a tree go before it is written.
  std::vector<Param> values = {text(os, 32), text(company, 2), text(unit, 8), text(command, 30), longText(arguments)};
  values.push_back(longText(storedChanges(std::move(changes))));
  const std::string &stored = values.back().value;
  auto work = [&](Connection &db) {
    lockTrail(db, company);
    db.exec("INSERT INTO GRLATRIL (ATRIL_MOMENTO, ATRIL_USUARIO_BD, ATRIL_USUARIO_SO, ATRIL_EMPRESA, "
            "ATRIL_UNIDADE, ATRIL_COMANDO, ATRIL_ARGUMENTOS, ATRIL_ALTERACOES) VALUES (" +
                clock + ", " + user + ", ?, ?, ?, ?, ?, ?)",
            values);
    // Nobody else appends to the company's trail until this transaction
    // ends: its last record is this one.
    const std::string number =
        db.scalar("SELECT MAX(ATRIL_SEQ) FROM GRLATRIL WHERE ATRIL_EMPRESA = ?", {text(company, 2)});
    const auto stamped = db.query("SELECT ATRIL_MOMENTO, ATRIL_USUARIO_BD FROM GRLATRIL WHERE ATRIL_SEQ = ?",
                                  {integer(std::stoll(number))});
    // The company's last link as committed: a transaction of MariaDB reads
    // from its snapshot, which may be older than the lock it waited for,
    // unless the read locks.
    std::string previous =
        db.engine() == schema::Engine::MariaDB
            ? db.scalar("SELECT ELOS_HASH FROM GRLAELOS WHERE ELOS_EMPRESA = ? ORDER BY ELOS_SEQ DESC LIMIT 1 "
                        "FOR UPDATE",
                        {text(company, 2)})
            : db.scalar("SELECT ELOS_HASH FROM GRLAELOS WHERE ELOS_EMPRESA = ? AND ELOS_SEQ = (SELECT MAX(ELOS_SEQ) "
                        "FROM GRLAELOS WHERE ELOS_EMPRESA = ?)",
                        {text(company, 2), text(company, 2)});
    if (previous.empty())
      previous = kChainStart;
    const std::string moment = stamped.at(0)[0].value_or(""), databaseUser = stamped.at(0)[1].value_or("");
    const std::array<std::string_view, 8> fields = {moment, databaseUser, os,        company,
                                                    unit,   command,      arguments, stored};
    db.exec("INSERT INTO GRLAELOS (ELOS_SEQ, ELOS_EMPRESA, ELOS_ANTERIOR, ELOS_HASH) VALUES (?, ?, ?, ?)",
            {integer(std::stoll(number)), text(company, 2), text(previous, 64),
             text(hashOf(previous, number, fields), 64)});
  };
  // Inside the command's own transaction, the record goes with its work.
  // Otherwise (a posting run's, after it) the record and its link make a
  // transaction of their own, on a connection of their own: after a failed
  // commit the run's connection may no longer open one.
  if (!app.db().autocommit()) {
    work(app.db());
    return;
  }
  Connection &own = app.trailConnection();
  try {
    own.inTransaction([&] { work(own); });
  } catch (...) {
    app.dropTrailConnection();
    throw;
  }
}

SchemaRecord recordCreated(App &app, bool complete) {
  return [&app, complete](const SchemaUpdate &created, const DatabaseError *failure) {
    if (failure != nullptr)
      append(app, "", "",
             {{"tablesCreated", created.tables},
              {"indexesCreated", created.indexes},
              {"failed", true},
              {"error", failure->driverMessage()}});
    else if (complete && !created.tables.empty())
      append(app, "", "", {{"tablesCreated", created.tables}});
  };
}

} // namespace ledger::trail
