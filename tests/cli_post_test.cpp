// ledger post on the demo's database, one run at a time: what a period posts
// and what the report says of it, a locked unit, the progress line, and the
// company's payable accounts that every tax amount is credited to.
#include "ledger_program.hpp"

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using namespace ledgertest;

TEST_P(LedgerProgram, DemoPeriodPostsBalancedAndPostingAgainPostsNothingNew) {
  demo();
  const Result first = run(kMarch);
  EXPECT_EQ(first.exit, 0) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("Run status 00000 - done"));
  EXPECT_THAT(first.out, ContainsRegex("invoices posted: +5\n"));
  EXPECT_THAT(first.out, ContainsRegex("lines posted: +9\n"));
  EXPECT_THAT(first.out, ContainsRegex("entries written: +82\n"));
  EXPECT_THAT(first.out, HasSubstr("debits 16,020.38 = credits 16,020.38"));
  EXPECT_THAT(first.out, ContainsRegex("0000001005 +20/03/2024 +line 01: item PROD-099 has no sales parameters"));
  EXPECT_THAT(first.out, ContainsRegex("0000001006 +22/03/2024 +line 01: nothing to post"));
  EXPECT_THAT(first.out, Not(HasSubstr("0000001007"))); // cancelled
  EXPECT_THAT(first.out, Not(HasSubstr("0000001009"))); // April

  // The ledger itself, independently of the report.
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON"), 86); // with February's 4
  EXPECT_EQ(db().scalar("SELECT SUM(CASE WHEN DEB_CRED = 'D' THEN " + centsSql("VALOR") +
                        " ELSE 0 END) - "
                        "SUM(CASE WHEN DEB_CRED = 'C' THEN " +
                        centsSql("VALOR") +
                        " ELSE 0 END) "
                        "FROM CTBALCON"),
            "0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_FLAG_CTB = 'S' AND ANFCD_NUM_NOTA IN ('0000001001', "
                  "'0000001002', '0000001003', '0000001004', '0000001008')"),
            5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_FLAG_CTB = 'S'"), 6); // with February's
  EXPECT_EQ(db().scalar("SELECT APERI_DATA FROM CTBAPERI WHERE APERI_UNIDADE = " + padded("MATRIZ", 8)), "20240331");
  // Interstate sale of PROD-002 took the revenue account of its item-account row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON WHERE NUM_NOTA = '0000001002' AND LINHA_NOTA = '01' AND "
                  "DEB_CRED = 'C' AND CONTA_CONTABIL = " +
                  padded("31101002", 11)),
            1);

  const Result again =
      run({"--json", "post", "-c", "01", "-u", "MATRIZ", "--from", "01032024", "--to", "31032024", "--allow-partial"});
  EXPECT_EQ(again.exit, 0) << again.out << again.err;
  EXPECT_THAT(again.out, HasSubstr("\"status\":\"00000\""));
  EXPECT_THAT(again.out, HasSubstr("\"invoicesPosted\":0,\"linesPosted\":0,\"entriesWritten\":0"));
  EXPECT_THAT(again.out, HasSubstr("\"balanced\":true"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON"), 86); // with February's 4

  // Without --from the period starts after the posted date: nothing is left
  // to post in it, but invoice 1005 (its item has no sales parameters) is
  // still not posted, on or before the recorded date.
  const Result idle = run({"post", "-c", "01", "-u", "MATRIZ", "--to", "31032024"});
  EXPECT_EQ(idle.exit, 0) << idle.err;
  EXPECT_THAT(idle.out, Not(HasSubstr("Nothing to post")));
  EXPECT_THAT(idle.out,
              HasSubstr("Left unposted: before the recorded date 31/03/2024, post with --from 20032024 (1):"));
  EXPECT_THAT(idle.out, ContainsRegex("0000001005 +20/03/2024"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON"), 86); // with February's 4
}

TEST_P(LedgerProgram, LockedUnitIsRefusedInWordsAndWritesNothing) {
  demo();
  const std::string before = snapshot();
  const Result r = run({"post", "-c", "01", "-u", "FILIAL01", "--from", "01032024", "--to", "31032024"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.out, HasSubstr("Run status 00001 - refused: posting is locked"));
  EXPECT_THAT(r.out, HasSubstr("Inventário em andamento"));
  EXPECT_THAT(r.out, ContainsRegex("0000002001 +10/03/2024 +not reached"));
  EXPECT_EQ(snapshot(), before);
}

TEST_P(LedgerProgram, ProgressShowsOnATerminalOnly) {
  demo();
  auto unpostMarch = [&] {
    db().exec("UPDATE VNDANFCD SET ANFCD_FLAG_CTB = ' ' WHERE ANFCD_DATA_EMISSAO > '20240229'");
    db().exec("DELETE FROM CTBALCON WHERE DATA_EMISSAO > '20240229'");
  };
  const Result toFile = run(kMarch);
  EXPECT_EQ(toFile.exit, 0) << toFile.err;
  EXPECT_THAT(toFile.err, Not(HasSubstr("invoices")));

  unpostMarch();
  std::vector<std::string> quiet = kMarch;
  quiet.push_back("-q");
  const Result silenced = runOnTerminal(quiet);
  EXPECT_EQ(silenced.exit, 0) << silenced.err;
  EXPECT_THAT(silenced.err, Not(HasSubstr("invoices")));

  unpostMarch();
  const Result shown = runOnTerminal(kMarch);
  EXPECT_EQ(shown.exit, 0) << shown.err;
  // The run selects the five invoices it can post, and shows them all done.
  EXPECT_THAT(shown.err, HasSubstr("0 of 5 invoices"));
  EXPECT_THAT(shown.err, ContainsRegex("\\[#+\\]  5 of 5 invoices  \\(100%\\)  [0-9.]+/s  in "));
  EXPECT_THAT(shown.out, Not(HasSubstr("invoices  (")));
}

// The company's own payable accounts are credited with every tax amount of
// the period: a blank one, or one missing from the chart, is refused before
// anything is written; naming a good account with its option posts.
TEST_P(LedgerProgram, CompanyPayableAccountsMustBeUsableForTheTaxesOfThePeriod) {
  demo();
  db().exec("UPDATE GRLAPCTB SET CT_IPI_RECOLHER = '           ', CT_ISS_RECOLHER = '99999999999'");
  const std::string before = snapshot();
  const std::vector<std::string> post = {"post", "-c", "01", "-u", "MATRIZ", "--to", "31032024", "--allow-partial"};
  Result r = run(post);
  EXPECT_EQ(r.exit, 2) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("the IPI payable account of company 01 (GRLAPCTB CT_IPI_RECOLHER) is blank"));
  auto withIpi = post;
  withIpi.insert(withIpi.end(), {"--ipi-payable", "21301001"});
  r = run(withIpi);
  EXPECT_EQ(r.exit, 2) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("'99999999999' is not in the chart of accounts (CTBAPLCT)"));
  EXPECT_THAT(r.err, HasSubstr("--iss-payable"));
  EXPECT_EQ(snapshot(), before);

  withIpi.insert(withIpi.end(), {"--iss-payable", "21304001"});
  r = run(withIpi);
  EXPECT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON WHERE CONTA_CONTABIL IN ('           ', '99999999999')"), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, LedgerProgram, testbed::kEngines, testbed::engineParamName);

} // namespace
