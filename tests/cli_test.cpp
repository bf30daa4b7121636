// The ledger program end to end: the built program runs as a user runs it,
// on a fresh SQLite file or a fresh PostgreSQL database per test, and the
// tests check its output, its exit code and the database afterwards.
#include "codepage.hpp"
#include "ledger_program.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using namespace ledgertest;

TEST_P(LedgerProgram, DemoPeriodPostsBalancedAndPostingAgainPostsNothingNew) {
  demo();
  const Result first =
      run({"post", "-c", "01", "-u", "MATRIZ", "--from", "01032024", "--to", "31032024", "--allow-partial"});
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
  EXPECT_EQ(db().scalar("SELECT SUM(CASE WHEN DEB_CRED = 'D' THEN CAST(ROUND(VALOR * 100) AS BIGINT) ELSE 0 END) - "
                        "SUM(CASE WHEN DEB_CRED = 'C' THEN CAST(ROUND(VALOR * 100) AS BIGINT) ELSE 0 END) "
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
  const std::vector<std::string> post = {"post",   "-c",       "01",   "-u",       "MATRIZ",
                                         "--from", "01032024", "--to", "31032024", "--allow-partial"};
  auto unpostMarch = [&] {
    db().exec("UPDATE VNDANFCD SET ANFCD_FLAG_CTB = ' ' WHERE ANFCD_DATA_EMISSAO > '20240229'");
    db().exec("DELETE FROM CTBALCON");
  };
  const Result toFile = run(post);
  EXPECT_EQ(toFile.exit, 0) << toFile.err;
  EXPECT_THAT(toFile.err, Not(HasSubstr("invoices")));

  unpostMarch();
  std::vector<std::string> quiet = post;
  quiet.push_back("-q");
  const Result silenced = runOnTerminal(quiet);
  EXPECT_EQ(silenced.exit, 0) << silenced.err;
  EXPECT_THAT(silenced.err, Not(HasSubstr("invoices")));

  unpostMarch();
  const Result shown = runOnTerminal(post);
  EXPECT_EQ(shown.exit, 0) << shown.err;
  // The run selects the five invoices it can post, and shows them all done.
  EXPECT_THAT(shown.err, HasSubstr("0 of 5 invoices"));
  EXPECT_THAT(shown.err, ContainsRegex("\\[#+\\]  5 of 5 invoices  \\(100%\\)  [0-9.]+/s  in "));
  EXPECT_THAT(shown.out, Not(HasSubstr("invoices  (")));
}

TEST_P(LedgerProgram, HelpAndVersionAnswerWithoutADatabase) {
  const struct {
    std::vector<std::string> args;
    const char *shows;
  } cases[] = {
      {{"--help"}, "Exit codes:\n  0  done\n  1  the module answered"},
      {{"--version"}, "ledger "},
      {{"--json", "--version"}, "{\"version\":\"ledger "},
      {{"post", "--help"}, "--ipi-payable"},
  };
  for (const auto &c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.exit, 0) << c.args.back() << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.shows)) << c.args.back();
  }
}

struct BadInput {
  const char *name;
  std::vector<std::string> args;
  const char *message;
};

TEST_P(LedgerProgram, BadInputIsRefusedBeforeAnyModuleRuns) {
  demo();
  const std::string before = snapshot();
  const std::vector<BadInput> cases = {
      {"impossible date",
       {"post", "-c", "01", "-u", "MATRIZ", "--from", "01032024", "--to", "31022024"},
       "--to '31022024' is not a valid date"},
      {"date not DDMMYYYY",
       {"post", "-c", "01", "-u", "MATRIZ", "--from", "2024-03-01", "--to", "31032024"},
       "--from '2024-03-01' is not a valid date"},
      {"period backwards",
       {"post", "-c", "01", "-u", "MATRIZ", "--from", "31032024", "--to", "01032024"},
       "the period ends"},
      {"unit too long",
       {"post", "-c", "01", "-u", "MATRIZ123", "--to", "31032024"},
       "unit 'MATRIZ123' is 9 characters long; it holds at most 8"},
      {"payable account too long",
       {"post", "-c", "01", "-u", "MATRIZ", "--to", "31032024", "--ipi-payable", "213010010001"},
       "--ipi-payable '213010010001' is 12 characters long"},
      {"item too long",
       {"item-account", "add", "-c", "01", "-u", "MATRIZ", "-i", "PROD-001-WITH-SUFFIX", "-f", "5102"},
       "item 'PROD-001-WITH-SUFFIX' is 20 characters long"},
      {"unknown company", {"post", "-c", "07", "-u", "MATRIZ", "--to", "31032024"}, "unknown company '07'"},
      {"unknown unit",
       {"item-account", "add", "-c", "01", "-u", "NOWHERE", "-i", "PROD-001", "-f", "5102"},
       "unknown unit 'NOWHERE'"},
      {"missing option", {"post", "-c", "01", "-u", "MATRIZ"}, "--to is required"},
      {"unknown command", {"frob"}, "unknown command 'frob'"},
      {"blank payable account",
       {"post", "-c", "01", "-u", "MATRIZ", "--to", "31032024", "--ipi-payable", ""},
       "--ipi-payable is blank; give an account of the chart of accounts of company 01"},
      {"payable account not in the chart",
       {"post", "-c", "01", "-u", "MATRIZ", "--to", "31032024", "--icms-payable", "99999999"},
       "--icms-payable '99999999' is not in the chart of accounts of company 01"},
      {"fiscal code too short",
       {"item-account", "add", "-c", "01", "-u", "MATRIZ", "-i", "PROD-001", "-f", "61"},
       "fiscal code '61' has 2 characters; a fiscal code has exactly 4"},
      {"unknown fiscal code",
       {"item-account", "add", "-c", "01", "-u", "MATRIZ", "-i", "PROD-001", "-f", "6109"},
       "fiscal code '6109' does not exist in company 01, unit MATRIZ (no GRLACOFI row); the unit's fiscal codes are "
       "5102, 5910, 5933, 5949, 6102"},
      {"item without sales parameters",
       {"item-account", "add", "-c", "01", "-u", "MATRIZ", "-i", "PROD-099", "-f", "6102"},
       "item 'PROD-099' has no sales parameters in company 01, unit MATRIZ"},
      {"item account not in the chart",
       {"item-account", "change", "-c", "01", "-u", "MATRIZ", "-i", "PROD-002", "-f", "6102", "--revenue", "3110"},
       "--revenue '3110' is not in the chart of accounts"},
      {"blank item account",
       {"item-account", "add", "-c", "01", "-u", "MATRIZ", "-i", "PROD-001", "-f", "6102", "--ledger", " "},
       "--ledger is blank"},
      {"demo on a filled database", {"demo"}, "the database already holds company 01, so the demo was not written"},
  };
  for (const auto &c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.exit, 2) << c.name << "\n" << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.name;
  }
  EXPECT_EQ(snapshot(), before);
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

TEST_P(LedgerProgram, UnreachableServerShowsTheDriversMessage) {
  if (GetParam() != Engine::PostgreSQL)
    GTEST_SKIP() << "a server connection";
  for (const bool json : {false, true}) {
    std::vector<std::string> args = {
        "--connect", "Driver=PostgreSQL ANSI;Server=127.0.0.1;Port=1;Database=postgres;UID=postgres;PWD=;",
        "post",      "-c",
        "01",        "-u",
        "MATRIZ",    "--to",
        "31032024"};
    if (json)
      args.push_back("--json");
    const Result r = run(args, /*withTarget=*/false);
    EXPECT_EQ(r.exit, 3) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("cannot open the database"));
    EXPECT_THAT(r.err, HasSubstr("SQLSTATE "));
    if (json) {
      EXPECT_THAT(r.out, HasSubstr("\"sqlState\":\""));
    }
  }
}

TEST_P(LedgerProgram, DatabaseFileMistakesAreNamedInOneLineAndCreateNothing) {
  if (GetParam() != Engine::SQLite)
    GTEST_SKIP() << "the embedded database file";
  std::ofstream(dir_ / "notes.txt") << "CREATE TABLE is not what this file holds\n";
  const std::string typo = (dir_ / "typo.sqlite").string();
  const struct {
    const char *name;
    std::vector<std::string> target;
    int exit;
    std::string message;
  } cases[] = {
      {"misspelt file", {"--db", typo}, 3, "there is no database file '" + typo + "'; create it with: ledger --db"},
      {"missing directory",
       {"--db", (dir_ / "no-such-dir" / "ledger.sqlite").string()},
       3,
       "the directory '" + (dir_ / "no-such-dir").string() + "' does not exist"},
      {"not a database", {"--db", (dir_ / "notes.txt").string()}, 3, "is not a database file"},
      {"empty connection string", {"--connect", ""}, 2, "--connect is empty"},
  };
  for (const auto &c : cases)
    for (const char *command : {"post", "init"}) {
      if (std::string(command) == "init" && c.exit == 3 && c.name == std::string("misspelt file"))
        continue; // init creates it
      std::vector<std::string> args = c.target;
      if (std::string(command) == "post")
        args.insert(args.end(), {"post", "-c", "01", "-u", "MATRIZ", "--to", "31032024"});
      else
        args.push_back("init");
      const Result r = run(args, /*withTarget=*/false);
      EXPECT_EQ(r.exit, c.exit) << c.name << " " << command << "\n" << r.out << r.err;
      EXPECT_THAT(r.err, HasSubstr(c.message)) << c.name << " " << command;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << " " << command << ": " << r.err;
    }
  EXPECT_FALSE(std::filesystem::exists(typo));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ledger.sqlite")); // the default file was not used either
  EXPECT_EQ(slurp((dir_ / "notes.txt").string()), "CREATE TABLE is not what this file holds\n");
}

TEST_P(LedgerProgram, ReadOnlyDatabaseIsNamed) {
  if (GetParam() != Engine::SQLite)
    GTEST_SKIP() << "the embedded database file";
  demo();
  const std::string before = snapshot();
  db_.reset();
  // The file and its directory belong to root: as nobody, neither can be written.
  const bool asRoot = geteuid() == 0;
  if (!asRoot) {
    std::filesystem::permissions(target_[1], std::filesystem::perms::owner_read);
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  const Result r = run({"post", "-c", "01", "-u", "MATRIZ", "--to", "31032024"}, true, asRoot);
  if (!asRoot)
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
  EXPECT_EQ(r.exit, 3) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("the database file '" + target_[1] + "' is read-only for this user"));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(snapshot(), before);
}

TEST_P(LedgerProgram, InitCreatesTheMissingTablesAndNothingElse) {
  Result r = run({"post", "-c", "01", "-u", "MATRIZ", "--to", "31032024"});
  EXPECT_EQ(r.exit, 3) << r.out << r.err;
  EXPECT_THAT(r.err, GetParam() == Engine::SQLite ? HasSubstr("there is no database file")
                                                  : HasSubstr("create them with ledger init"));

  r = run({"--json", "init"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const auto created = nlohmann::json::parse(r.out)["tablesCreated"];
  EXPECT_EQ(created.size(), 22u) << r.out;
  EXPECT_EQ(count("SELECT COUNT(*) FROM GRLAPCTB") + count("SELECT COUNT(*) FROM VNDANFCD") +
                count("SELECT COUNT(*) FROM CTBAPLCT"),
            0);

  r = run({"init"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("nothing was created"));
  r = run({"post", "-c", "01", "-u", "MATRIZ", "--to", "31032024"});
  EXPECT_EQ(r.exit, 2);
  EXPECT_THAT(r.err, HasSubstr("unknown company '01'"));
}

// Every invocation with --json prints one JSON object: success, refusal,
// usage error and database error alike.
TEST_P(LedgerProgram, JsonIsOneObjectForEveryOutcome) {
  demo();
  const std::string missing = (dir_ / "missing.sqlite").string();
  const struct {
    const char *name;
    std::vector<std::string> args;
    bool withTarget;
    int exit;
  } cases[] = {
      {"done",
       {"post", "-c", "01", "-u", "MATRIZ", "--from", "01032024", "--to", "31032024", "--allow-partial"},
       true,
       0},
      {"refused by the module",
       {"post", "-c", "01", "-u", "FILIAL01", "--from", "01032024", "--to", "31032024"},
       true,
       1},
      {"unknown company", {"post", "-c", "07", "-u", "MATRIZ", "--to", "31032024"}, true, 2},
      {"missing option", {"post", "-c", "01", "-u", "MATRIZ"}, true, 2},
      {"unknown option", {"post", "--frob"}, true, 2},
      {"unknown command", {"frob"}, true, 2},
      {"no command", {}, true, 2},
      {"invalid UTF-8 echoed", {"post", "-c", "01", "-u", "\xff\xfeMATRIZ1", "--to", "31032024"}, true, 2},
      {"database error", {"--db", missing, "post", "-c", "01", "-u", "MATRIZ", "--to", "31032024"}, false, 3},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run(args, c.withTarget);
    EXPECT_EQ(r.exit, c.exit) << c.name << "\n" << r.out << r.err;
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.name << ": " << r.out;
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(r.out)) << c.name << ": " << r.out;
    ASSERT_TRUE(j.is_object()) << c.name;
    EXPECT_EQ(j["exit"], c.exit) << c.name;
    if (c.exit != 0)
      EXPECT_FALSE(j.value("error", "").empty()) << c.name << ": " << r.out;
    else
      EXPECT_FALSE(j.contains("error")) << c.name;
  }

  // Dates are ISO, amounts decimal strings; keys are camelCase, and purge
  // counts are keyed by table.
  Result r =
      run({"--json", "post", "-c", "01", "-u", "MATRIZ", "--from", "01032024", "--to", "31032024", "--allow-partial"});
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["periodAfter"], "2024-02-29");
  EXPECT_EQ(j["periodEnd"], "2024-03-31");
  EXPECT_EQ(j["postedUpTo"], "2024-03-31");
  EXPECT_EQ(j["ledgerDebits"], "16492.38"); // with February's 472.00
  r = run({"--json", "purge", "fiscal-code", "-c", "01", "-u", "MATRIZ", "6102"});
  j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["removed"], nlohmann::json::parse(R"({"GRLACOFI":1,"VNDAITCE":1})")) << r.out;
  r = run({"--json", "item-account", "show", "-c", "01", "-u", "MATRIZ", "-i", "PROD-003", "-f", "5102"});
  j = nlohmann::json::parse(r.out);
  for (const auto &[key, value] : j["accounts"].items())
    EXPECT_THAT(key, ::testing::MatchesRegex("[a-z][a-zA-Z]*")) << r.out;
}

TEST_P(LedgerProgram, MissingModuleLibraryStopsBeforeAnyWork) {
  demo();
  const std::string before = snapshot();
  std::filesystem::create_directories(dir_ / "empty");
  const Result r =
      run({"--module-root", (dir_ / "empty").string(), "post", "-c", "01", "-u", "MATRIZ", "--to", "31032024"});
  EXPECT_EQ(r.exit, 4) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("the module PGMS\\INVPOSTG.DLL cannot be loaded"));
  EXPECT_EQ(snapshot(), before);
}

TEST_P(LedgerProgram, ItemAccountRoundTrip) {
  demo();
  const std::vector<std::string> key = {"-c", "01", "-u", "MATRIZ", "-i", "PROD-001", "-f", "6102"};
  auto with = [&](std::vector<std::string> head, std::vector<std::string> tail = {}) {
    head.insert(head.end(), key.begin(), key.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // An account whose code holds a quote travels as a value, not as SQL.
  db().exec("INSERT INTO CTBAPLCT (APLCT_EMPRESA, APLCT_CONTA, APLCT_NOME) VALUES ('01', " + padded("O'NEIL", 11) +
            ", " + padded("Conta O'Neil", 40) + ")");
  Result r =
      run(with({"item-account", "add"}, {"--revenue", "31101002", "--icms-expense", "O'NEIL", "--date", "05042024"}));
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_THAT(r.out, ContainsRegex("revenue account: +31101002 Receita de venda interestadual"));
  // The accounts not named come from the item's sales parameters, and the
  // report says so.
  EXPECT_THAT(r.out, ContainsRegex("sales-returns account: +41201001 Devoluções de vendas"));
  EXPECT_THAT(r.out, HasSubstr("Taken from the item's sales parameters in the unit (not named on the command line): "
                               "ledger account, sales-returns account, IPI expense account, ICMS rate-difference"));
  EXPECT_EQ(db().scalar("SELECT AITCE_ULT_ATUALIZA || AITCE_CNT_RECEITA || AITCE_CNT_DESP_ICM || '|' FROM VNDAITCE "
                        "WHERE AITCE_COD_ITEM = " +
                        padded("PROD-001", 16) + " AND AITCE_COD_FISCAL = '6102'"),
            GetParam() == Engine::SQLite ? "2024040531101002   O'NEIL     |" : "2024040531101002O'NEIL|");

  r = run(with({"item-account", "add"}));
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.err, HasSubstr("already exists"));

  r = run(with({"item-account", "change"}, {"--icms-expense", "33102002", "--date", "06042024"}));
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_THAT(r.out, ContainsRegex("ICMS expense account +O'NEIL Conta O'Neil +33102002 ICMS"));
  EXPECT_THAT(r.out, Not(HasSubstr("revenue account:"))); // unchanged, so not listed

  r = run(with({"--json", "item-account", "show"}));
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"status\":\"00000\""));
  EXPECT_THAT(r.out, HasSubstr("\"date\":\"2024-04-06\""));
  EXPECT_THAT(r.out, HasSubstr("\"revenue\":\"31101002\",\"returns\":\"41201001\""));
  EXPECT_THAT(r.out, HasSubstr("\"issExpense\":\"\",")); // blank in the sales parameters too

  r = run(with({"item-account", "remove"}));
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("1 row(s)"));
  r = run(with({"item-account", "show"}));
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.err, HasSubstr("status 01027: there is no item-account row"));

  // A fiscal code alone removes every item of it in the unit.
  r = run({"item-account", "remove", "-c", "01", "-u", "MATRIZ", "-f", "5102"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(count("SELECT COUNT(*) FROM VNDAITCE"), 1);
}

TEST_P(LedgerProgram, AccountInUseNamesTheTableFamily) {
  demo();
  // February's receivables account is in the ledger, which comes first.
  const Result ledgerEntry = run({"account-in-use", "-c", "01", "11201001"});
  EXPECT_THAT(ledgerEntry.out, HasSubstr("Result 00779: ")) << ledgerEntry.err;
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

TEST_P(LedgerProgram, PurgesReportWhatTheyRemoved) {
  demo();
  Result r = run({"purge", "fiscal-code", "-c", "01", "-u", "MATRIZ", "6102"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_THAT(r.out, ContainsRegex("fiscal code rows \\(GRLACOFI\\): +1 removed"));
  EXPECT_THAT(r.out, ContainsRegex("item-account rows \\(VNDAITCE\\): +1 removed"));

  r = run({"purge", "product", "-c", "01", "-u", "MATRIZ", "PROD-001", "--text", "descontinuado"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_THAT(r.out, ContainsRegex("item master rows \\(ENGAITCD\\): +1 removed"));
  EXPECT_THAT(r.out, ContainsRegex("sales parameter rows \\(VNDAVITM, every company and unit\\): +2 removed"));
  EXPECT_THAT(r.out, ContainsRegex("audit trail records \\(GRLAAUDT\\): +1 written"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM VNDAVITM WHERE AVITM_COD_ITEM = " + padded("PROD-001", 16)), 0);

  r = run({"purge", "item", "-c", "01", "-u", "MATRIZ", "PROD-003"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_THAT(r.out, ContainsRegex("item-account rows \\(VNDAITCE, every company and unit\\): +1 removed"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM VNDAITCE"), 0);
}

// The program loads only its own modules: a library planted in the current
// directory is not taken for an empty MODULE_ROOT, and an installed copy
// (bin/ledger and the module root installed with it) takes its own modules
// even while the build tree it was made in still exists.
TEST_P(LedgerProgram, ModuleRootIsTheProgramsOwn) {
  demo();
  const auto plant = [](const std::filesystem::path &file) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "not a library";
  };
  plant(dir_ / "PGMS" / "CRI" / "ACUSECHK.so");
  environment_["MODULE_ROOT"] = "";
  Result r = run({"account-in-use", "-c", "01", "99999999"});
  EXPECT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("ACUSECHK")));

  const auto prefix = dir_ / "installed";
  std::filesystem::create_directories(prefix / "bin");
  std::filesystem::copy_file(LEDGER_PROGRAM, prefix / "bin" / "ledger");
  const auto modules = (prefix / "bin" / LEDGER_MODULES_FROM_BIN).lexically_normal();
  std::filesystem::create_directories(modules);
  std::filesystem::copy(TESTBED_MODULE_ROOT, modules, std::filesystem::copy_options::recursive);
  program_ = (prefix / "bin" / "ledger").string();
  for (const auto &root : {std::optional<std::string>(), std::optional<std::string>("")}) {
    environment_["MODULE_ROOT"] = root;
    r = run({"account-in-use", "-c", "01", "99999999"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
  }
  // The installed copy's own library is the one it loads.
  std::filesystem::remove(modules / "PGMS" / "CRI" / "ACUSECHK.so");
  plant(modules / "PGMS" / "CRI" / "ACUSECHK.so");
  r = run({"account-in-use", "-c", "01", "99999999"});
  EXPECT_EQ(r.exit, 4) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr((modules / "PGMS" / "CRI" / "ACUSECHK.so").string()));
}

// A backslash is an ordinary character, even on a PostgreSQL database whose
// sessions start with standard_conforming_strings off: a payload that would
// otherwise end the quoted value early and comment out the key changes
// exactly its own row and is stored as typed.
TEST_P(LedgerProgram, BackslashesAreOrdinaryCharactersEvenWhereTheDatabaseDefaultIsOff) {
  if (GetParam() == Engine::PostgreSQL) {
    ledger::Connection(pgBase()).exec("ALTER DATABASE " + database_ + " SET standard_conforming_strings = off");
    ASSERT_EQ(db().scalar("SELECT reset_val FROM pg_settings WHERE name = 'standard_conforming_strings'"), "off");
  }
  demo();
  chartAccount("AAAAAAAAAA\\", "Conta com barra invertida");
  chartAccount("::char(1)--", "Conta com aspas");
  const std::string others = "SELECT COUNT(*) FROM VNDAITCE WHERE AITCE_CNT_CONTABIL = " + padded("41101001", 11);
  const long long untouched = count(others);
  const Result r = run({"item-account", "change", "-c", "01", "-u", "MATRIZ", "-i", "PROD-002", "-f", "6102",
                        "--ledger", "AAAAAAAAAA\\", "--revenue", "::char(1)--"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_EQ(db().scalar("SELECT AITCE_CNT_CONTABIL || '|' || AITCE_CNT_RECEITA FROM VNDAITCE WHERE AITCE_COD_ITEM = " +
                        padded("PROD-002", 16) + " AND AITCE_COD_FISCAL = '6102'"),
            "AAAAAAAAAA\\|::char(1)--");
  EXPECT_EQ(count(others), untouched - 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM VNDAITCE WHERE AITCE_CNT_RECEITA = '::char(1)--'"), 1);
}

// Accented input from the terminal is stored one byte per character and
// counted in characters; what the program prints, JSON included, is UTF-8.
TEST_P(LedgerProgram, AccentedInputAndOutput) {
  demo();
  // The item's sales parameters and the account, in the fields' code page.
  db().exec("INSERT INTO VNDAVITM (AVITM_EMPRESA, AVITM_UNIDADE, AVITM_COD_ITEM, AVITM_DESCRICAO) VALUES ('01', "
            "'MATRIZ  ', " +
            padded("PR\xD3"
                   "D-00000000001",
                   16) +
            ", " + padded("Produto acentuado", 40) + ")");
  chartAccount("CONTA-\xC7\xC3O", "Conta de constru\xC7\xC3O");
  const std::vector<std::string> key = {"-c", "01", "-u", "MATRIZ", "-i", "PRÓD-00000000001", "-f", "5102"};
  auto with = [&](std::vector<std::string> head, std::vector<std::string> tail = {}) {
    return joined(std::move(head), key, tail);
  };
  Result r = run(with({"item-account", "add"}, {"--revenue", "31102001", "--ledger", "CONTA-ÇÃO"}));
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("item PRÓD-00000000001, fiscal code 5102"));
  EXPECT_THAT(r.out, ContainsRegex("revenue account: +31102001 Receita de serviços"));
  EXPECT_THAT(r.out, ContainsRegex("ledger account: +CONTA-ÇÃO Conta de construÇÃO"));
  EXPECT_EQ(db().scalar("SELECT AITCE_COD_ITEM || AITCE_CNT_CONTABIL || '|' FROM VNDAITCE WHERE AITCE_COD_ITEM = " +
                        padded("PR\xD3"
                               "D-00000000001",
                               16)),
            "PR\xD3"
            "D-00000000001CONTA-\xC7\xC3O" +
                std::string(GetParam() == Engine::SQLite ? "  " : "") + "|");

  r = run(with({"--json", "item-account", "show"}));
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const auto shown = nlohmann::json::parse(r.out); // throws on anything but valid UTF-8
  EXPECT_EQ(shown["item"], "PRÓD-00000000001");
  EXPECT_EQ(shown["accounts"]["ledger"], "CONTA-ÇÃO");

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"PRÓD-000000000012", "item 'PRÓD-000000000012' is 17 characters long; it holds at most 16"},
      {"PRÓDł", "character 5 (U+0142) is not in Windows-1252"},
      {"PR\xD3"
       "D",
       "not UTF-8 at character 3"},
  };
  for (const auto &[item, message] : refused)
    for (const bool json : {false, true}) {
      std::vector<std::string> args = {"item-account", "add", "-c", "01", "-u", "MATRIZ", "-i", item, "-f", "5102"};
      if (json)
        args.push_back("--json");
      r = run(args);
      EXPECT_EQ(r.exit, 2) << item << r.out << r.err;
      EXPECT_THAT(r.err, HasSubstr(message)) << item;
      if (json) {
        EXPECT_NO_THROW(EXPECT_EQ(nlohmann::json::parse(r.out)["exit"], 2)) << r.out;
      }
    }
  EXPECT_EQ(count("SELECT COUNT(*) FROM VNDAITCE"), 3);
}

// Every row of the tables the maintenance commands touch, in a fixed order.
std::string maintainedRows(ledger::Connection &db) {
  std::string all;
  for (const char *table : {"ENGAITCD", "VNDAVITM", "VNDAITCE", "GRLACOFI", "GRLAAUDT"}) {
    std::vector<std::string> rows;
    for (const auto &row : db.query(std::string("SELECT * FROM ") + table)) {
      rows.emplace_back();
      for (const auto &v : row)
        rows.back() += v.value_or("NULL") + "|";
    }
    std::sort(rows.begin(), rows.end());
    all += std::string(table) + ":\n";
    for (const auto &row : rows)
      all += row + "\n";
  }
  return all;
}

// A maintenance command is one transaction: when the database refuses one of
// its statements after others have run, everything is rolled back, the
// program says which module failed and why, and exits 3. The refusal is the
// database's own (a trigger that keeps VNDAITCE rows), reached after the
// purges have already deleted from other tables.
TEST_P(LedgerProgram, MaintenanceThatFailsHalfwayChangesNothing) {
  demo();
  const bool pg = GetParam() == Engine::PostgreSQL;
  if (pg) {
    db().exec("CREATE FUNCTION keep_rows() RETURNS trigger LANGUAGE plpgsql AS "
              "$$ BEGIN RAISE EXCEPTION 'item accounts are kept'; END $$");
    db().exec("CREATE TRIGGER keep_deleted BEFORE DELETE ON VNDAITCE FOR EACH ROW EXECUTE FUNCTION keep_rows()");
    db().exec("CREATE TRIGGER keep_updated BEFORE UPDATE ON VNDAITCE FOR EACH ROW EXECUTE FUNCTION keep_rows()");
  } else {
    db().exec("CREATE TRIGGER keep_deleted BEFORE DELETE ON VNDAITCE BEGIN SELECT RAISE(ABORT, 'item accounts are "
              "kept'); END");
    db().exec("CREATE TRIGGER keep_updated BEFORE UPDATE ON VNDAITCE BEGIN SELECT RAISE(ABORT, 'item accounts are "
              "kept'); END");
  }
  const std::string before = maintainedRows(db());
  const long long records = count("SELECT COUNT(*) FROM GRLATRIL");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"purge", "item", "PROD-003"}, "the purge of sales item PROD-003 failed"},
      {{"purge", "product", "-c", "01", "-u", "MATRIZ", "PROD-003"}, "the purge of product PROD-003 failed"},
      {{"purge", "fiscal-code", "-c", "01", "-u", "MATRIZ", "6102"}, "the purge of fiscal code 6102 failed"},
      {{"item-account", "change", "-c", "01", "-u", "MATRIZ", "-i", "PROD-003", "-f", "5102", "--revenue", "31101002"},
       "changing the item-account row of company 01, unit MATRIZ, item PROD-003, fiscal code 5102 failed"},
      {{"item-account", "remove", "-i", "PROD-002", "--everywhere"}, "removing the item-account rows of item PROD-002"},
  };
  for (const auto &[args, what] : cases) {
    const Result r = run(args);
    EXPECT_EQ(r.exit, 3) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(what));
    EXPECT_THAT(r.err, HasSubstr("rolled back whole, nothing was changed"));
    EXPECT_THAT(r.err, HasSubstr("item accounts are kept")) << "the database's reason";
    EXPECT_EQ(maintainedRows(db()), before) << args[0] << " " << args[1];
    EXPECT_EQ(count("SELECT COUNT(*) FROM GRLATRIL"), records) << "no audit trail record of what was rolled back";
  }
}

// SQLite ends a transaction by itself on some failures (a full disk; here a
// trigger's RAISE(ROLLBACK) on the fiscal code's own row), and its driver then
// lets the purge's later deletes take effect one by one. The program finds
// the transaction gone and says that part of the purge may have taken effect,
// never that nothing was changed.
TEST_P(LedgerProgram, MaintenanceWhoseTransactionTheDatabaseEndedSaysSo) {
  if (GetParam() != Engine::SQLite)
    GTEST_SKIP() << "PostgreSQL never ends a transaction behind its driver";
  demo();
  db().exec("CREATE TRIGGER disk_full BEFORE DELETE ON GRLACOFI BEGIN SELECT RAISE(ROLLBACK, 'database or disk is "
            "full'); END");
  const Result r = run({"purge", "fiscal-code", "-c", "01", "-u", "MATRIZ", "6102"});
  EXPECT_EQ(r.exit, 3) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("the purge of fiscal code 6102 failed and could not be rolled back whole, so part of "
                               "it may have taken effect"));
  EXPECT_THAT(r.err, HasSubstr("the database ended the transaction by itself part way"));
  EXPECT_THAT(r.err, Not(HasSubstr("nothing was changed")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM GRLACOFI WHERE ACOFI_CODIGO = '6102'"), 1);
}

// A purge of something that does not exist writes nothing, not even an audit
// record, and says so; a sales item is purged without a company or unit, and
// the report names the companies and units it touched.
TEST_P(LedgerProgram, PurgeOfNothingWritesNothingAndItemPurgeNamesItsPlaces) {
  demo();
  const std::string before = maintainedRows(db());
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"purge", "product", "-c", "01", "-u", "MATRIZ", "NOSUCH"},
        std::vector<std::string>{"purge", "item", "NOSUCH"},
        std::vector<std::string>{"purge", "fiscal-code", "-c", "01", "-u", "MATRIZ", "9999"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("nothing to remove"));
  }
  EXPECT_EQ(maintainedRows(db()), before);

  Result r = run({"purge", "item", "PROD-001"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("companies and units touched: company 01 unit FILIAL01, company 01 unit MATRIZ"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM VNDAVITM WHERE AVITM_COD_ITEM = " + padded("PROD-001", 16)), 0);

  r = run({"item-account", "remove", "-i", "PROD-002", "--everywhere"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("in company 01 unit MATRIZ."));
}

// Every byte a field can hold prints as one UTF-8 character and reads back as
// the same byte; the five bytes the code page leaves undefined print as U+FFFD.
TEST(CodePage, EveryStoredByteIsOneCharacterOfUtf8AndBack) {
  using namespace ledger::codepage;
  const std::string undefined = "\x81\x8D\x8F\x90\x9D";
  for (int b = 0x20; b <= 0xFF; ++b) {
    const std::string stored(1, static_cast<char>(b));
    const std::string shown = toUtf8(stored);
    EXPECT_EQ(width(shown), 1u) << b;
    if (undefined.find(stored) != std::string::npos)
      EXPECT_EQ(shown, "\xEF\xBF\xBD") << b;
    else
      EXPECT_EQ(toStored(shown), stored) << b;
  }
  EXPECT_EQ(toStored("PRÓD-00000000001").size(), 16u);
  EXPECT_EQ(toStored("€ Ç ã"), "\x80 \xC7 \xE3");
  // Messages only: what the code page lacks becomes one letter or "?".
  const std::string lossy = toStoredLossy("São Paulo ł 中");
  EXPECT_THAT(lossy, ::testing::StartsWith("S\xE3o Paulo "));
  EXPECT_EQ(lossy.size(), 13u) << lossy;
}

// The README's examples: each indented block of "$ ledger ..." lines, run in
// order in an empty directory as printed. The lines after a command, up to
// the next, are its output as the README shows it; "# exit N" after a
// command gives its exit code (0 otherwise).
struct Example {
  std::vector<std::string> args;
  int exit = 0;
  std::string output;
  bool hasOutput = false;
};

std::vector<std::vector<Example>> readmeExamples() {
  std::istringstream readme(slurp(README_FILE));
  std::vector<std::vector<Example>> blocks;
  bool inBlock = false;
  for (std::string line; std::getline(readme, line);) {
    if (!line.starts_with("    ")) {
      inBlock = false;
      continue;
    }
    const std::string text = line.substr(4);
    if (text.starts_with("$ ledger ")) {
      if (!inBlock)
        blocks.emplace_back();
      inBlock = true;
      Example e;
      std::string command = text.substr(9);
      if (const auto at = command.find("# exit "); at != std::string::npos) {
        e.exit = std::stoi(command.substr(at + 7));
        command.resize(at);
      }
      e.args = shellWords(command);
      blocks.back().push_back(std::move(e));
    } else if (inBlock) {
      blocks.back().back().output += text + "\n";
      blocks.back().back().hasOutput = true;
    }
  }
  return blocks;
}

TEST_P(LedgerProgram, ReadmeExamplesRunAsPrinted) {
  if (GetParam() != Engine::SQLite)
    GTEST_SKIP() << "the examples use the default embedded file";
  const auto blocks = readmeExamples();
  ASSERT_GE(blocks.size(), 2u);
  const auto base = dir_;
  int n = 0;
  for (const auto &block : blocks) {
    dir_ = base / ("example-" + std::to_string(++n));
    std::filesystem::create_directories(dir_);
    for (const auto &e : block) {
      const Result r = run(e.args, /*withTarget=*/false);
      std::string shown;
      for (const auto &a : e.args)
        shown += " " + a;
      EXPECT_EQ(r.exit, e.exit) << "ledger" << shown << "\n" << r.out << r.err;
      if (e.hasOutput) {
        EXPECT_EQ(r.out, e.output) << "ledger" << shown;
      }
    }
  }
  dir_ = base;
}

INSTANTIATE_TEST_SUITE_P(Engines, LedgerProgram, testbed::kEngines, testbed::engineParamName);

} // namespace
