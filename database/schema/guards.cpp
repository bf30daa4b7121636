// What the database itself refuses, whoever connects: a ledger entry of a
// closed period changed, the closed date moved back without the reopen's
// trail record, a trail record or link changed or removed, a trail record
// with a time or database user of the client's choosing.
#include "schema/schema.hpp"

namespace schema {

namespace {

// A ledger entry `r` belongs to a closed period: its unit is closed on or
// after the entry's own emission date or its invoice's.
std::string inClosedPeriod(const std::string &r) {
  return "EXISTS (SELECT 1 FROM CTBAFECH f WHERE f.AFECH_EMPRESA = " + r + ".CODIGOEMP AND f.AFECH_UNIDADE = " + r +
         ".UNIDADE AND ((" + r + ".DATA_EMISSAO > '0' AND " + r +
         ".DATA_EMISSAO <= f.AFECH_DATA) OR EXISTS (SELECT 1 FROM VNDANFCD h WHERE h.ANFCD_EMPRESA = " + r +
         ".CODIGOEMP AND h.ANFCD_UNIDADE = " + r + ".UNIDADE AND h.ANFCD_TIPO_NOTA = " + r +
         ".TIPO_NOTA AND h.ANFCD_NUM_NOTA = " + r + ".NUM_NOTA AND h.ANFCD_DATA_EMISSAO <= f.AFECH_DATA)))";
}

const char *const kClosedEntry = "ledger entries emitted on or before the unit's closed date (CTBAFECH) are not "
                                 "changed; reopen the period first";
const char *const kClosedDateBack = "the closed date (CTBAFECH) moves back only with the trail record of a reopen "
                                    "(GRLATRIL) in the same transaction";
const char *const kTrailKept = "audit trail records and their links (GRLATRIL, GRLAELOS) are never changed or removed";
const char *const kTrailClock = "a trail record (GRLATRIL) takes its time and database user from the database";

// A message as a string literal of SQL.
std::string literal(const char *message) {
  std::string out = "'";
  for (const char *c = message; *c != '\0'; ++c)
    out += *c == '\'' ? std::string("''") : std::string(1, *c);
  return out + "'";
}

std::vector<std::string> sqliteGuards() {
  std::vector<std::string> out;
  auto trigger = [&](const std::string &name, const std::string &body) {
    out.push_back("DROP TRIGGER IF EXISTS " + name);
    out.push_back("CREATE TRIGGER " + name + " " + body);
  };
  auto raise = [](const char *message) { return " BEGIN SELECT RAISE(ABORT, " + literal(message) + "); END"; };
  trigger("ledger_closed_entry_insert",
          "BEFORE INSERT ON CTBALCON WHEN " + inClosedPeriod("NEW") + raise(kClosedEntry));
  trigger("ledger_closed_entry_update", "BEFORE UPDATE ON CTBALCON WHEN " + inClosedPeriod("OLD") + " OR " +
                                            inClosedPeriod("NEW") + raise(kClosedEntry));
  trigger("ledger_closed_entry_delete",
          "BEFORE DELETE ON CTBALCON WHEN " + inClosedPeriod("OLD") + raise(kClosedEntry));
  // The reopen's record is the last row this connection inserted: the trail
  // record, or its link, whose row id is the record's number.
  const std::string reopened =
      "EXISTS (SELECT 1 FROM GRLATRIL t WHERE t.ATRIL_SEQ = last_insert_rowid() AND RTRIM(t.ATRIL_COMANDO) = "
      "'reopen' AND t.ATRIL_EMPRESA = OLD.AFECH_EMPRESA AND t.ATRIL_UNIDADE = OLD.AFECH_UNIDADE)";
  trigger("ledger_closed_date_update",
          "BEFORE UPDATE ON CTBAFECH WHEN (NEW.AFECH_DATA < OLD.AFECH_DATA OR NEW.AFECH_EMPRESA <> OLD.AFECH_EMPRESA "
          "OR NEW.AFECH_UNIDADE <> OLD.AFECH_UNIDADE) AND NOT " +
              reopened + raise(kClosedDateBack));
  trigger("ledger_closed_date_delete", "BEFORE DELETE ON CTBAFECH WHEN NOT " + reopened + raise(kClosedDateBack));
  // SQLite has no session user, and 'now' is one moment for a whole statement:
  // the record must carry exactly that.
  trigger("ledger_trail_insert",
          "BEFORE INSERT ON GRLATRIL WHEN NEW.ATRIL_MOMENTO IS NOT strftime('%Y-%m-%dT%H:%M:%SZ', 'now') OR "
          "NEW.ATRIL_USUARIO_BD IS NOT NULL" +
              raise(kTrailClock));
  for (const std::string table : kTrailTables) {
    trigger("ledger_kept_" + table + "_update", "BEFORE UPDATE ON " + table + raise(kTrailKept));
    trigger("ledger_kept_" + table + "_delete", "BEFORE DELETE ON " + table + raise(kTrailKept));
  }
  return out;
}

// Every function runs with the tables' own schema first and the session's
// temporary tables last, so that no session can stand a table of its own in
// for one the guard reads.
std::vector<std::string> postgresqlGuards(const std::string &tablesSchema) {
  std::vector<std::string> out;
  std::string quoted;
  for (char c : tablesSchema)
    quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  const std::string path = " SET search_path = \"" + quoted + "\", pg_temp";
  auto function = [&](const std::string &name, const std::string &body) {
    out.push_back("CREATE OR REPLACE FUNCTION " + name + "() RETURNS trigger LANGUAGE plpgsql" + path +
                  " AS $guard$ BEGIN " + body + " END $guard$");
  };
  auto trigger = [&](const std::string &name, const std::string &table, const std::string &definition) {
    out.push_back("DROP TRIGGER IF EXISTS " + name + " ON " + table);
    out.push_back("CREATE TRIGGER " + name + " " + definition);
  };
  auto raise = [](const char *message) { return "RAISE EXCEPTION " + literal(message) + ";"; };
  const std::string utcNow = "to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')";

  // The entries a statement added or removed, checked once per statement.
  function("ledger_closed_entries_added", "IF EXISTS (SELECT 1 FROM added a WHERE " + inClosedPeriod("a") + ") THEN " +
                                              raise(kClosedEntry) + " END IF; RETURN NULL;");
  function("ledger_closed_entries_removed", "IF EXISTS (SELECT 1 FROM removed r WHERE " + inClosedPeriod("r") +
                                                ") THEN " + raise(kClosedEntry) + " END IF; RETURN NULL;");
  function("ledger_closed_entries_changed",
           "IF EXISTS (SELECT 1 FROM added a WHERE " + inClosedPeriod("a") + ") OR EXISTS (SELECT 1 FROM removed r " +
               "WHERE " + inClosedPeriod("r") + ") THEN " + raise(kClosedEntry) + " END IF; RETURN NULL;");
  trigger("ledger_closed_entries_insert", "CTBALCON",
          "AFTER INSERT ON CTBALCON REFERENCING NEW TABLE AS added FOR EACH STATEMENT EXECUTE FUNCTION "
          "ledger_closed_entries_added()");
  trigger("ledger_closed_entries_delete", "CTBALCON",
          "AFTER DELETE ON CTBALCON REFERENCING OLD TABLE AS removed FOR EACH STATEMENT EXECUTE FUNCTION "
          "ledger_closed_entries_removed()");
  trigger("ledger_closed_entries_update", "CTBALCON",
          "AFTER UPDATE ON CTBALCON REFERENCING OLD TABLE AS removed NEW TABLE AS added FOR EACH STATEMENT EXECUTE "
          "FUNCTION ledger_closed_entries_changed()");

  // A reopen's record written in this transaction: stamped with its start
  // and inserted by a transaction (or one of its savepoints) still in
  // progress, which only this session can see.
  function("ledger_closed_date_moved",
           "IF TG_OP = 'UPDATE' AND NEW.AFECH_DATA >= OLD.AFECH_DATA AND NEW.AFECH_EMPRESA = OLD.AFECH_EMPRESA AND "
           "NEW.AFECH_UNIDADE = OLD.AFECH_UNIDADE THEN RETURN NEW; END IF; "
           "IF NOT EXISTS (SELECT 1 FROM GRLATRIL t WHERE t.ATRIL_EMPRESA = OLD.AFECH_EMPRESA AND t.ATRIL_UNIDADE = "
           "OLD.AFECH_UNIDADE AND rtrim(t.ATRIL_COMANDO) = 'reopen' AND t.ATRIL_MOMENTO = " +
               utcNow +
               " AND txid_status(((txid_current() >> 32) << 32) + t.xmin::text::bigint) = 'in progress') THEN " +
               raise(kClosedDateBack) + " END IF; IF TG_OP = 'DELETE' THEN RETURN OLD; END IF; RETURN NEW;");
  trigger("ledger_closed_date_moved", "CTBAFECH",
          "BEFORE UPDATE OR DELETE ON CTBAFECH FOR EACH ROW EXECUTE FUNCTION ledger_closed_date_moved()");

  function("ledger_trail_stamp",
           "NEW.ATRIL_MOMENTO := " + utcNow + "; NEW.ATRIL_USUARIO_BD := session_user; RETURN NEW;");
  trigger("ledger_trail_stamp", "GRLATRIL",
          "BEFORE INSERT ON GRLATRIL FOR EACH ROW EXECUTE FUNCTION ledger_trail_stamp()");
  out.push_back("ALTER TABLE GRLATRIL ALTER COLUMN ATRIL_MOMENTO SET DEFAULT " + utcNow);
  out.push_back("ALTER TABLE GRLATRIL ALTER COLUMN ATRIL_USUARIO_BD SET DEFAULT session_user");

  function("ledger_trail_kept", raise(kTrailKept));
  for (const std::string table : kTrailTables) {
    trigger("ledger_kept_rows", table,
            "BEFORE UPDATE OR DELETE ON " + table + " FOR EACH ROW EXECUTE FUNCTION ledger_trail_kept()");
    trigger("ledger_kept_table", table,
            "BEFORE TRUNCATE ON " + table + " FOR EACH STATEMENT EXECUTE FUNCTION ledger_trail_kept()");
  }
  return out;
}

// Row triggers that SIGNAL what they refuse. MariaDB has no trigger on
// TRUNCATE: that takes the DROP privilege, which the program's users need not
// have.
std::vector<std::string> mariadbGuards() {
  std::vector<std::string> out;
  auto trigger = [&](const std::string &name, const std::string &body) {
    out.push_back("DROP TRIGGER IF EXISTS " + name);
    out.push_back("CREATE TRIGGER " + name + " " + body);
  };
  auto refuse = [](const char *message) {
    return std::string(" SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = ") + literal(message);
  };
  auto refuseWhen = [&](const std::string &condition, const char *message) {
    return " FOR EACH ROW IF " + condition + " THEN" + refuse(message) + "; END IF";
  };
  trigger("ledger_closed_entry_insert", "BEFORE INSERT ON CTBALCON" + refuseWhen(inClosedPeriod("NEW"), kClosedEntry));
  trigger("ledger_closed_entry_update",
          "BEFORE UPDATE ON CTBALCON" +
              refuseWhen(inClosedPeriod("OLD") + " OR " + inClosedPeriod("NEW"), kClosedEntry));
  trigger("ledger_closed_entry_delete", "BEFORE DELETE ON CTBALCON" + refuseWhen(inClosedPeriod("OLD"), kClosedEntry));
  // The reopen's record is the last row this session numbered, and it was
  // made within the last minute: the number alone a session could set
  // itself (LAST_INSERT_ID(n)).
  const std::string reopened =
      "EXISTS (SELECT 1 FROM GRLATRIL t WHERE t.ATRIL_SEQ = LAST_INSERT_ID() AND t.ATRIL_COMANDO = 'reopen' AND "
      "t.ATRIL_EMPRESA = OLD.AFECH_EMPRESA AND t.ATRIL_UNIDADE = OLD.AFECH_UNIDADE AND t.ATRIL_MOMENTO >= "
      "DATE_FORMAT(UTC_TIMESTAMP() - INTERVAL 1 MINUTE, '%Y-%m-%dT%H:%i:%sZ'))";
  trigger("ledger_closed_date_update",
          "BEFORE UPDATE ON CTBAFECH" + refuseWhen("(NEW.AFECH_DATA < OLD.AFECH_DATA OR NEW.AFECH_EMPRESA <> "
                                                   "OLD.AFECH_EMPRESA OR NEW.AFECH_UNIDADE <> OLD.AFECH_UNIDADE) AND "
                                                   "NOT " +
                                                       reopened,
                                                   kClosedDateBack));
  trigger("ledger_closed_date_delete", "BEFORE DELETE ON CTBAFECH" + refuseWhen("NOT " + reopened, kClosedDateBack));
  // USER() is the session's login ("name@host"), whoever defined the trigger.
  trigger("ledger_trail_stamp", "BEFORE INSERT ON GRLATRIL FOR EACH ROW SET NEW.ATRIL_MOMENTO = "
                                "DATE_FORMAT(UTC_TIMESTAMP(), '%Y-%m-%dT%H:%i:%sZ'), NEW.ATRIL_USUARIO_BD = "
                                "SUBSTRING_INDEX(USER(), '@', 1)");
  for (const std::string table : kTrailTables) {
    trigger("ledger_kept_" + table + "_update", "BEFORE UPDATE ON " + table + " FOR EACH ROW" + refuse(kTrailKept));
    trigger("ledger_kept_" + table + "_delete", "BEFORE DELETE ON " + table + " FOR EACH ROW" + refuse(kTrailKept));
  }
  return out;
}

} // namespace

std::vector<std::string> guards(Engine engine, const std::string &tablesSchema) {
  switch (engine) {
  case Engine::SQLite:
    return sqliteGuards();
  case Engine::PostgreSQL:
    return postgresqlGuards(tablesSchema);
  case Engine::MariaDB:
    return mariadbGuards();
  case Engine::SQLServer:
    break;
  }
  return {};
}

} // namespace schema
