// ledger init: creates the ledger tables and indexes that the database lacks,
// on any engine, and nothing else (no data).
#include "commands/command_line.hpp"
#include "commands/commands.hpp"
#include "store/trail.hpp"

namespace ledger {

Result initDatabase(App &app) {
  // The record of the tables created goes with them.
  app.open(/*createTables=*/true, Access::Read, trail::recordCreated(app, /*complete=*/true));
  const auto &created = app.createdTables();
  const auto &indexes = app.createdIndexes();
  Result r;
  auto listed = [](const std::vector<std::string> &names) {
    std::string list;
    for (const auto &n : names)
      list += (list.empty() ? "" : ", ") + n;
    return list;
  };
  if (created.empty() && indexes.empty()) {
    r.line("Every ledger table is already there; nothing was created.");
  } else if (created.empty()) {
    r.line("Every ledger table is already there; created " + std::to_string(indexes.size()) +
           " missing indexes: " + listed(indexes) + ".");
  } else {
    std::string list;
    for (const auto &t : created)
      list += (list.empty() ? "" : ", ") + t;
    r.line("Created " + std::to_string(created.size()) + " ledger tables: " + list + ".");
  }
  r.field("tablesCreated", "", Value{Json(created), ""});
  r.field("indexesCreated", "", Value{Json(indexes), ""});
  return r;
}

void addInitCommand(CLI::App &cli, Handler &chosen) {
  cli.add_subcommand("init", "create the ledger tables and indexes that the database lacks (and nothing else)")
      ->callback([&chosen] { chosen = initDatabase; });
}

} // namespace ledger
