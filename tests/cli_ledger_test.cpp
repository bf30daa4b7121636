// The ledger after posting: `entries` lists what was posted with its filters,
// `balance` gives the trial balance and tells when the ledger does not
// balance, and `unpost` undoes invoices whole, so that the next post writes
// exactly the same ledger again.
#include "ledger_program.hpp"

#include <nlohmann/json.hpp>

using ::testing::HasSubstr;

namespace {

using namespace ledgertest;
using nlohmann::json;

class LedgerAfterPosting : public LedgerProgram {
protected:
  void SetUp() override {
    LedgerProgram::SetUp();
    // Every run posts on the same day, so two postings of an invoice match.
    setenv("LEDGER_CLOCK", "2024040110000000+0000", 1);
    demoPosted();
  }

  // The ledger as a posting leaves it, without what differs from one run to
  // the next (entry numbers).
  std::vector<std::string> ledger() {
    std::vector<std::string> rows;
    for (const auto &row :
         db().query("SELECT TIPO_DOCTO, NUM_DOCTO, COD_LOTE, CONTA_CONTABIL, CT_CONTRA_PARTIDA, DEB_CRED, ORIGEM, "
                    "COD_CONSTANTE, APLICACAO, COD_CONTROLE, " +
                    centsSql("VALOR") +
                    ", DATA_LANCTO, "
                    "DATA_EMISSAO, COMPLEMENTO, NUM_CONSTANTE, HISTORICO, SEQUENCIA, TIPO_EMPR, CLIENTE, TIPO_NOTA, "
                    "NUM_NOTA, LINHA_NOTA, CODIGOEMP, UNIDADE FROM CTBALCON")) {
      std::string line;
      for (const auto &v : row)
        line += v.value_or("NULL") + "|";
      rows.push_back(line);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_P(LedgerAfterPosting, EntriesAreFilteredByInvoiceAccountAndDate) {
  const json invoice = runJson({"entries", "-c", "01", "-u", "MATRIZ", "--invoice", "1002"});
  ASSERT_EQ(invoice["entries"].size(), 22u) << invoice.dump();
  const json &first = invoice["entries"][0];
  EXPECT_EQ(first["invoice"], "0000001002");
  EXPECT_EQ(first["line"], "01");
  EXPECT_EQ(first["account"], "11201002");
  EXPECT_EQ(first["accountName"], "Clientes - Ferragens São João");
  EXPECT_EQ(first["side"], "D");
  EXPECT_EQ(first["amount"], "4200.00");
  EXPECT_EQ(first["emitted"], "2024-03-08");
  EXPECT_EQ(first["history"], "Clientes - Ferragens São João NF 1/1002");
  EXPECT_EQ(invoice["debit"], invoice["credit"]);
  // Oldest first.
  EXPECT_LT(first["entry"].get<long long>(), invoice["entries"][21]["entry"].get<long long>());

  const json account = runJson({"entries", "-c", "01", "-u", "MATRIZ", "--account", "31101002"});
  ASSERT_EQ(account["entries"].size(), 1u);
  EXPECT_EQ(account["entries"][0]["amount"], "4200.00");
  EXPECT_EQ(account["credit"], "4200.00");

  // Emission dates, both ends included: 8 and 12 March are invoices 1002 and 1003.
  const json days = runJson({"entries", "-c", "01", "-u", "MATRIZ", "--from", "08032024", "--to", "12032024"});
  EXPECT_EQ(days["count"], 30);
  for (const auto &e : days["entries"])
    EXPECT_TRUE(e["invoice"] == "0000001002" || e["invoice"] == "0000001003") << e.dump();

  const Result csv = run({"--csv", "entries", "-c", "01", "-u", "MATRIZ", "--invoice", "1004"});
  EXPECT_EQ(csv.exit, 0);
  EXPECT_THAT(csv.out, HasSubstr("entry,invoice,line,emitted,posted,account,accountName,side,amount,history\r\n"));

  const Result bad = run({"entries", "-c", "01", "-u", "MATRIZ", "--invoice", "10A2"});
  EXPECT_EQ(bad.exit, 2);
}

TEST_P(LedgerAfterPosting, TrialBalanceShowsDebitsEqualCreditsAndSaysWhenTheyDoNot) {
  const json all = runJson({"balance", "-c", "01", "-u", "MATRIZ"});
  EXPECT_EQ(all["exit"], 0);
  // March's 16,020.38 and February's 472.00.
  EXPECT_EQ(all["debit"], "16492.38");
  EXPECT_EQ(all["credit"], "16492.38");
  long long cents = 0;
  for (const auto &a : all["accounts"]) {
    ASSERT_TRUE(a.contains("name") && a.contains("debit") && a.contains("credit") && a.contains("balance"));
    cents += std::llround(std::stod(a["balance"].get<std::string>()) * 100);
    if (a["account"] == "31101002") {
      EXPECT_EQ(a["name"], "Receita de venda interestadual");
      EXPECT_EQ(a["credit"], "4200.00");
      EXPECT_EQ(a["balance"], "-4200.00");
    }
  }
  EXPECT_EQ(cents, 0);

  // The range counts invoices by emission date: only 1001 (5 March).
  const json range = runJson({"balance", "-c", "01", "-u", "MATRIZ", "--from", "01032024", "--to", "07032024"});
  EXPECT_EQ(range["debit"], "4803.75");
  EXPECT_EQ(range["debit"], range["credit"]);

  // A one-sided entry breaks the ledger: the balance says so.
  db().exec("INSERT INTO CTBALCON (CODIGOEMP, UNIDADE, CONTA_CONTABIL, DEB_CRED, VALOR, DATA_EMISSAO) VALUES ('01', " +
            padded("MATRIZ", 8) + ", " + padded("11201001", 11) + ", 'D', 1.00, '20240305')");
  const Result broken = run({"balance", "-c", "01", "-u", "MATRIZ"});
  EXPECT_EQ(broken.exit, 1);
  EXPECT_THAT(broken.err, HasSubstr("does not balance"));
}

TEST_P(LedgerAfterPosting, UnpostUndoesInvoicesWholeAndThePostWritesTheSameLedgerAgain) {
  const std::vector<std::string> posted = ledger();
  ASSERT_EQ(posted.size(), 86u); // March's 82 and February's 4

  const json one = runJson({"unpost", "-c", "01", "-u", "MATRIZ", "--invoice", "1002"});
  EXPECT_EQ(one["exit"], 0) << one.dump();
  EXPECT_EQ(one["entriesRemoved"], 22);
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON WHERE NUM_NOTA = '0000001002'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_NUM_NOTA = '0000001002' AND ANFCD_FLAG_CTB = ' '"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON"), 64);
  EXPECT_EQ(db().scalar("SELECT APERI_DATA FROM CTBAPERI WHERE APERI_UNIDADE = " + padded("MATRIZ", 8)), "20240331");

  // Not posted (any more, or ever), or no such invoice: refused, nothing changes.
  for (const std::string invoice : {"1002", "1005", "4711"}) {
    const Result r = run({"unpost", "-c", "01", "-u", "MATRIZ", "--invoice", invoice});
    EXPECT_EQ(r.exit, 2) << invoice << r.out << r.err;
    EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON"), 64) << invoice;
  }
  const Result empty = run({"unpost", "-c", "01", "-u", "MATRIZ", "--from", "01042024", "--to", "30042024"});
  EXPECT_EQ(empty.exit, 2);

  ASSERT_EQ(run(kMarch).exit, 0);
  EXPECT_EQ(ledger(), posted);

  // A range: every posted invoice emitted in it, in one go.
  const json month = runJson({"unpost", "-c", "01", "-u", "MATRIZ", "--from", "01032024", "--to", "31032024"});
  EXPECT_EQ(month["invoicesUndone"], 5) << month.dump();
  EXPECT_EQ(month["entriesRemoved"], 82);
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_FLAG_CTB = 'S'"), 1); // February's
  const Result again = run(kMarch);
  EXPECT_EQ(again.exit, 0) << again.out << again.err;
  EXPECT_EQ(ledger(), posted);
}

// A unit locked for posting is not unposted either: refused with the lock's
// reason, and the ledger stays as it was.
TEST_P(LedgerAfterPosting, UnpostOfALockedUnitIsRefusedWithTheLocksReason) {
  const std::vector<std::string> posted = ledger();
  db().exec("INSERT INTO CTBABLOQ (ABLOQ_EMPRESA, ABLOQ_UNIDADE, ABLOQ_MOTIVO) VALUES ('01', " + padded("MATRIZ", 8) +
            ", " + padded("FECHAMENTO DO MES", 40) + ")");
  for (const auto &what :
       std::vector<std::vector<std::string>>{{"--invoice", "1002"}, {"--from", "01032024", "--to", "31032024"}}) {
    const Result r = run(joined({"unpost", "-c", "01", "-u", "MATRIZ"}, what, {}));
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("posting is locked for company 01 unit MATRIZ (FECHAMENTO DO MES)"));
    EXPECT_EQ(ledger(), posted);
    EXPECT_EQ(count("SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_NUM_NOTA = '0000001002' AND ANFCD_FLAG_CTB = 'S'"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, LedgerAfterPosting, testbed::kEngines, testbed::engineParamName);

} // namespace
