// Books an auditor can trust: whatever plain SQL a user of the database
// tries, a closed period, the closed date and the audit trail are kept by the
// database itself, and the program's own commands go on working.
#include "ledger_program.hpp"

namespace {

using namespace ledgertest;

class Books : public LedgerProgram {
protected:
  // Everything the guards keep, to compare before and after a refusal.
  std::string kept() {
    return db().scalar("SELECT COUNT(*) FROM CTBALCON") + "|" +
           db().scalar("SELECT SUM(VALOR) FROM CTBALCON WHERE CONTA_CONTABIL = '11201001   '") + "|" +
           db().scalar("SELECT AFECH_DATA FROM CTBAFECH WHERE AFECH_UNIDADE = 'MATRIZ  '") + "|" +
           db().scalar("SELECT COUNT(*) FROM GRLATRIL") + "|" +
           db().scalar("SELECT MIN(ATRIL_MOMENTO) || MAX(ATRIL_COMANDO) FROM GRLATRIL");
  }
};

// February of the demo is posted and closed (invoice 990). Each statement is
// refused by the database and changes nothing, on an init'ed database and on
// one whose guards init has put back.
TEST_P(Books, DatabaseRefusesChangesToClosedPeriodsAndTheTrail) {
  ASSERT_NO_FATAL_FAILURE(demoPosted());
  const std::string closedEntry = "WHERE UNIDADE = 'MATRIZ  ' AND NUM_NOTA = '0000000990'";
  const std::vector<std::string> refused = {
      "UPDATE CTBALCON SET VALOR = VALOR + 1 " + closedEntry,
      "UPDATE CTBALCON SET CONTA_CONTABIL = '11201002   ' " + closedEntry,
      "DELETE FROM CTBALCON " + closedEntry,
      "INSERT INTO CTBALCON (CODIGOEMP, UNIDADE, CONTA_CONTABIL, DEB_CRED, VALOR, DATA_EMISSAO, TIPO_NOTA, NUM_NOTA, "
      "LINHA_NOTA) VALUES ('01', 'MATRIZ  ', '11201001   ', 'D', 5, '20240210', 'S', '0000000990', '01')",
      // An entry of no invoice, dated in the closed period.
      "INSERT INTO CTBALCON (CODIGOEMP, UNIDADE, CONTA_CONTABIL, DEB_CRED, VALOR, DATA_EMISSAO) VALUES ('01', "
      "'MATRIZ  ', '11201001   ', 'D', 5, '20240201')",
      "UPDATE CTBAFECH SET AFECH_DATA = '20200101'",
      "DELETE FROM CTBAFECH",
      "UPDATE GRLATRIL SET ATRIL_COMANDO = 'forged'",
      "DELETE FROM GRLATRIL",
      "UPDATE GRLAELOS SET ELOS_HASH = ELOS_ANTERIOR",
      "DELETE FROM GRLAELOS",
  };
  auto expectRefused = [&](const std::string &sql) {
    const std::string before = kept();
    EXPECT_THROW(db().exec(sql), ledger::DatabaseError) << sql;
    EXPECT_EQ(kept(), before) << sql;
  };
  for (const auto &sql : refused)
    expectRefused(sql);
  if (GetParam() == Engine::PostgreSQL) {
    expectRefused("TRUNCATE GRLATRIL");
  } else {
    // SQLite cannot set a value on insert: it refuses any time but its own,
    // and any database user.
    expectRefused("INSERT INTO GRLATRIL (ATRIL_MOMENTO, ATRIL_EMPRESA, ATRIL_UNIDADE, ATRIL_COMANDO) VALUES "
                  "('2020-01-01T00:00:00Z', '01', 'MATRIZ  ', 'forged')");
  }
  // The database stamps a record with its own time and user.
  if (GetParam() == Engine::PostgreSQL) {
    db().exec("INSERT INTO GRLATRIL (ATRIL_MOMENTO, ATRIL_USUARIO_BD, ATRIL_EMPRESA, ATRIL_UNIDADE, ATRIL_COMANDO) "
              "VALUES ('2020-01-01T00:00:00Z', 'someone', '01', 'MATRIZ  ', 'forged')");
    EXPECT_EQ(count("SELECT COUNT(*) FROM GRLATRIL WHERE ATRIL_COMANDO = 'forged' AND ATRIL_MOMENTO <> "
                    "'2020-01-01T00:00:00Z' AND "
                    "ATRIL_USUARIO_BD = session_user"),
              1);
  }
  // Moving the closed date forward, and March's open entries, stay free.
  EXPECT_EQ(db().exec("UPDATE CTBALCON SET HISTORICO = HISTORICO WHERE NUM_NOTA = '0000001001'") > 0, true);

  // An older database without its guards gets them back from init.
  if (GetParam() == Engine::SQLite)
    db().exec("DROP TRIGGER ledger_closed_entry_delete");
  else
    db().exec("DROP TRIGGER ledger_closed_entries_delete ON CTBALCON");
  const Result init = run({"init"});
  ASSERT_EQ(init.exit, 0) << init.out << init.err;
  expectRefused("DELETE FROM CTBALCON " + closedEntry);

  // A reopen through the program moves the date back; the entries are then
  // open to change.
  const Result reopened = run({"reopen", "-c", "01", "-u", "MATRIZ", "--to", "31012024", "--reason", "audit"});
  ASSERT_EQ(reopened.exit, 0) << reopened.out << reopened.err;
  const Result undone = run({"unpost", "-c", "01", "-u", "MATRIZ", "--invoice", "990"});
  EXPECT_EQ(undone.exit, 0) << undone.out << undone.err;
}

INSTANTIATE_TEST_SUITE_P(Engines, Books, testbed::kEngines, testbed::engineParamName);

} // namespace
