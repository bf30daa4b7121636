// Reaching the database: an unreachable server, a database file named
// wrongly or not writable, each in one line and creating nothing; and init,
// which creates the missing tables and nothing else.
#include "ledger_program.hpp"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>

using ::testing::HasSubstr;

namespace {

using namespace ledgertest;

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

// Our connections set up the library that the embedded engine's driver
// loads before it starts: it keeps no count of its memory (a lock taken at
// every allocation), whatever it holds.
TEST_P(LedgerProgram, EmbeddedEnginesLibraryKeepsNoCountOfItsMemory) {
  if (GetParam() != Engine::SQLite)
    GTEST_SKIP() << "the embedded engine";
  EXPECT_EQ(db().scalar("SELECT 1"), "1"); // a connection open, its memory held
  EXPECT_EQ(sqlite3_memory_used(), 0);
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
  if (asRoot)
    if (const std::string why = reachableByNobody(); !why.empty())
      GTEST_SKIP() << why;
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
  EXPECT_EQ(created.size(), 23u) << r.out;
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

// A post's trail record names every invoice it posted: the trail takes text
// of any length, also in a MariaDB database made when it took 64 KB.
TEST_P(LedgerProgram, TrailTakesRecordsOfAnyLength) {
  ASSERT_EQ(run({"init"}).exit, 0);
  if (GetParam() == Engine::MariaDB) {
    db().exec("ALTER TABLE GRLATRIL MODIFY ATRIL_ARGUMENTOS TEXT, MODIFY ATRIL_ALTERACOES TEXT");
    const Result r = run({"init"});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
  }
  // The database sets the time (SQLite checks that it is its own).
  const std::string now = GetParam() == Engine::SQLite ? "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')" : "''";
  const std::string changes(300000, 'x');
  db().exec("INSERT INTO GRLATRIL (ATRIL_MOMENTO, ATRIL_EMPRESA, ATRIL_UNIDADE, ATRIL_COMANDO, ATRIL_ARGUMENTOS, "
            "ATRIL_ALTERACOES) VALUES (" +
                now + ", '01', 'MATRIZ', 'long', ?, ?)",
            {ledger::text(changes, changes.size()), ledger::text(changes, changes.size())});
  const auto stored =
      db().query("SELECT ATRIL_ARGUMENTOS, ATRIL_ALTERACOES FROM GRLATRIL WHERE ATRIL_COMANDO = 'long'");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0][0], changes);
  EXPECT_EQ(stored[0][1], changes);
}

INSTANTIATE_TEST_SUITE_P(Engines, LedgerProgram, testbed::kEngines, testbed::engineParamName);

} // namespace
