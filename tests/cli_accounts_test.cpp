// Every entry goes to an account of the chart, and what the program prints
// agrees with the ledger: `post` refuses a period whose entries would go to
// a blank account or one outside the company's chart, naming each entry, its
// source and the fix; the benchmark generator's period posts cleanly; the
// views label and count what the ledger must not hold; an empty filter is
// refused; and every suggested next command runs as printed.
#include "ledger_program.hpp"

#include <nlohmann/json.hpp>

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

namespace {

using namespace ledgertest;
using nlohmann::json;

class Accounts : public LedgerProgram {
protected:
  // Entries of the ledger on a blank account or one outside company 01's chart.
  long long wrongEntries() {
    return count("SELECT COUNT(*) FROM CTBALCON e WHERE e.CONTA_CONTABIL IS NULL OR TRIM(e.CONTA_CONTABIL) = '' OR "
                 "NOT EXISTS (SELECT 1 FROM CTBAPLCT p WHERE p.APLCT_EMPRESA = e.CODIGOEMP AND "
                 "p.APLCT_CONTA = e.CONTA_CONTABIL)");
  }

  // The words of a suggested command as a shell reads them, the program's
  // name and the test's database put in: "ledger" is this build's program;
  // "<the same connection>" (a connection string is never printed) is the
  // test's.
  std::vector<std::string> commandWords(const std::string &printed) {
    std::vector<std::string> words = shellWords(printed);
    EXPECT_FALSE(words.empty());
    if (!words.empty() && words.front() == "ledger")
      words.front() = program_;
    const std::vector<std::string> placeholder = {"<the", "same", "connection>"};
    for (auto at = words.begin(); at != words.end(); ++at)
      if (*at == "--connect" && words.end() - at > 3 && std::equal(placeholder.begin(), placeholder.end(), at + 1)) {
        at = words.erase(at + 1, at + 4);
        at = words.insert(at, target_[1]);
      }
    return words;
  }

  // Runs the command that a line of the output suggests after `marker`.
  Result runHint(const std::string &out, const std::string &marker) {
    const auto at = out.find(marker);
    EXPECT_NE(at, std::string::npos) << out;
    if (at == std::string::npos)
      return {};
    const auto end = out.find('\n', at);
    return runPrinted(out.substr(at + marker.size(), end - at - marker.size()));
  }

  // Runs a command as printed.
  Result runPrinted(const std::string &printed) {
    std::vector<std::string> words = commandWords(printed);
    program_ = words.front();
    words.erase(words.begin());
    Result r = run(words, false);
    program_ = LEDGER_PROGRAM;
    return r;
  }
};

// Each source of an entry's account, blank or outside the chart: the period
// is refused before anything is written, on the first entry it would write
// the report names the amount, role, account, source and the fix.
TEST_P(Accounts, PostRefusesAPeriodWithEntriesOnABlankAccountOrOneOutsideTheChart) {
  demo();
  struct Case {
    const char *name;
    std::string sql, undo;
    const char *invoice, *line, *amount, *role, *account, *source, *fix;
  };
  const std::string prod002 = " WHERE AITCE_COD_ITEM = 'PROD-002        ' AND AITCE_COD_FISCAL = '6102'";
  const Case cases[] = {
      {"item-account row, blank", ("UPDATE VNDAITCE SET AITCE_CNT_DESP_ICM = '           '" + prod002),
       ("UPDATE VNDAITCE SET AITCE_CNT_DESP_ICM = '33102002   '" + prod002), "0000001002", "01", "504.00",
       "ICMS expense account", "", "the item-account row of item PROD-002, fiscal code 6102 (VNDAITCE)",
       "item-account change -c 01 -u MATRIZ -i PROD-002 -f 6102 --icms-expense ACCOUNT"},
      {"item-account row, outside the chart", ("UPDATE VNDAITCE SET AITCE_CNT_RECEITA = '39999999   '" + prod002),
       ("UPDATE VNDAITCE SET AITCE_CNT_RECEITA = '31101002   '" + prod002), "0000001002", "01", "4200.00",
       "revenue account", "39999999", "the item-account row of item PROD-002, fiscal code 6102 (VNDAITCE)",
       "item-account change -c 01 -u MATRIZ -i PROD-002 -f 6102 --revenue ACCOUNT"},
      {"sales parameters, blank",
       "UPDATE VNDAVITM SET AVITM_CNT_DESP_PIS = '           ' WHERE AVITM_COD_ITEM = 'PROD-001        '",
       "UPDATE VNDAVITM SET AVITM_CNT_DESP_PIS = '33105001   ' WHERE AVITM_COD_ITEM = 'PROD-001        '", "0000001001",
       "01", "16.50", "PIS expense account", "", "the sales parameters of item PROD-001 in unit MATRIZ (VNDAVITM)",
       "item-account add -c 01 -u MATRIZ -i PROD-001 -f 5102 --pis-expense ACCOUNT"},
      {"sales parameters, outside the chart",
       "UPDATE VNDAVITM SET AVITM_CNT_DESP_ISS = '39999999   ' WHERE AVITM_COD_ITEM = 'SERV-001        '",
       "UPDATE VNDAVITM SET AVITM_CNT_DESP_ISS = '33104001   ' WHERE AVITM_COD_ITEM = 'SERV-001        '", "0000001003",
       "01", "90.00", "ISS expense account", "39999999",
       "the sales parameters of item SERV-001 in unit MATRIZ (VNDAVITM)",
       "item-account add -c 01 -u MATRIZ -i SERV-001 -f 5933 --iss-expense ACCOUNT"},
      {"customer, blank", "UPDATE SUPAEMPR SET AEMPR_CONTA = '           ' WHERE AEMPR_CODIGO = '00003'",
       "UPDATE SUPAEMPR SET AEMPR_CONTA = '11201003   ' WHERE AEMPR_CODIGO = '00003'", "0000001003", "01", "1800.00",
       "customer account", "", "the partner row of customer C 00003 (SUPAEMPR)",
       "set the account of customer C 00003 in its partner row"},
      {"customer, outside the chart", "UPDATE SUPAEMPR SET AEMPR_CONTA = '19999999   ' WHERE AEMPR_CODIGO = '00002'",
       "UPDATE SUPAEMPR SET AEMPR_CONTA = '11201002   ' WHERE AEMPR_CODIGO = '00002'", "0000001002", "01", "4200.00",
       "customer account", "19999999", "the partner row of customer C 00002 (SUPAEMPR)",
       "set the account of customer C 00002 in its partner row"},
  };
  const std::string before = snapshot();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    db().exec(c.sql);
    const json report = runJson(kMarch, 1);
    EXPECT_EQ(snapshot(), before);
    ASSERT_TRUE(report.contains("refusedAccounts")) << report.dump();
    const json &first = report["refusedAccounts"][0];
    EXPECT_EQ(first["invoice"], c.invoice);
    EXPECT_EQ(first["line"], c.line);
    EXPECT_EQ(first["amount"], c.amount);
    EXPECT_EQ(first["role"], c.role);
    EXPECT_EQ(first["account"], c.account);
    EXPECT_EQ(first["source"], c.source);
    EXPECT_THAT(first["fix"].get<std::string>(), HasSubstr(c.fix));
    EXPECT_EQ(report["invoicesPosted"], 0);
    db().exec(c.undo);
  }

  // The fix as printed, with an account of the chart: the period posts, and
  // every entry has an account of the chart.
  db().exec(cases[2].sql);
  const Result refused = run(kMarch);
  EXPECT_EQ(refused.exit, 1);
  EXPECT_THAT(refused.out, ContainsRegex("0000001001 +05/03/2024 +01 +16.50 +PIS expense account +\\(blank\\)"));
  std::string fix = refused.out.substr(refused.out.find("ledger", refused.out.find("0000001001")));
  fix = fix.substr(0, fix.find('\n'));
  fix.replace(fix.find("ACCOUNT"), 7, "33105001");
  const Result fixed = runPrinted(fix);
  EXPECT_EQ(fixed.exit, 0) << fix << fixed.out << fixed.err;
  // The same item sold to another state has a refusal of its own.
  const Result again = run(kMarch);
  EXPECT_EQ(again.exit, 1);
  EXPECT_THAT(again.out, HasSubstr("-i PROD-001 -f 6102 --pis-expense ACCOUNT"));
  db().exec("UPDATE VNDAVITM SET AVITM_CNT_DESP_PIS = '33105001   ' WHERE AVITM_COD_ITEM = 'PROD-001        '");
  const Result posted = run(kMarch);
  EXPECT_EQ(posted.exit, 0) << posted.out << posted.err;
  EXPECT_GT(count("SELECT COUNT(*) FROM CTBALCON"), 0);
  EXPECT_EQ(wrongEntries(), 0);
}

// Several wrong accounts at once, from every source and on several roles of
// one line: each entry is named in the order the posting would write it
// (invoice, line, then the line's entries), and one command per item and
// fiscal code sets all of its accounts that are wrong.
TEST_P(Accounts, PostNamesEveryWrongEntryInTheOrderItWouldBeWritten) {
  demo();
  db().exec("UPDATE VNDAITCE SET AITCE_CNT_RECEITA = '39999999   ', AITCE_CNT_DESP_ICM = '           ' WHERE "
            "AITCE_COD_ITEM = 'PROD-002        ' AND AITCE_COD_FISCAL = '6102'");
  db().exec("UPDATE SUPAEMPR SET AEMPR_CONTA = '19999999   ' WHERE AEMPR_CODIGO = '00002'");
  db().exec("UPDATE VNDAVITM SET AVITM_CNT_DESP_PIS = '           ', AVITM_CNT_DESP_COF = '39999998' WHERE "
            "AVITM_COD_ITEM = 'PROD-001        '");
  const std::string before = snapshot();
  const json report = runJson(kMarch, 1);
  EXPECT_EQ(snapshot(), before);
  ASSERT_TRUE(report.contains("refusedAccounts")) << report.dump();
  const std::string prod001 = "item-account add -c 01 -u MATRIZ -i PROD-001 -f 5102 --pis-expense ACCOUNT "
                              "--cofins-expense ACCOUNT";
  const std::string prod002 = "item-account change -c 01 -u MATRIZ -i PROD-002 -f 6102 --revenue ACCOUNT "
                              "--icms-expense ACCOUNT";
  const std::string customer = "set the account of customer C 00002";
  struct Entry {
    const char *invoice, *line, *amount, *role, *account;
    std::string fix;
  };
  const Entry expected[] = {
      {"0000001001", "01", "16.50", "PIS expense account", "", prod001},
      {"0000001001", "01", "76.00", "COFINS expense account", "39999998", prod001},
      {"0000001002", "01", "4200.00", "customer account", "19999999", customer},
      {"0000001002", "01", "4200.00", "revenue account", "39999999", prod002},
      {"0000001002", "01", "504.00", "ICMS expense account", "", prod002},
      {"0000001002", "02", "300.00", "customer account", "19999999", customer},
      {"0000001002", "02", "4.95", "PIS expense account", "", "-i PROD-001 -f 6102 --pis-expense ACCOUNT"},
      {"0000001002", "02", "22.80", "COFINS expense account", "39999998", "-f 6102 --pis-expense ACCOUNT"},
      {"0000001008", "01", "1200.00", "customer account", "19999999", customer},
      {"0000001008", "02", "600.00", "customer account", "19999999", customer},
      {"0000001008", "02", "9.90", "PIS expense account", "", prod001},
      {"0000001008", "02", "45.60", "COFINS expense account", "39999998", prod001},
      {"0000001008", "03", "350.00", "customer account", "19999999", customer},
  };
  const json &refused = report["refusedAccounts"];
  ASSERT_EQ(refused.size(), std::size(expected)) << refused.dump(1);
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(refused[i]["invoice"], expected[i].invoice);
    EXPECT_EQ(refused[i]["line"], expected[i].line);
    EXPECT_EQ(refused[i]["amount"], expected[i].amount);
    EXPECT_EQ(refused[i]["role"], expected[i].role);
    EXPECT_EQ(refused[i]["account"], expected[i].account);
    EXPECT_THAT(refused[i]["fix"].get<std::string>(), HasSubstr(expected[i].fix));
  }
}

// The benchmark generator's period, posted by the program: every entry on an
// account of the chart.
TEST_P(Accounts, GeneratorsPeriodPostsOnlyToAccountsOfTheChart) {
  program_ = BENCH_GENERATE;
  const Result generated = run({"--engine", benchEngine(), "--connect", connection(), "--lines", "1800"}, false);
  program_ = LEDGER_PROGRAM;
  ASSERT_EQ(generated.exit, 0) << generated.out << generated.err;
  const Result posted =
      run({"post", "-c", "01", "-u", "MATRIZ", "--from", "01012025", "--to", "31012025", "--allow-partial"});
  EXPECT_EQ(posted.exit, 0) << posted.out << posted.err;
  EXPECT_GT(count("SELECT COUNT(*) FROM CTBALCON"), 1800);
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON WHERE CONTA_CONTABIL IS NULL OR TRIM(CONTA_CONTABIL) = ''"), 0);
  EXPECT_EQ(wrongEntries(), 0);
}

// Entries the ledger must not hold, written by another program: both views
// show them labelled; the balance says the ledger is broken and exits 1;
// an entry of neither side breaks both views alike.
TEST_P(Accounts, ViewsLabelAndCountWhatTheLedgerMustNotHold) {
  ASSERT_NO_FATAL_FAILURE(demoPosted());
  ASSERT_EQ(run({"balance", "-c", "01", "-u", "MATRIZ"}).exit, 0);
  const std::string values = "VALUES ('01', " + padded("MATRIZ", 8) + ", ";
  db().exec(
      "INSERT INTO CTBALCON (CODIGOEMP, UNIDADE, CONTA_CONTABIL, DEB_CRED, VALOR, DATA_EMISSAO, NUM_NOTA, TIPO_NOTA) " +
      values + padded("", 11) + ", 'D', 5.00, '20240305', '0000007001', 'S')");
  db().exec(
      "INSERT INTO CTBALCON (CODIGOEMP, UNIDADE, CONTA_CONTABIL, DEB_CRED, VALOR, DATA_EMISSAO, NUM_NOTA, TIPO_NOTA) " +
      values + padded("39999999", 11) + ", 'C', 5.00, '20240305', '0000007001', 'S')");

  const json balance = runJson({"balance", "-c", "01", "-u", "MATRIZ"}, 1);
  EXPECT_EQ(balance["debit"], balance["credit"]);
  EXPECT_EQ(balance["wrongAccountEntries"], 2);
  std::map<std::string, std::string> names;
  for (const auto &a : balance["accounts"])
    names[a["account"].get<std::string>()] = a["name"].get<std::string>();
  EXPECT_EQ(names[""], "(blank account)");
  EXPECT_EQ(names["39999999"], "(not in the chart)");
  EXPECT_THAT(balance["error"].get<std::string>(), HasSubstr("2 entries on a blank account or one not in the chart"));

  const json entries = runJson({"entries", "-c", "01", "-u", "MATRIZ", "--invoice", "7001"}, 0);
  ASSERT_EQ(entries["entries"].size(), 2u);
  EXPECT_EQ(entries["entries"][0]["accountName"], "(blank account)");
  EXPECT_EQ(entries["entries"][1]["accountName"], "(not in the chart)");

  // A side that is neither D nor C: both views show the entry, count it in
  // neither total and exit 1.
  // (February's entries may change once it is reopened.)
  ASSERT_EQ(run({"reopen", "-c", "01", "-u", "MATRIZ", "--to", "31012024", "--reason", "test"}).exit, 0);
  db().exec("DELETE FROM CTBALCON WHERE NUM_NOTA = '0000007001'");
  db().exec("UPDATE CTBALCON SET DEB_CRED = 'X' WHERE LANCAMENTO = (SELECT MIN(LANCAMENTO) FROM CTBALCON)");
  const json sided = runJson({"balance", "-c", "01", "-u", "MATRIZ"}, 1);
  EXPECT_EQ(sided["otherSideEntries"], 1);
  EXPECT_THAT(sided["error"].get<std::string>(), HasSubstr("1 entry whose side is neither D nor C"));
  const json listed = runJson({"entries", "-c", "01", "-u", "MATRIZ"}, 1);
  EXPECT_EQ(listed["otherSideEntries"], 1);
  EXPECT_EQ(listed["entries"][0]["side"], "X");
  EXPECT_THAT(listed["error"].get<std::string>(), HasSubstr("1 entry whose side is neither D nor C"));
  // Each view's totals leave the entry out alike.
  EXPECT_EQ(listed["debit"], sided["debit"]);
  EXPECT_EQ(listed["credit"], sided["credit"]);
}

TEST_P(Accounts, EmptyFilterValueIsRefusedNotReadAsNoFilter) {
  ASSERT_NO_FATAL_FAILURE(demoPosted());
  const std::vector<std::vector<std::string>> commands = {
      {"entries", "-c", "01", "-u", "MATRIZ", "--account", ""},
      {"entries", "-c", "01", "-u", "MATRIZ", "--invoice", ""},
      {"entries", "-c", "01", "-u", "MATRIZ", "--from", ""},
      {"entries", "-c", "01", "-u", "MATRIZ", "--to", ""},
      {"balance", "-c", "01", "-u", "MATRIZ", "--from", ""},
      {"balance", "-c", "01", "-u", "MATRIZ", "--to", ""},
      {"unpost", "-c", "01", "-u", "MATRIZ", "--from", "", "--to", "31032024"},
      {"post", "-c", "01", "-u", "MATRIZ", "--from", "", "--to", "31032024"},
  };
  const std::string before = snapshot();
  for (const auto &args : commands) {
    const Result r = run(args);
    EXPECT_EQ(r.exit, 2) << args[0] << " " << args[args.size() - 2] << r.out;
    EXPECT_THAT(r.err, HasSubstr("must not be empty")) << args[0];
    EXPECT_EQ(snapshot(), before);
  }
}

// Every "Next:" and "To post again" line runs as printed on the state its
// command leaves.
TEST_P(Accounts, SuggestedCommandsRunAsPrinted) {
  const Result created = run({"demo"});
  ASSERT_EQ(created.exit, 0);
  const Result next = runHint(created.out, "Next: ");
  EXPECT_EQ(next.exit, 0) << next.out << next.err;

  for (const std::vector<std::string> &undo :
       {std::vector<std::string>{"unpost", "-c", "01", "-u", "MATRIZ", "--invoice", "1002"},
        std::vector<std::string>{"unpost", "-c", "01", "-u", "MATRIZ", "--from", "01032024", "--to", "10032024"},
        std::vector<std::string>{"unpost", "-c", "01", "-u", "MATRIZ", "--invoice", "1008"}}) {
    SCOPED_TRACE(undo.back());
    const Result undone = run(undo);
    ASSERT_EQ(undone.exit, 0) << undone.out << undone.err;
    const Result again = runHint(undone.out, "To post again: ");
    EXPECT_EQ(again.exit, 0) << again.out << again.err;
    EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON"), 86); // with February's 4
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Accounts, testbed::kEngines, testbed::engineParamName);

} // namespace
