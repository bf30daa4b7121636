// The ledger views as an accountant and an auditor use them: a listing of any
// size streams in constant memory, a workbook holds exactly the ledger, output
// that cannot be written is a failure, read-only use needs no write right, a
// name outside the code page does not stop a view, and init brings an older
// database's schema up to date.
#include "ledger_program.hpp"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using namespace ledgertest;
using nlohmann::json;

class LedgerViews : public LedgerProgram {
protected:
  // Inserts `count` copies of a row into a table: `values` is a SELECT list
  // (it may use i, the copy's number from 1).
  void generate(const std::string &table, long long count, const std::string &values) {
    db().exec("INSERT INTO " + table + " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(count) + ") SELECT " + values + " FROM n");
  }

  // Adds `count` generated entries to unit MATRIZ's ledger.
  void generateEntries(long long count) {
    generate("CTBALCON (CODIGOEMP, UNIDADE, CONTA_CONTABIL, DEB_CRED, VALOR, DATA_LANCTO, DATA_EMISSAO, HISTORICO, "
             "TIPO_NOTA, NUM_NOTA, LINHA_NOTA)",
             count,
             "'01', 'MATRIZ  ', '11201001   ', CASE WHEN i % 2 = 0 THEN 'D' ELSE 'C' END, 10.25, '20240301', "
             "'20240301', " +
                 padded("Generated entry of the listing test", 55) + ", 'S', '0000009999', '01'");
  }

  // Adds `count` generated records to the audit trail of unit MATRIZ.
  void generateRecords(long long count) {
    generate("GRLATRIL (ATRIL_MOMENTO, ATRIL_USUARIO_SO, ATRIL_EMPRESA, ATRIL_UNIDADE, ATRIL_COMANDO, "
             "ATRIL_ARGUMENTOS, ATRIL_ALTERACOES)",
             count,
             // The database sets a record's time (SQLite: refuses any other).
             std::string(GetParam() == Engine::SQLite ? "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')" : "''") +
                 ", 'tester', '01', 'MATRIZ  ', " + padded("unpost", 30) +
                 ", '-c 01 -u MATRIZ --invoice 1002', '{\"removed\":{\"CTBALCON\":22},\"updated\":{\"VNDANFCD\":1}}'");
  }

  // The program run through the shell (for redirections), with the test's
  // database, after `prefix` (a command that runs it); its exit status as the
  // shell reports it.
  Result shell(const std::vector<std::string> &args, const std::string &redirections, const std::string &prefix = "") {
    std::string command = prefix + shellWord(program_);
    for (const auto &a : target_)
      command += " " + shellWord(a);
    for (const auto &a : args)
      command += " " + shellWord(a);
    const std::string err = (dir_ / "shell.err").string();
    const std::string script = "cd " + shellWord(dir_.string()) + " && " + command + " " + redirections + " 2>" +
                               shellWord(err) + "; echo $? > " + shellWord((dir_ / "shell.exit").string());
    if (std::system(("bash -c " + shellWord(script)).c_str()) == -1)
      throw std::runtime_error("cannot start a shell");
    Result r;
    r.exit = std::atoi(slurp((dir_ / "shell.exit").string()).c_str());
    r.err = slurp(err);
    return r;
  }

  // The first rows of the listing (CSV, which begins with `header`) reach a
  // reader while the query is still open; when the reader stops, the program
  // ends at once, without a word.
  void expectFirstRowsWhileReading(const std::vector<std::string> &listing, const std::string &header) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::vector<std::string> all = {program_};
    all.insert(all.end(), target_.begin(), target_.end());
    all.emplace_back("--csv");
    all.insert(all.end(), listing.begin(), listing.end());
    std::vector<char *> argv;
    for (auto &a : all)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string errPath = (dir_ / "pipe.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string firstLines;
    char buffer[4096];
    while (std::count(firstLines.begin(), firstLines.end(), '\n') < 3) {
      const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      ASSERT_GT(n, 0);
      firstLines.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_THAT(firstLines, ::testing::StartsWith(header));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << listing[0] << " ended before its reader read the first rows";
    if (GetParam() == Engine::PostgreSQL) {
      EXPECT_EQ(db().count("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() AND state = "
                           "'idle in transaction'"),
                1);
    }
    close(pipeFds[0]);
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    EXPECT_EQ(slurp(errPath), "");
  }

  // Peak memory (kB) of a run of the program, its output to a file. A small
  // process of its own starts and measures it: the peak of a child of this
  // test would also count the memory this test had when it started the child.
  long peakMemory(const std::vector<std::string> &args) {
    const std::string measured = (dir_ / "peak.txt").string();
    const Result r = shell(args, "> " + shellWord((dir_ / "listing.out").string()),
                           "/usr/bin/time -f %M -o " + shellWord(measured) + " ");
    EXPECT_EQ(r.exit, 0) << r.err;
    return std::atol(slurp(measured).c_str());
  }
};

TEST_P(LedgerViews, ListingStreamsInConstantMemoryAndEndsQuietlyWhenItsReaderStops) {
  demoPosted();
  // AddressSanitizer keeps freed memory aside for a while; here it may not,
  // or every form would seem to grow with the listing.
  const char *asan = std::getenv("ASAN_OPTIONS");
  const std::string kept = asan != nullptr ? asan : "";
  setenv("ASAN_OPTIONS", (kept + ":quarantine_size_mb=1:thread_local_quarantine_size_kb=16").c_str(), 1);
  // The ledger's entries and the audit trail.
  const std::vector<std::vector<std::string>> listings = {{"entries", "-c", "01", "-u", "MATRIZ"},
                                                          {"audit", "-c", "01", "-u", "MATRIZ"}};
  const std::vector<std::vector<std::string>> forms = {{}, {"--json"}, {"--csv"}};
  generateEntries(2000);
  generateRecords(2000);
  std::vector<long> small;
  for (const auto &listing : listings)
    for (const auto &form : forms)
      small.push_back(peakMemory(joined(form, listing, {})));
  generateEntries(60000);
  generateRecords(60000);
  for (std::size_t l = 0, i = 0; l < listings.size(); ++l)
    for (std::size_t f = 0; f < forms.size(); ++f, ++i) {
      const long large = peakMemory(joined(forms[f], listings[l], {}));
      // Thirty times the rows: held whole, they would take over 100 MB more.
      EXPECT_LT(large - small[i], 16 * 1024) << listings[l][0] << " " << (forms[f].empty() ? "text" : forms[f][0])
                                             << ": " << small[i] << " kB -> " << large << " kB";
    }
  setenv("ASAN_OPTIONS", kept.c_str(), 1);
  if (asan == nullptr)
    unsetenv("ASAN_OPTIONS");

  expectFirstRowsWhileReading(listings[0], "entry,invoice,line,");
  expectFirstRowsWhileReading(listings[1], "record,when,databaseUser,");
}

// A day's entries interleaved with another day's, more than one batch of
// them: the listing of the day holds each of them once, in the order they
// were written.
TEST_P(LedgerViews, OneDayListsEveryEntryOfItOnceInTheOrderTheyWereWritten) {
  demoPosted();
  generateEntries(7000);
  db().exec("UPDATE CTBALCON SET DATA_EMISSAO = '20240302' WHERE DATA_EMISSAO = '20240301' AND LANCAMENTO % 3 = 0");
  const std::string day =
      " FROM CTBALCON WHERE CODIGOEMP = '01' AND UNIDADE = 'MATRIZ  ' AND DATA_EMISSAO = '20240301'";
  const long long count = this->count("SELECT COUNT(*)" + day);
  ASSERT_GT(count, 4000);

  const Result r = run({"--json", "entries", "-c", "01", "-u", "MATRIZ", "--from", "01032024", "--to", "01032024"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const json listed = json::parse(r.out);
  const json &entries = listed["entries"];
  ASSERT_EQ(static_cast<long long>(entries.size()), count);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i]["emitted"], "2024-03-01") << i;
    if (i > 0) {
      ASSERT_GT(entries[i]["entry"].get<long long>(), entries[i - 1]["entry"].get<long long>()) << i;
    }
  }
  EXPECT_EQ(std::to_string(entries.front()["entry"].get<long long>()), db().scalar("SELECT MIN(LANCAMENTO)" + day));
  EXPECT_EQ(std::to_string(entries.back()["entry"].get<long long>()), db().scalar("SELECT MAX(LANCAMENTO)" + day));
}

TEST_P(LedgerViews, WorkbookHoldsEveryEntryAsTheLedgerHasIt) {
  demoPosted();
  // A name that a spreadsheet would run as a formula, in the chart and so in
  // the listing.
  db().exec("UPDATE CTBAPLCT SET APLCT_NOME = " + padded("=HYPERLINK(\"http://x\",\"Clique\")", 40) +
            " WHERE APLCT_CONTA = " + padded("11201002", 11));
  const Result listed = run({"--json", "entries", "-c", "01", "-u", "MATRIZ", "--from", "01032024"});
  const json ledger = json::parse(listed.out);
  ASSERT_EQ(ledger["entries"].size(), 82u);

  const Result written = run({"entries", "-c", "01", "-u", "MATRIZ", "--xlsx", "entries.xlsx", "--from", "01032024"});
  ASSERT_EQ(written.exit, 0) << written.err;
  EXPECT_THAT(written.out, HasSubstr("Workbook written: entries.xlsx (82 rows)"));
  const json book = workbook("entries.xlsx");
  EXPECT_EQ(book["sheets"], json::array({"Entries", "Query"}));
  const json &sheet = book["Entries"];
  // The table below the title block: its header, the rows, the totals.
  const std::size_t header = sheet["header"];
  const json &cells = sheet["cells"];
  ASSERT_EQ(cells.size(), header + 1u + 82u + 1u);
  const char *keys[] = {"entry",   "invoice",     "line", "emitted", "posted",
                        "account", "accountName", "side", "amount",  "history"};
  EXPECT_EQ(cells[header], json::array({"entry", "invoice", "line", "emitted", "posted", "account", "name", "D/C",
                                        "amount", "history", "debit", "credit"}));
  for (std::size_t r = 0; r < 82; ++r) {
    const json &entry = ledger["entries"][r];
    const json &row = cells[header + 1 + r];
    for (std::size_t c = 0; c < 10; ++c) {
      const json &want = entry[keys[c]];
      if (std::string(keys[c]) == "amount")
        EXPECT_DOUBLE_EQ(row[c].get<double>(), std::stod(want.get<std::string>())) << r;
      else
        EXPECT_EQ(row[c], want) << "row " << r << " " << keys[c];
    }
  }
  // Texts are text whatever they begin with, amounts numbers with two
  // decimals, dates dates; a bold frozen header with an autofilter, the
  // totals in bold.
  EXPECT_EQ(sheet["types"], json::array({"n", "s", "s", "d", "d", "s", "s", "s", "n", "s", "n", "n"}));
  EXPECT_EQ(sheet["formats"][8], "#,##0.00");
  EXPECT_EQ(sheet["formats"][3], "dd/mm/yyyy");
  EXPECT_TRUE(sheet["headerBold"]);
  EXPECT_TRUE(sheet["lastBold"]);
  // The amount again under its side, for the totals.
  EXPECT_EQ(cells[header + 1][10], cells[header + 1][8]);
  EXPECT_EQ(cells[header + 1][11], nullptr);
  const json &asked = book["Query"]["cells"];
  EXPECT_EQ(asked[1], json::array({"company", "01"}));
  EXPECT_EQ(asked[3], json::array({"emitted from", "01/03/2024"}));
  EXPECT_EQ(asked[4][0], "when");
  EXPECT_EQ(asked[5][0], "by whom");

  // The same name in CSV is neutralised, the amounts are not.
  const Result csv = run({"--csv", "entries", "-c", "01", "-u", "MATRIZ", "--account", "11201002"});
  EXPECT_THAT(csv.out, HasSubstr(",\"'=HYPERLINK(\"\"http://x\"\",\"\"Clique\"\")\",D,4200.00,"));

  // The trial balance too: one row per account, then the totals.
  ASSERT_EQ(run({"balance", "-c", "01", "-u", "MATRIZ", "--xlsx", "balance.xlsx"}).exit, 0);
  const json balance = workbook("balance.xlsx");
  const json trial = json::parse(run({"--json", "balance", "-c", "01", "-u", "MATRIZ"}).out);
  const json &rows = balance["Accounts"]["cells"];
  const std::size_t top = balance["Accounts"]["header"];
  ASSERT_EQ(rows.size(), top + trial["accounts"].size() + 2);
  EXPECT_EQ(rows[top + 1][0], trial["accounts"][0]["account"]);
  EXPECT_EQ(rows.back()[0], "total");
  EXPECT_DOUBLE_EQ(rows.back()[4].get<double>(), std::stod(trial["debit"].get<std::string>()));
}

TEST_P(LedgerViews, OutputThatCannotBeWrittenIsAFailure) {
  demoPosted();
  for (const char *listing : {"entries", "audit"})
    for (const auto &form : std::vector<std::vector<std::string>>{{}, {"--json"}, {"--csv"}}) {
      const Result r = shell(joined(form, {listing, "-c", "01", "-u", "MATRIZ"}, {}), ">/dev/full");
      EXPECT_EQ(r.exit, 3) << listing << r.err;
      EXPECT_EQ(r.err, "ledger: cannot write the report to the standard output: No space left on device\n");
    }
  const Result book = shell({"balance", "-c", "01", "-u", "MATRIZ", "--xlsx", "/dev/full"}, ">/dev/null");
  EXPECT_EQ(book.exit, 3);
  EXPECT_THAT(book.err, HasSubstr("cannot write the workbook /dev/full"));
  EXPECT_EQ(std::count(book.err.begin(), book.err.end(), '\n'), 1) << book.err;
  const Result nowhere = run({"entries", "-c", "01", "-u", "MATRIZ", "--xlsx", "no/such/dir/e.xlsx"});
  EXPECT_EQ(nowhere.exit, 3);
  EXPECT_THAT(nowhere.err, HasSubstr("cannot write the workbook no/such/dir/e.xlsx: No such file or directory"));
}

TEST_P(LedgerViews, ReadCommandsNeedOnlyTheRightToRead) {
  demoPosted();
  const std::vector<std::vector<std::string>> reads = {
      {"entries", "-c", "01", "-u", "MATRIZ", "--invoice", "1002"},
      {"balance", "-c", "01", "-u", "MATRIZ"},
      {"item-account", "show", "-c", "01", "-u", "MATRIZ", "-i", "PROD-002", "-f", "6102"},
      {"account-in-use", "-c", "01", "99999999"},
      {"audit", "-c", "01", "-u", "MATRIZ"}};
  if (GetParam() == Engine::SQLite) {
    if (geteuid() != 0)
      GTEST_SKIP() << "runs the program as another user";
    if (const std::string why = reachableByNobody(); !why.empty())
      GTEST_SKIP() << why;
    db_.reset();
    namespace fs = std::filesystem;
    auto listing = [&] {
      std::vector<std::string> names;
      for (const auto &e : fs::directory_iterator(dir_))
        if (!e.path().filename().string().starts_with("std"))
          names.push_back(e.path().filename().string());
      std::sort(names.begin(), names.end());
      return names;
    };
    const auto before = listing();
    // An auditor's copy: the file and its directory can only be read.
    fs::permissions(target_[1], fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir_,
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
    for (const auto &args : reads) {
      const Result r = run(args, true, /*asNobody=*/true);
      EXPECT_EQ(r.exit, 0) << args[0] << ": " << r.err;
      EXPECT_EQ(r.err, "") << args[0];
    }
    EXPECT_EQ(listing(), before);
    // A writing command still says why it cannot run.
    EXPECT_THAT(run({"unpost", "-c", "01", "-u", "MATRIZ", "--invoice", "1002"}, true, true).err,
                HasSubstr("is read-only for this user"));
    fs::permissions(target_[1], fs::perms::none);
    const Result unreadable = run(reads[0], true, true);
    fs::permissions(dir_, fs::perms::owner_all);
    EXPECT_EQ(unreadable.exit, 3);
    EXPECT_EQ(unreadable.err, "ledger: the database file '" + target_[1] + "' cannot be read by this user\n");
    return;
  }
  // A role with the grants that README gives a read-only user.
  const bool pg = GetParam() == Engine::PostgreSQL;
  const std::string role = "reader_" + database_;
  ledger::Connection admin(serverBase(GetParam()));
  if (pg) {
    admin.exec("CREATE ROLE " + role + " LOGIN");
    db().exec("GRANT USAGE ON SCHEMA public TO " + role);
    db().exec("GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + role);
  } else {
    admin.exec("CREATE USER '" + role + "'@'%'");
    admin.exec("GRANT SELECT ON " + database_ + ".* TO '" + role + "'@'%'");
  }
  std::string asReader = target_[1];
  const auto uid = asReader.find("UID=");
  asReader.replace(uid, asReader.find(';', uid) - uid, "UID=" + role);
  for (const auto &args : reads) {
    const Result r = run(joined({"--connect", asReader}, args, {}), false);
    EXPECT_EQ(r.exit, 0) << args[0] << ": " << r.err;
  }
  const Result refused = run({"--connect", asReader, "unpost", "-c", "01", "-u", "MATRIZ", "--invoice", "1002"}, false);
  EXPECT_EQ(refused.exit, 3) << refused.err;
  EXPECT_THAT(refused.err, HasSubstr(pg ? "permission denied" : "UPDATE command denied"));
  if (pg) {
    db().exec("DROP OWNED BY " + role);
    db_.reset();
    admin.exec("DROP ROLE " + role);
  } else {
    admin.exec("DROP USER '" + role + "'@'%'");
  }
}

TEST_P(LedgerViews, NameOutsideTheCodePageIsMarkedAndNamedOnce) {
  if (GetParam() != Engine::PostgreSQL)
    GTEST_SKIP() << "a UTF-8 database that another program wrote to";
  demoPosted();
  ASSERT_EQ(db().scalar("SHOW server_encoding"), "UTF8");
  // Another program's name for account 11201002: "Łódź" (Ł and ź are not in
  // Windows-1252; ó is).
  db().exec("UPDATE CTBAPLCT SET APLCT_NOME = U&'\\0141\\00F3d\\017A' WHERE APLCT_CONTA = '11201002'");
  for (const auto &command : std::vector<std::vector<std::string>>{{"entries", "-c", "01", "-u", "MATRIZ"},
                                                                   {"balance", "-c", "01", "-u", "MATRIZ"}}) {
    const Result r = run(command);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\xEF\xBF\xBD\xC3\xB3"
                                 "d\xEF\xBF\xBD"))
        << command[0];
    EXPECT_EQ(r.err, "ledger: note: CTBAPLCT account 11201002 holds '\xC5\x81' (U+0141), a character that "
                     "Windows-1252 cannot hold (and 1 more); shown as \xEF\xBF\xBD\n")
        << command[0];
  }
}

TEST_P(LedgerViews, DatabaseErrorQuotesNoMoreThanTheStatementsStart) {
  demoPosted();
  db().exec("DROP TABLE CTBAPLCT");
  db().exec("CREATE TABLE CTBAPLCT (APLCT_EMPRESA CHAR(2), APLCT_CONTA CHAR(11))");
  const Result r = run({"entries", "-c", "01", "-u", "MATRIZ"});
  EXPECT_EQ(r.exit, 3);
  const std::string first = r.err.substr(0, r.err.find('\n'));
  EXPECT_LE(first.size(), 200u) << first;
  EXPECT_THAT(first, HasSubstr("SELECT e.LANCAMENTO"));
}

TEST_P(LedgerViews, InitAddsMissingIndexesAndNamesMissingColumns) {
  demo();
  const std::string onTable = GetParam() == Engine::MariaDB ? " ON CTBALCON" : "";
  db().exec("DROP INDEX CTBALCON_SALDO" + onTable);
  db().exec("DROP INDEX CTBALCON_EMISSAO" + onTable);
  Result r = run({"--json", "init"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["indexesCreated"], json::array({"CTBALCON_SALDO", "CTBALCON_EMISSAO"}));
  EXPECT_EQ(json::parse(run({"--json", "init"}).out)["indexesCreated"], json::array());

  // A table without a column is named, and nothing else is created.
  db().exec("DROP INDEX CTBALCON_NOTA" + onTable);
  db().exec("ALTER TABLE CTBAPLCT DROP COLUMN APLCT_NOME");
  r = run({"init"});
  EXPECT_EQ(r.exit, 3);
  EXPECT_THAT(r.err, HasSubstr("CTBAPLCT lacks APLCT_NOME"));
  EXPECT_THAT(run({"--json", "init"}).out, Not(HasSubstr("CTBALCON_NOTA")));
  db().exec("ALTER TABLE CTBAPLCT ADD COLUMN APLCT_NOME CHAR(40)");

  // What the trail's records of init say changed (read from the table: the
  // program reads no database that lacks a table).
  const auto initRecords = [&] {
    json changes = json::array();
    for (const auto &row :
         db().query("SELECT ATRIL_ALTERACOES FROM GRLATRIL WHERE RTRIM(ATRIL_COMANDO) = 'init' ORDER BY ATRIL_SEQ"))
      changes.push_back(json::parse(row[0].value_or("")));
    return changes;
  };
  // MariaDB commits each CREATE at once: a statement refused part-way leaves
  // what came before it, named by the message and by a trail record of the
  // init marked failed (the trail's own tables, gone here as from a database
  // made before the trail, are created first), and the next init creates the
  // rest. VNDAVITM is here a view that can no longer be read.
  if (GetParam() == Engine::MariaDB) {
    for (const char *table : {"VNDAITCE", "VNDAVITM", "GRLATRIL", "GRLAELOS"})
      db().exec(std::string("DROP TABLE ") + table);
    db().exec("CREATE TABLE GONE (X INTEGER)");
    db().exec("CREATE VIEW VNDAVITM AS SELECT X FROM GONE");
    db().exec("DROP TABLE GONE");
    r = run({"init"});
    EXPECT_EQ(r.exit, 3) << r.out;
    EXPECT_THAT(r.err, HasSubstr("what was created before it stays (the tables VNDAITCE, GRLATRIL, GRLAELOS and 13 "
                                 "indexes) and the trail records it: run init again"));
    EXPECT_TRUE(db().succeeds("SELECT COUNT(*) FROM VNDAITCE"));
    json records = initRecords();
    ASSERT_EQ(records.size(), 1u) << records.dump();
    EXPECT_EQ(records[0]["failed"], true);
    EXPECT_EQ(records[0]["tablesCreated"], json::array({"VNDAITCE", "GRLATRIL", "GRLAELOS"}));
    EXPECT_EQ(records[0]["indexesCreated"].size(), 13u);
    EXPECT_THAT(records[0]["error"].get<std::string>(), HasSubstr("VNDAVITM"));
    db().exec("DROP VIEW VNDAVITM");
    r = run({"--json", "init"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["tablesCreated"], json::array({"VNDAVITM"}));
    records = initRecords();
    ASSERT_EQ(records.size(), 2u) << records.dump();
    EXPECT_EQ(records[1], json::parse(R"({"tablesCreated":["VNDAVITM"]})"));
    EXPECT_EQ(json::parse(run({"--json", "init"}).out)["tablesCreated"], json::array());
    return;
  }
  // One transaction: a statement refused part-way leaves nothing created
  // (VNDAITCE comes before the index whose name is taken) and no record; the
  // record of the next init goes with its tables.
  db().exec("DROP TABLE VNDAITCE");
  db().exec("DROP INDEX CTBALCON_SALDO");
  db().exec("CREATE TABLE CTBALCON_SALDO (X INTEGER)");
  r = run({"init"});
  EXPECT_EQ(r.exit, 3) << r.out;
  EXPECT_THAT(r.err, HasSubstr("nothing was created"));
  EXPECT_FALSE(db().succeeds("SELECT COUNT(*) FROM VNDAITCE"));
  EXPECT_EQ(initRecords().size(), 0u);
  db().exec("DROP TABLE CTBALCON_SALDO");
  r = run({"--json", "init"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["tablesCreated"], json::array({"VNDAITCE"}));
  EXPECT_EQ(initRecords().back(), json::parse(R"({"tablesCreated":["VNDAITCE"]})"));
}

INSTANTIATE_TEST_SUITE_P(Engines, LedgerViews, testbed::kEngines, testbed::engineParamName);

} // namespace
