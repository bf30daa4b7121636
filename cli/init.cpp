// ledger init: creates the ledger tables that the database lacks, on any
// engine, and nothing else (no data).
#include "command_line.hpp"
#include "commands.hpp"
#include "trail.hpp"

namespace ledger {

Result runInit(App &app) {
  app.open(/*createTables=*/true);
  const auto &created = app.createdTables();
  Result r;
  if (created.empty()) {
    r.line("Every ledger table is already there; nothing was created.");
  } else {
    std::string list;
    for (const auto &t : created)
      list += (list.empty() ? "" : ", ") + t;
    r.line("Created " + std::to_string(created.size()) + " ledger tables: " + list + ".");
    trail::append(app, "", "", {{"tablesCreated", created}});
  }
  r.field("tablesCreated", "", Value{Json(created), ""});
  return r;
}

void addInitCommand(CLI::App &cli, Handler &chosen) {
  cli.add_subcommand("init", "create the ledger tables that the database lacks (and nothing else)")
      ->callback([&chosen] { chosen = runInit; });
}

} // namespace ledger
