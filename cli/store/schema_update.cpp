#include "store/schema_update.hpp"

#include "checks.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace ledger {

namespace {

std::vector<std::string> words(const std::string &text, std::size_t count) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; out.size() < count && in >> w;)
    out.push_back(w.substr(0, w.find('(')));
  return out;
}

bool isTable(const std::vector<std::string> &w) { return w.size() >= 3 && w[0] == "CREATE" && w[1] == "TABLE"; }
bool isIndex(const std::vector<std::string> &w) {
  return w.size() >= 5 && w[0] == "CREATE" && (w[1] == "INDEX" || (w[1] == "UNIQUE" && w[2] == "INDEX"));
}

// "CREATE [UNIQUE] INDEX name ON table (...)": the name and the table.
std::pair<std::string, std::string> indexOf(const std::vector<std::string> &w) {
  const std::size_t at = w[1] == "UNIQUE" ? 3 : 2;
  return {w[at], w.size() > at + 2 ? w[at + 2] : ""};
}

bool indexExists(Connection &db, const std::string &name, const std::string &table) {
  std::string lower = name;
  for (char &c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  switch (db.engine()) {
  case schema::Engine::SQLite:
    return db.count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND LOWER(name) = ?",
                    {text(lower, lower.size())}) > 0;
  case schema::Engine::PostgreSQL:
    return db.count("SELECT COUNT(*) FROM pg_indexes WHERE schemaname = current_schema() AND indexname = ?",
                    {text(lower, lower.size())}) > 0;
  case schema::Engine::MariaDB:
    return db.count("SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
                    "table_name = ? AND LOWER(index_name) = ?",
                    {text(table, table.size()), text(lower, lower.size())}) > 0;
  case schema::Engine::SQLServer:
    return db.count("SELECT COUNT(*) FROM sys.indexes WHERE object_id = OBJECT_ID(?) AND LOWER(name) = ?",
                    {text(table, table.size()), text(lower, lower.size())}) > 0;
  }
  return false;
}

} // namespace

std::vector<std::string> columnsOf(const std::string &createTable) {
  std::vector<std::string> columns;
  const auto open = createTable.find('('), close = createTable.rfind(')');
  if (open == std::string::npos || close == std::string::npos)
    return columns;
  // The column definitions, split at the commas outside parentheses.
  int depth = 0;
  std::string part;
  auto take = [&] {
    const auto w = words(part, 1);
    if (!w.empty() && w[0] != "PRIMARY" && w[0] != "UNIQUE" && w[0] != "CONSTRAINT" && w[0] != "FOREIGN" &&
        w[0] != "CHECK")
      columns.push_back(w[0]);
    part.clear();
  };
  for (std::size_t i = open + 1; i < close; ++i) {
    const char c = createTable[i];
    if (c == '(')
      ++depth;
    else if (c == ')')
      --depth;
    if (c == ',' && depth == 0)
      take();
    else
      part += c;
  }
  take();
  return columns;
}

SchemaUpdate updateSchema(Connection &db, const std::vector<std::string> &missingTables, const SchemaRecord &record) {
  const auto statements = schema::statements(db.engine());
  auto missing = [&](const std::string &table) {
    return std::find(missingTables.begin(), missingTables.end(), table) != missingTables.end();
  };

  // First what is there: a table without a column of the schema stops
  // everything, and an index of a present table may already be there.
  struct Step {
    std::string statement, table, index; // the table it creates or indexes, the index it creates
  };
  std::string lacking;
  std::vector<Step> steps;
  for (const auto &statement : statements) {
    const auto w = words(statement, 6);
    if (isTable(w)) {
      if (missing(w[2])) {
        steps.push_back({statement, w[2], ""});
        continue;
      }
      const auto columns = columnsOf(statement);
      std::string all;
      for (const auto &c : columns)
        all += (all.empty() ? "" : ", ") + c;
      if (db.succeeds("SELECT " + all + " FROM " + w[2] + " WHERE 1 = 0"))
        continue;
      std::string absent;
      for (const auto &c : columns)
        if (!db.succeeds("SELECT " + c + " FROM " + w[2] + " WHERE 1 = 0"))
          absent += (absent.empty() ? "" : ", ") + c;
      lacking += (lacking.empty() ? "" : "; ") + w[2] + " lacks " + absent;
    } else if (isIndex(w)) {
      const auto [name, table] = indexOf(w);
      if (missing(table) || !indexExists(db, name, table))
        steps.push_back({statement, table, name});
    }
  }
  if (!lacking.empty())
    throw Failure{kExitDatabase, "the database has ledger tables without columns the ledger needs (" + lacking +
                                     "); init adds tables and indexes, never columns: add them, or move the data "
                                     "to a database made by init. Nothing was changed"};
  // The trail's tables first: where each CREATE commits at once, whatever is
  // created after them can be recorded, even when a later statement is
  // refused.
  std::stable_partition(steps.begin(), steps.end(), [](const Step &step) {
    return std::find(std::begin(schema::kTrailTables), std::end(schema::kTrailTables), step.table) !=
           std::end(schema::kTrailTables);
  });

  // The trail's texts of a MariaDB database made when they were TEXT, which
  // holds 64 KB, made long.
  if (db.engine() == schema::Engine::MariaDB && !missing("GRLATRIL") &&
      db.count("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = "
               "'GRLATRIL' AND LOWER(data_type) = 'text'") > 0)
    steps.push_back(
        {"ALTER TABLE GRLATRIL MODIFY ATRIL_ARGUMENTOS LONGTEXT, MODIFY ATRIL_ALTERACOES LONGTEXT", "GRLATRIL", ""});

  // The database's own guards go with the tables, and are renewed on every
  // run, so that an older database gets them and each has its current form.
  const std::string tablesSchema =
      db.engine() == schema::Engine::PostgreSQL ? db.scalar("SELECT current_schema()") : std::string();
  for (auto &statement : schema::guards(db.engine(), tablesSchema))
    steps.push_back({std::move(statement), "", ""});

  // What the first `ran` steps created, in the schema's order.
  auto created = [&](std::size_t ran) {
    SchemaUpdate done;
    for (const auto &statement : statements) {
      const auto w = words(statement, 6);
      const std::string table = isTable(w) ? w[2] : "", index = isIndex(w) ? indexOf(w).first : "";
      if (std::any_of(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(ran),
                      [&](const Step &step) { return step.statement == statement; }))
        (table.empty() ? done.indexes : done.tables).push_back(table.empty() ? index : table);
    }
    return done;
  };

  // One transaction: a failure part-way leaves the database as it was, and
  // the next init starts again from there.
  std::size_t ran = 0;
  try {
    db.inTransaction([&] {
      for (const auto &step : steps) {
        db.exec(step.statement);
        ++ran;
      }
      if (record)
        record(created(ran), nullptr);
    });
  } catch (const DatabaseError &e) {
    std::string stays = "nothing was created";
    // Where the engine commits each CREATE at once, what was created before
    // the failure stays: it is named, here and in the trail.
    if (!schema::transactionalDdl(db.engine()) && ran > 0) {
      const SchemaUpdate kept = created(ran);
      std::string names;
      for (const auto &name : kept.tables)
        names += (names.empty() ? "the tables " : ", ") + name;
      if (!kept.indexes.empty())
        names += (names.empty() ? "" : " and ") + std::to_string(kept.indexes.size()) + " indexes";
      const bool inGuards = ran < steps.size() && steps[ran].table.empty();
      stays = "this engine commits each CREATE at once, so what was created before it stays (" +
              (names.empty() ? std::string("no table or index") : names) +
              (inGuards ? "; the database's guards are incomplete" : "") + ")";
      if (record) {
        try {
          record(kept, &e);
          stays += " and the trail records it";
        } catch (const DatabaseError &) {
          stays += ", and the trail could not record it";
        }
      }
      stays += ": run init again once the cause is fixed, it creates what is still missing";
    }
    throw Failure{kExitDatabase,
                  "cannot create the ledger tables, indexes and guards: the database refused it; " + stays,
                  e.sqlState(), e.driverMessage()};
  }
  return created(ran);
}

} // namespace ledger
