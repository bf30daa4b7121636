// Books an auditor can trust: whatever plain SQL a user of the database
// tries, a closed period, the closed date and the audit trail are kept by the
// database itself, and the program's own commands go on working.
#include "ledger_program.hpp"
#include "store/books.hpp"
#include "store/digest.hpp"
#include "store/trail.hpp"
#include "values.hpp"

using ::testing::HasSubstr;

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
  // (MariaDB has no trigger on TRUNCATE, which takes the DROP privilege.)
  if (GetParam() == Engine::PostgreSQL)
    expectRefused("TRUNCATE GRLATRIL");
  if (GetParam() == Engine::SQLite) {
    // SQLite cannot set a value on insert: it refuses any time but its own,
    // and any database user.
    expectRefused("INSERT INTO GRLATRIL (ATRIL_MOMENTO, ATRIL_EMPRESA, ATRIL_UNIDADE, ATRIL_COMANDO) VALUES "
                  "('2020-01-01T00:00:00Z', '01', 'MATRIZ  ', 'forged')");
  } else {
    // The server stamps a record with its own time and user.
    db().exec("INSERT INTO GRLATRIL (ATRIL_MOMENTO, ATRIL_USUARIO_BD, ATRIL_EMPRESA, ATRIL_UNIDADE, ATRIL_COMANDO) "
              "VALUES ('2020-01-01T00:00:00Z', 'someone', '01', 'MATRIZ  ', 'forged')");
    const std::string user = GetParam() == Engine::PostgreSQL ? "session_user" : "SUBSTRING_INDEX(USER(), '@', 1)";
    EXPECT_EQ(count("SELECT COUNT(*) FROM GRLATRIL WHERE ATRIL_COMANDO = 'forged' AND ATRIL_MOMENTO <> "
                    "'2020-01-01T00:00:00Z' AND ATRIL_USUARIO_BD = " +
                    user),
              1);
  }
  // Moving the closed date forward, and March's open entries, stay free.
  EXPECT_EQ(db().exec("UPDATE CTBALCON SET HISTORICO = HISTORICO WHERE NUM_NOTA = '0000001001'") > 0, true);

  // An older database without its guards gets them back from init.
  if (GetParam() == Engine::PostgreSQL)
    db().exec("DROP TRIGGER ledger_closed_entries_delete ON CTBALCON");
  else
    db().exec("DROP TRIGGER ledger_closed_entry_delete");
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

// Tampering by plain SQL that the database lets through (March is open):
// verify names the invoice or record, and the program's own commands leave
// a ledger that verifies clean again.
TEST_P(Books, VerifyNamesEveryChangeMadeOutsideTheProgram) {
  ASSERT_NO_FATAL_FAILURE(demoPosted());
  auto verify = [&](int exit) { return runJson({"verify", "-c", "01"}, exit); };
  verify(0);
  const std::string firstOf1002 = "LANCAMENTO = (SELECT MIN(LANCAMENTO) FROM CTBALCON WHERE NUM_NOTA = '0000001002')";
  const std::string repost1002[] = {"post",   "-c",       "01",   "-u",       "MATRIZ",
                                    "--from", "08032024", "--to", "31032024", "--allow-partial"};
  struct Case {
    const char *name;
    std::string tamper;
    const char *invoice, *finding;
    std::string repair; // SQL; empty: unpost and post the invoice again
  };
  const Case cases[] = {
      {"an amount edited", "UPDATE CTBALCON SET VALOR = VALOR + 1 WHERE " + firstOf1002, "0000001002", "changed", ""},
      {"an entry moved to another account (balance kept)",
       "UPDATE CTBALCON SET CONTA_CONTABIL = CASE WHEN CONTA_CONTABIL = '11201001   ' THEN '11201002   ' ELSE "
       "'11201001   ' END WHERE " +
           firstOf1002,
       "0000001002", "changed", ""},
      {"an entry deleted", "DELETE FROM CTBALCON WHERE " + firstOf1002, "0000001002", "changed", ""},
      {"a forged entry",
       "INSERT INTO CTBALCON (CODIGOEMP, UNIDADE, CONTA_CONTABIL, DEB_CRED, VALOR, DATA_EMISSAO, "
       "TIPO_NOTA, NUM_NOTA, LINHA_NOTA) VALUES ('01', 'MATRIZ  ', '11201001   ', 'D', 5, "
       "'20240308', 'S', '0000001002', '01')",
       "0000001002", "changed", ""},
      {"an entry of an invoice that is not posted",
       "INSERT INTO CTBALCON (CODIGOEMP, UNIDADE, CONTA_CONTABIL, DEB_CRED, VALOR, DATA_EMISSAO, TIPO_NOTA, "
       "NUM_NOTA, LINHA_NOTA) VALUES ('01', 'MATRIZ  ', '11201001   ', 'D', 5, '20240320', 'S', '0000001005', '01')",
       "0000001005", "not posted", "DELETE FROM CTBALCON WHERE NUM_NOTA = '0000001005'"},
      {"an invoice flagged as posted", "UPDATE VNDANFCD SET ANFCD_FLAG_CTB = 'S' WHERE ANFCD_NUM_NOTA = '0000001007'",
       "0000001007", "no trail record covers",
       "UPDATE VNDANFCD SET ANFCD_FLAG_CTB = ' ' WHERE ANFCD_NUM_NOTA = '0000001007'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    db().exec(c.tamper);
    const auto found = verify(1);
    ASSERT_EQ(found["findings"].size(), 1u) << found.dump();
    EXPECT_EQ(found["findings"][0]["invoice"], c.invoice);
    EXPECT_THAT(found["findings"][0]["finding"].get<std::string>(), HasSubstr(c.finding));
    if (c.repair.empty()) {
      EXPECT_EQ(run({"unpost", "-c", "01", "-u", "MATRIZ", "--invoice", "1002"}).exit, 0);
      const Result again = run(std::vector<std::string>(std::begin(repost1002), std::end(repost1002)));
      EXPECT_EQ(again.exit, 0) << again.out << again.err;
    } else {
      db().exec(c.repair);
    }
    verify(0);
  }

  // The rest of the program's work keeps the books verifiable.
  for (const std::vector<std::string> &command :
       {std::vector<std::string>{"close", "-c", "01", "-u", "MATRIZ", "--to", "31032024", "--allow-unposted"},
        {"reopen", "-c", "01", "-u", "MATRIZ", "--to", "29022024", "--reason", "correction"},
        {"purge", "fiscal-code", "-c", "01", "-u", "MATRIZ", "5949"},
        {"purge", "product", "-c", "01", "-u", "MATRIZ", "PROD-003"}}) {
    const Result r = run(command);
    EXPECT_EQ(r.exit, 0) << command[0] << r.out << r.err;
  }
  verify(0);

  // A record appended by hand has no link.
  const std::string now = GetParam() == Engine::SQLite ? "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')" : "''";
  db().exec("INSERT INTO GRLATRIL (ATRIL_MOMENTO, ATRIL_EMPRESA, ATRIL_UNIDADE, ATRIL_COMANDO) VALUES (" + now +
            ", '01', 'MATRIZ  ', 'forged')");
  const auto forged = verify(1);
  ASSERT_EQ(forged["findings"].size(), 1u) << forged.dump();
  EXPECT_THAT(forged["findings"][0]["finding"].get<std::string>(), HasSubstr("missing link"));
  EXPECT_EQ(forged["findings"][0]["record"].dump(), db().scalar("SELECT MAX(ATRIL_SEQ) FROM GRLATRIL"));
}

// An invoice's digest is the hash README tells how to compute by hand, from
// the entries' columns one by one: the post's records hold it for each
// invoice, and the program reads it so, odd values and all.
TEST_P(Books, InvoiceDigestsAreTheHashOfTheEntriesColumnByColumn) {
  ASSERT_NO_FATAL_FAILURE(demoPosted());
  // Trailing spaces, a leading one, NULL, a character beyond ASCII, a
  // negative amount.
  db().exec("UPDATE CTBALCON SET HISTORICO = 'Devolu\xe7\xe3o  ', COMPLEMENTO = ' x', COD_CONTROLE = NULL, "
            "VALOR = -0.05 WHERE LANCAMENTO = (SELECT MIN(LANCAMENTO) FROM CTBALCON WHERE NUM_NOTA = '0000001002')");
  auto byHand = [&](const std::string &number) {
    ledger::Digest digest;
    for (const auto &row :
         db().query("SELECT LANCAMENTO, CODIGOEMP, UNIDADE, TIPO_DOCTO, NUM_DOCTO, COD_LOTE, CONTA_CONTABIL, "
                    "CT_CONTRA_PARTIDA, DEB_CRED, ORIGEM, COD_CONSTANTE, APLICACAO, COD_CONTROLE, " +
                        schema::cents(db().engine(), "VALOR") +
                        ", DATA_LANCTO, DATA_EMISSAO, COMPLEMENTO, NUM_CONSTANTE, HISTORICO, SEQUENCIA, TIPO_EMPR, "
                        "CLIENTE, TIPO_NOTA, NUM_NOTA, LINHA_NOTA FROM CTBALCON WHERE UNIDADE = 'MATRIZ  ' AND "
                        "TIPO_NOTA = 'S' AND NUM_NOTA = ? ORDER BY LANCAMENTO",
                    {ledger::text(number, 10)})) {
      std::string line;
      for (const auto &column : row)
        line += (line.empty() ? "" : "|") + ledger::trimmed(column.value_or(""));
      digest.add(line + "\n");
    }
    return digest.hex();
  };

  ledger::books::Coverage coverage;
  for (const auto &row : db().query("SELECT ATRIL_SEQ, ATRIL_COMANDO, ATRIL_ALTERACOES FROM GRLATRIL WHERE "
                                    "ATRIL_UNIDADE = 'MATRIZ  ' ORDER BY ATRIL_SEQ"))
    coverage.add(*row[0], "MATRIZ", ledger::trimmed(*row[1]), ledger::trail::changesFrom(row[2].value_or("")));
  ASSERT_FALSE(coverage.posted.empty());
  for (const auto &[key, recorded] : coverage.posted) {
    if (key.second == "0000001002")
      continue;
    EXPECT_EQ(recorded.first, byHand(key.second)) << key.second;
  }
  const auto read = ledger::books::digestsOf(db(), "01", "MATRIZ", {"0000001002"});
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read.begin()->second, byHand("0000001002"));
}

// A post's digests are read from the entries after the run's start, in one
// pass; an invoice whose entries are not all there in one stretch is read on
// its own: each comes out as the digest of all its entries.
TEST_P(Books, RunDigestsCoverEveryEntryOfTheRunsInvoices) {
  ASSERT_NO_FATAL_FAILURE(demoPosted());
  const std::string first = "SELECT MIN(LANCAMENTO) FROM CTBALCON WHERE NUM_NOTA = '0000001002'";
  struct Case {
    const char *name;
    std::string tamper;
    bool fromFirstOf1002; // the run began after 1002's first entry
  };
  const Case cases[] = {
      {"every entry after the start", "", false},
      {"an entry before the start", "", true},
      {"a second stretch",
       "INSERT INTO CTBALCON (CODIGOEMP, UNIDADE, CONTA_CONTABIL, DEB_CRED, VALOR, DATA_EMISSAO, TIPO_NOTA, "
       "NUM_NOTA, LINHA_NOTA) VALUES ('01', 'MATRIZ  ', '11201001   ', 'D', 5, '20240308', 'S', '0000001002', '01')",
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.tamper.empty())
      db().exec(c.tamper);
    std::map<std::string, long long> posted = {{"0000009999", 0}}; // an invoice without entries
    for (const auto &row : db().query("SELECT NUM_NOTA, COUNT(*) FROM CTBALCON WHERE UNIDADE = 'MATRIZ  ' AND "
                                      "TIPO_NOTA = 'S' GROUP BY NUM_NOTA"))
      posted[ledger::trimmed(*row[0])] = std::stoll(*row[1]);
    std::set<std::string> numbers;
    for (const auto &[number, entries] : posted)
      numbers.insert(number);
    const long long after = c.fromFirstOf1002 ? count(first) : 0;
    const auto read = ledger::books::runInvoices(db(), "01", "MATRIZ", after, posted);
    EXPECT_EQ(read, ledger::books::postedInvoices(db(), "01", "MATRIZ", numbers));
    EXPECT_EQ(read["0000009999"], "");
  }
}

// The digests taken beside a run: following it, its invoices read as they
// come in several reads, or once it ends. An invoice committed in two parts,
// one resumed after another's entries and entries of no invoice come out as
// the digests of all their entries, as if read after the run.
TEST_P(Books, FollowedRunDigestsMatchTheEntriesReadAfterIt) {
  ASSERT_NO_FATAL_FAILURE(demoPosted());
  auto entry = [&](const std::string &number, int cents) {
    db().exec("INSERT INTO CTBALCON (CODIGOEMP, UNIDADE, CONTA_CONTABIL, DEB_CRED, VALOR, DATA_EMISSAO, TIPO_NOTA, "
              "NUM_NOTA, LINHA_NOTA) VALUES ('01', 'MATRIZ  ', '11201001   ', 'D', " +
              std::to_string(cents) + " / 100.0, '20240308', 'S', " +
              (number.empty() ? std::string("NULL") : "'" + number + "'") + ", '01')");
  };
  using Reading = ledger::books::FollowedRun::Reading;
  for (const auto &[reading, prefix] :
       {std::pair{Reading::WhileItRuns, "000000500"}, std::pair{Reading::OnceItEnds, "000000600"}}) {
    SCOPED_TRACE(prefix);
    const std::string first = std::string(prefix) + "1", second = std::string(prefix) + "2",
                      third = std::string(prefix) + "3";
    const long long after = ledger::books::lastEntry(db());
    ledger::books::FollowedRun followed([this] { return std::make_unique<ledger::Connection>(connection()); }, "01",
                                        "MATRIZ", after, reading);
    // Each step is committed on its own; the pauses let a following reader
    // read between them.
    const std::vector<std::vector<std::pair<std::string, int>>> steps = {
        {{first, 101}, {first, 102}},
        {{first, 103}, {second, 201}},
        {{"", 7}, {second, 202}},
        {{first, 104}, {third, 301}},
    };
    for (const auto &step : steps) {
      for (const auto &[number, cents] : step)
        entry(number, cents);
      usleep(400 * 1000);
    }
    followed.stop();
    std::map<std::string, long long> posted = {{"0000009999", 0}}; // an invoice without entries
    std::set<std::string> numbers = {"0000009999"};
    for (const std::string &number : {first, second, third, std::string("0000001002")}) {
      posted[number] = count("SELECT COUNT(*) FROM CTBALCON WHERE NUM_NOTA = '" + number + "'");
      numbers.insert(number);
    }
    const auto read = followed.invoices(db(), posted);
    EXPECT_EQ(read, ledger::books::postedInvoices(db(), "01", "MATRIZ", numbers));
    EXPECT_EQ(read, ledger::books::runInvoices(db(), "01", "MATRIZ", after, posted));
    EXPECT_NE(read[first], "");
    EXPECT_EQ(read["0000009999"], "");
  }
}

// A post killed at any moment: its committed invoices are named by a record
// of the run, marked recovered, written by the next command of the unit.
TEST_P(Books, KilledPostLeavesEveryPostedInvoiceCovered) {
  demo();
  // Many copies of March's invoice 1001, to give the run time to be killed.
  const std::string number = GetParam() == Engine::SQLite    ? "printf('%010d', 100000 + n.i)"
                             : GetParam() == Engine::MariaDB ? "LPAD(CAST(100000 + n.i AS CHAR), 10, '0')"
                                                             : "lpad(CAST(100000 + n.i AS TEXT), 10, '0')";
  const std::string copies = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) ";
  db().exec("INSERT INTO VNDANFCD (ANFCD_EMPRESA, ANFCD_UNIDADE, ANFCD_TIPO_NOTA, ANFCD_NUM_NOTA, ANFCD_TIPO_EMPR, "
            "ANFCD_CLIENTE, ANFCD_DATA_EMISSAO, ANFCD_TIPO_OPER, ANFCD_TIPO_NF, ANFCD_SERIE_NF, ANFCD_TOT_DUPL, "
            "ANFCD_FLAG_NOTA, ANFCD_FLAG_CTB) " +
            copies + "SELECT h.ANFCD_EMPRESA, h.ANFCD_UNIDADE, h.ANFCD_TIPO_NOTA, " + number +
            ", h.ANFCD_TIPO_EMPR, h.ANFCD_CLIENTE, h.ANFCD_DATA_EMISSAO, h.ANFCD_TIPO_OPER, h.ANFCD_TIPO_NF, "
            "h.ANFCD_SERIE_NF, h.ANFCD_TOT_DUPL, h.ANFCD_FLAG_NOTA, h.ANFCD_FLAG_CTB FROM VNDANFCD h, n WHERE "
            "h.ANFCD_NUM_NOTA = '0000001001'");
  db().exec(
      "INSERT INTO VNDANFLN (ANFLN_EMPRESA, ANFLN_UNIDADE, ANFLN_TIPO_NOTA, ANFLN_NUM_NOTA, "
      "ANFLN_LINHA_NOTA, ANFLN_PRODUTO, ANFLN_COD_FISCAL, ANFLN_VALOR_IPI, ANFLN_VALOR_ICMS, ANFLN_VALOR_LINHA) " +
      copies + "SELECT l.ANFLN_EMPRESA, l.ANFLN_UNIDADE, l.ANFLN_TIPO_NOTA, " + number +
      ", l.ANFLN_LINHA_NOTA, l.ANFLN_PRODUTO, l.ANFLN_COD_FISCAL, l.ANFLN_VALOR_IPI, l.ANFLN_VALOR_ICMS, "
      "l.ANFLN_VALOR_LINHA FROM VNDANFLN l, n WHERE l.ANFLN_NUM_NOTA = '0000001001'");
  const std::string posted = "SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_FLAG_CTB = 'S'";
  for (const int afterMs : {300, 900, 1500}) {
    SCOPED_TRACE(afterMs);
    const Started started = start(kMarch);
    usleep(afterMs * 1000);
    kill(started.pid, SIGKILL);
    finish(started);
    // The next command of the unit (once the killed run's session has let
    // its run lock go) records what the killed run committed.
    Result next;
    for (int tries = 0; tries < 100; ++tries) {
      next = run({"unpost", "-c", "01", "-u", "MATRIZ", "--invoice", "1001"});
      if (next.exit != 1)
        break;
      usleep(100 * 1000);
    }
    EXPECT_NE(next.exit, 1) << next.err;
    const auto verified = runJson({"verify", "-c", "01"}, 0);
    EXPECT_EQ(verified["postedInvoices"], count(posted));
  }
  const Result rest = run(kMarch);
  EXPECT_EQ(rest.exit, 0) << rest.out << rest.err;
  runJson({"verify", "-c", "01"}, 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, Books, testbed::kEngines, testbed::engineParamName);

} // namespace
