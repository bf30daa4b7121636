// ledger account-in-use: which table family holds an account first, and the
// modules' diagnostics kept out of the report.
#include "ledger_program.hpp"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using namespace ledgertest;

TEST_P(LedgerProgram, AccountInUseNamesTheTableFamily) {
  demo();
  // February's receivables account is in the ledger, which comes first.
  const Result ledgerEntry = run({"account-in-use", "-c", "01", "11201001"});
  EXPECT_THAT(ledgerEntry.out, HasSubstr("Result 00779: ")) << ledgerEntry.err;
  // The ledger emptied: February's entries only after its reopen.
  ASSERT_EQ(run({"reopen", "-c", "01", "-u", "MATRIZ", "--to", "31012024", "--reason", "test"}).exit, 0);
  db().exec("DELETE FROM CTBALCON");
  const std::vector<std::tuple<std::string, std::string, int>> cases = {
      {"41901001", "00655", 1}, // inventory adjustment in the company's settings
      {"11201001", "00778", 1}, // documents come before partners
      {"21302001", "02060", 1}, // tax books come before the company's settings
      {"99999999", "00000", 0},
  };
  for (const auto &[account, code, exitCode] : cases) {
    const Result r = run({"account-in-use", "-c", "01", account});
    EXPECT_EQ(r.exit, exitCode) << account << r.err;
    EXPECT_THAT(r.out, HasSubstr("Result " + code + ": ")) << account;
  }
}

TEST_P(LedgerProgram, ModuleDiagnosticsGoToStderrOnly) {
  demo();
  // A column the account check reads is missing: that check fails on the
  // database, and counts as a reference found.
  db().exec("ALTER TABLE SUPARCCD RENAME COLUMN ARCCD_CONT_CONTAB TO ARCCD_OLD_ACCOUNT");
  const Result r = run({"account-in-use", "-c", "01", "99999999"});
  EXPECT_THAT(r.err, HasSubstr("SQLERRDL"));
  EXPECT_THAT(r.out, Not(HasSubstr("SQLERRDL")));
  EXPECT_THAT(r.out, HasSubstr("Result 00773: in use"));
  EXPECT_EQ(r.exit, 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, LedgerProgram, testbed::kEngines, testbed::engineParamName);

} // namespace
