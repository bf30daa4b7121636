// ledger audit: the audit trail of a company (GRLATRIL), oldest first: when
// (the database's clock, UTC), who, the command, its arguments and what it
// changed. Records of commands of the whole database (init, demo, an item
// purged everywhere) belong to every company and unit. The records are
// printed as they are read, so a trail of any length takes the same memory.
#include "commands/command_line.hpp"
#include "commands/commands.hpp"
#include "store/ledger_filter.hpp"
#include "store/rows.hpp"
#include "store/trail.hpp"

#include <memory>

namespace ledger {

namespace {

std::string isoDay(const std::string &yyyymmdd) {
  return yyyymmdd.substr(0, 4) + "-" + yyyymmdd.substr(4, 2) + "-" + yyyymmdd.substr(6, 2);
}

// A company or unit of a record; blank: the whole database.
Value place(const std::optional<std::string> &stored) {
  const std::string code = trimmed(stored.value_or(""));
  return code.empty() ? Value{Json(nullptr), "(all)"} : value(code);
}

} // namespace

Result listAudit(App &app, const AuditOptions &o) {
  checkCode("company", o.company, 2);
  checkCode("unit", o.unit, 8, false);
  checkCode("--command", o.command, 30, false);
  if (o.command.find_first_of("%_") != std::string::npos)
    throw Failure{kExitBadInput, "--command '" + o.command +
                                     "' is not a command name (for example post, close, "
                                     "purge or \"item-account add\")"};
  const DateRange range = checkDateRange(o.from, o.to);
  Connection &db = o.unit.empty() ? app.openFor(o.company, std::nullopt) : app.openFor(o.company, o.unit);

  Conditions where;
  // The records come in the order they were made. On SQLite that is the
  // table's own order (the record number is the row id): the unary + keeps
  // the planner from reading the company's records through its index and
  // then sorting them all again for each batch of rows.
  const std::string plus = db.engine() == schema::Engine::SQLite ? "+" : "";
  where.add("(" + plus + "ATRIL_EMPRESA = ? OR " + plus + "ATRIL_EMPRESA = ?)", {text(o.company, 2), text("", 2)});
  if (!o.unit.empty())
    where.add("(" + plus + "ATRIL_UNIDADE = ? OR " + plus + "ATRIL_UNIDADE = ?)", {text(o.unit, 8), text("", 8)});
  // The days are the database clock's (UTC).
  if (!range.from.empty())
    where.add("ATRIL_MOMENTO >= ?", {text(isoDay(range.from), 20)});
  if (!range.to.empty())
    where.add("ATRIL_MOMENTO <= ?", {text(isoDay(range.to) + "T99", 20)});
  // A command by its name, or every command of a group ("purge").
  if (!o.command.empty())
    where.add("(ATRIL_COMANDO = ? OR ATRIL_COMANDO LIKE ?)",
              {text(o.command, 30), text(o.command + " %", o.command.size() + 2)});

  // The widths are those of the stored fields, or of the column's heading
  // where a value is seldom longer; a longer one is shown whole, since the
  // trail is read for what it holds.
  Table records{"records",
                "",
                {{"record", "record", 6, true},
                 {"when", "when (UTC)", 20},
                 {"databaseUser", "database user", 13, true},
                 {"osUser", "OS user", 8, true},
                 {"company", "company", 7},
                 {"unit", "unit", 8},
                 {"command", "command", 19, true},
                 {"arguments", "arguments", 60, true},
                 {"changes", "changes"}},
                {}};
  auto count = std::make_shared<long long>(0);
  records.source = tableSource(
      db,
      "SELECT ATRIL_SEQ, ATRIL_MOMENTO, ATRIL_USUARIO_BD, ATRIL_USUARIO_SO, ATRIL_EMPRESA, ATRIL_UNIDADE, "
      "ATRIL_COMANDO, ATRIL_ARGUMENTOS, ATRIL_ALTERACOES FROM GRLATRIL",
      where.sql, where.values, "ATRIL_SEQ",
      [count](const Row &row) {
        ++*count;
        const std::string databaseUser = trimmed(row[2].value_or(""));
        const Json changes = trail::changesFrom(row[8].value_or("{}"));
        return TableRow{value(std::stoll(row[0].value_or("0"))),
                        value(trimmed(row[1].value_or(""))),
                        databaseUser.empty() ? Value{Json(nullptr), "-"} : value(databaseUser),
                        value(trimmed(row[3].value_or(""))),
                        place(row[4]),
                        place(row[5]),
                        value(trimmed(row[6].value_or(""))),
                        value(row[7].value_or("")),
                        Value{changes, trail::changesText(changes)}};
      },
      !range.empty() || !o.command.empty());

  Result r;
  r.field("company", "", value(o.company)).field("unit", "", o.unit.empty() ? Value{Json(nullptr), ""} : value(o.unit));
  r.table(std::move(records));
  r.lineLater([count, company = o.company, unit = o.unit] {
    return *count != 0
               ? std::string()
               : "No audit trail records of company " + company + (unit.empty() ? "" : ", unit " + unit) + " match.";
  });
  r.fieldLater("count", "records", [count] { return value(*count); });
  return r;
}

void addAuditCommand(CLI::App &cli, Handler &chosen) {
  auto o = std::make_shared<AuditOptions>();
  auto *command = cli.add_subcommand("audit", "the audit trail of a company: every command that changed the "
                                              "database, oldest first");
  command->add_option("-c,--company", o->company, "company code (2 characters)")->required();
  command->add_option("-u,--unit", o->unit, "records of one unit (and of the whole database)");
  command->add_option("--from", o->from, "records made on or after this day (UTC), DDMMYYYY");
  command->add_option("--to", o->to, "records made up to and including this day (UTC), DDMMYYYY");
  command->add_option("--command", o->command,
                      "records of one command (post, close, \"item-account add\"...) or of a group (purge, "
                      "item-account)");
  command->callback([o, &chosen] { chosen = [o](App &app) { return listAudit(app, *o); }; });
}

} // namespace ledger
