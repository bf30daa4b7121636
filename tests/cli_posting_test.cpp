// ledger post among other runs and programs, and its rules for the period:
// concurrent runs of one unit post every invoice once; a held run lock
// refuses a second run and writes nothing; on the embedded database ledger
// writers take turns and a database kept locked by another program stops a
// run after one wait; the period only moves forward; an invoice that would be
// posted in part is refused unless --allow-partial says otherwise.
#include "ledger_program.hpp"
#include "store/locks.hpp"

#include <nlohmann/json.hpp>

#include <sys/mount.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

using ::testing::AnyOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using namespace ledgertest;

class PostingRuns : public LedgerProgram {
protected:
  // Every invoice of the demo's March is posted once and whole: the entries
  // of a clean run, no more.
  void expectMarchPostedOnce() {
    EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON WHERE DATA_EMISSAO > '20240229'"), 82);
    EXPECT_EQ(count("SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_FLAG_CTB = 'S'"), 6);
    for (const auto &[invoice, entries] : std::vector<std::pair<std::string, long long>>{
             {"0000001001", 20}, {"0000001002", 22}, {"0000001003", 8}, {"0000001004", 2}, {"0000001008", 30}})
      EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON WHERE NUM_NOTA = '" + invoice + "'"), entries) << invoice;
  }
};

long long jsonCount(const std::string &out, const std::string &key) {
  const auto answer = nlohmann::json::parse(out, nullptr, false);
  return answer.is_object() && answer.contains(key) ? answer[key].get<long long>() : -1;
}

TEST_P(PostingRuns, ConcurrentRunsOfOneUnitPostEveryInvoiceOnce) {
  demo();
  std::vector<Started> runs;
  std::vector<std::string> args = kMarch;
  args.insert(args.begin(), "--json");
  for (int i = 0; i < 4; ++i)
    runs.push_back(start(args, true, std::to_string(i)));
  long long invoicesPosted = 0, entriesWritten = 0;
  int refused = 0;
  for (const auto &started : runs) {
    const Result r = finish(started);
    ASSERT_THAT(r.exit, AnyOf(0, 1)) << r.out << r.err;
    if (r.exit == 1) {
      ++refused;
      EXPECT_THAT(r.err, HasSubstr("another posting run of company 01 unit MATRIZ is in progress"));
    } else {
      invoicesPosted += jsonCount(r.out, "invoicesPosted");
      entriesWritten += jsonCount(r.out, "entriesWritten");
    }
  }
  EXPECT_LT(refused, 4);
  // What the runs claim adds up to what the ledger holds.
  EXPECT_EQ(invoicesPosted, 5);
  EXPECT_EQ(entriesWritten, 82);
  expectMarchPostedOnce();
}

// Purges and item-account removals of the unit take the same lock: they would
// delete what a run is reading (a line whose item's sales parameters went
// between the run's check and its selection would be posted without it).
TEST_P(PostingRuns, HeldRunLockRefusesPostingUndoingAndPurgingInThatUnitOnly) {
  ASSERT_NO_FATAL_FAILURE(demoPosted());
  // Another run of MATRIZ, as the lock sees it: held on a connection of its
  // own (PostgreSQL) or through its own open lock file (SQLite).
  ledger::Connection other(connection());
  auto held = ledger::tryRunLock(other, "01", "MATRIZ");
  ASSERT_TRUE(held);
  const auto state = [this] {
    return snapshot() + "|" + db().scalar("SELECT COUNT(*) FROM VNDAVITM") + "|" +
           db().scalar("SELECT COUNT(*) FROM GRLACOFI") + "|" + db().scalar("SELECT COUNT(*) FROM ENGAITCD");
  };
  const std::string before = state();

  for (const auto &args :
       std::vector<std::vector<std::string>>{kMarch,
                                             {"unpost", "-c", "01", "-u", "MATRIZ", "--invoice", "1002"},
                                             {"purge", "fiscal-code", "-c", "01", "-u", "MATRIZ", "5949"},
                                             {"purge", "product", "-c", "01", "-u", "MATRIZ", "PROD-003"},
                                             {"item-account", "remove", "-c", "01", "-u", "MATRIZ", "-f", "5102"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.exit, 1) << args[0] << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("another posting run of company 01 unit MATRIZ is in progress")) << args[0];
    EXPECT_EQ(state(), before) << args[0];
  }
  // Another unit is not held up by it (FILIAL01 is refused by its own
  // posting lock row, in other words).
  const Result branch = run({"post", "-c", "01", "-u", "FILIAL01", "--from", "01032024", "--to", "31032024"});
  EXPECT_THAT(branch.err, Not(HasSubstr("another posting run")));
  EXPECT_THAT(branch.out, HasSubstr("Run status 00001"));

  held.reset();
  const Result undo = run({"unpost", "-c", "01", "-u", "MATRIZ", "--invoice", "1002"});
  EXPECT_EQ(undo.exit, 0) << undo.out << undo.err;
}

TEST_P(PostingRuns, RunLockDiesWithItsProcess) {
  demo();
  // A process that takes the run lock of MATRIZ and is then killed.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ledger::Connection own(connection());
    const auto lock = ledger::tryRunLock(own, "01", "MATRIZ");
    const char answer = lock ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1)
      _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  ASSERT_EQ(answer, 'y');
  EXPECT_EQ(run(kMarch).exit, 1);

  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  // PostgreSQL ends the killed session as soon as it sees the connection gone.
  Result r;
  for (int attempt = 0; attempt < 50; ++attempt) {
    r = run(kMarch);
    if (r.exit != 1 || r.err.find("another posting run") == std::string::npos)
      break;
    usleep(100000);
  }
  EXPECT_EQ(r.exit, 0) << r.out << r.err;
  expectMarchPostedOnce();
}

// The run lock belongs to its database: a run of company 01 unit MATRIZ in
// another database of the same server (another file on SQLite) goes on while
// this database's lock of that unit is held.
TEST_P(PostingRuns, RunLockHoldsOnlyItsOwnDatabase) {
  demo();
  ledger::Connection other(connection());
  auto held = ledger::tryRunLock(other, "01", "MATRIZ");
  ASSERT_TRUE(held);
  const std::vector<std::string> first = target_;

  struct Second {
    Engine engine;
    std::string database;
    ~Second() {
      if (!database.empty())
        ledger::Connection(serverBase(engine))
            .exec("DROP DATABASE IF EXISTS " + database + (engine == Engine::PostgreSQL ? " WITH (FORCE)" : ""));
    }
  } second{GetParam(), ""};
  if (GetParam() == Engine::SQLite) {
    target_ = {"--db", (dir_ / "second.sqlite").string()};
  } else {
    second.database = database_ + "_second";
    ledger::Connection(serverBase(GetParam())).exec("CREATE DATABASE " + second.database);
    target_ = {"--connect", withDatabase(serverBase(GetParam()), second.database)};
  }
  db_.reset();
  demo();
  const Result elsewhere = run(kMarch);
  EXPECT_EQ(elsewhere.exit, 0) << elsewhere.out << elsewhere.err;
  expectMarchPostedOnce();

  target_ = first;
  db_.reset();
  const Result here = run(kMarch);
  EXPECT_EQ(here.exit, 1) << here.out << here.err;
  EXPECT_THAT(here.err, HasSubstr("another posting run of company 01 unit MATRIZ is in progress"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON WHERE DATA_EMISSAO > '20240229'"), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, PostingRuns, testbed::kEngines, testbed::engineParamName);

// The embedded database only.
class EmbeddedLedger : public PostingRuns {};

TEST_P(EmbeddedLedger, LedgerWritersTakeTurnsInsteadOfFailingEachOther) {
  demo();
  db().exec("DELETE FROM CTBABLOQ");
  db_.reset();
  std::vector<Started> runs = {
      start(kMarch, true, "matriz"),
      start({"post", "-c", "01", "-u", "FILIAL01", "--from", "01032024", "--to", "31032024"}, true, "filial"),
      start({"item-account", "change", "-c", "01", "-u", "MATRIZ", "-i", "PROD-002", "-f", "6102", "--revenue",
             "31101001"},
            true, "change")};
  for (const auto &started : runs) {
    const Result r = finish(started);
    EXPECT_EQ(r.exit, 0) << started.out << r.out << r.err;
  }
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_FLAG_CTB = 'S' AND ANFCD_UNIDADE = " + padded("FILIAL01", 8)),
      1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_FLAG_CTB = 'S'"), 7);
  EXPECT_EQ(db().scalar("SELECT SUM(CASE WHEN DEB_CRED = 'D' THEN 1 ELSE -1 END * " + centsSql("VALOR") +
                        ") "
                        "FROM CTBALCON"),
            "0");
}

TEST_P(EmbeddedLedger, DatabaseKeptLockedByAnotherProgramStopsTheRunAfterOneWait) {
  demo();
  const std::string before = snapshot();
  // Another program holds the database's write lock for the whole run.
  db().setAutocommit(false);
  db().exec("UPDATE CTBAPLCT SET APLCT_TIPO = 'A'");
  const auto started = std::chrono::steady_clock::now();
  const Result r = run(kMarch);
  const auto waited = std::chrono::steady_clock::now() - started;
  db().rollback();
  db().setAutocommit(true);
  EXPECT_EQ(r.exit, 3) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("stays locked by another program"));
  // One wait, not one per invoice.
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(run(kMarch).exit, 0);
}

TEST_P(EmbeddedLedger, DatabaseIsInWriteAheadLogMode) {
  demo();
  EXPECT_EQ(db().scalar("PRAGMA journal_mode"), "wal");
}

// A full disk for a moment, on a real filesystem: the database sits on a
// small tmpfs that is filled up before a large period is posted and freed as
// soon as the run reports its first failure. SQLite ends the open transaction
// by itself on a full disk and its driver then fails the rollback; the run
// stops there. The ledger holds only whole invoices after the run, and after
// a rerun it is the ledger of a clean run. Needs the right to mount (root).
TEST_P(EmbeddedLedger, FullDiskForAMomentLeavesOnlyWholeInvoices) {
  demo();
  // 3,000 April invoices of two lines each (8 entries per invoice).
  db().exec("INSERT INTO VNDANFCD (ANFCD_EMPRESA, ANFCD_UNIDADE, ANFCD_TIPO_NOTA, ANFCD_NUM_NOTA, ANFCD_TIPO_EMPR, "
            "ANFCD_CLIENTE, ANFCD_DATA_EMISSAO, ANFCD_TIPO_OPER, ANFCD_TIPO_NF, ANFCD_SERIE_NF, ANFCD_TOT_DUPL, "
            "ANFCD_FLAG_NOTA, ANFCD_FLAG_CTB) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i "
            "< 3000) SELECT '01', 'MATRIZ  ', 'S', SUBSTR(CAST(15000000000 + i AS TEXT), 2, 10), 'C', '00001', "
            "'20240415', 'VEN', 'NFE', '1  ', 200, 'I', ' ' FROM n");
  db().exec("INSERT INTO VNDANFLN (ANFLN_EMPRESA, ANFLN_UNIDADE, ANFLN_TIPO_NOTA, ANFLN_NUM_NOTA, ANFLN_LINHA_NOTA, "
            "ANFLN_PRODUTO, ANFLN_COD_FISCAL, ANFLN_VALOR_ICMS, ANFLN_VALOR_LINHA) SELECT ANFCD_EMPRESA, "
            "ANFCD_UNIDADE, 'S', ANFCD_NUM_NOTA, l.n, 'PROD-002        ', '5102', 18, 100 FROM VNDANFCD, (SELECT "
            "'01' AS n UNION ALL SELECT '02') l WHERE ANFCD_NUM_NOTA > '5000000000'");
  db_.reset();

  // The same database on a tmpfs of its own.
  const std::filesystem::path disk = dir_ / "disk";
  std::filesystem::create_directories(disk);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Unmount {
    std::filesystem::path path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};
  const std::string clean = target_[1];
  std::filesystem::copy_file(clean, disk / "ledger.sqlite");

  const std::vector<std::string> period = {"post",   "-c",       "01",   "-u",       "MATRIZ",
                                           "--from", "01032024", "--to", "30042024", "--allow-partial"};
  // The clean run, on the ordinary disk.
  ASSERT_EQ(run(period).exit, 0);
  const auto ledgerOf = [this] {
    std::multiset<std::string> entries;
    for (const auto &row : db().query("SELECT NUM_NOTA, LINHA_NOTA, DEB_CRED, CONTA_CONTABIL, VALOR FROM CTBALCON"))
      entries.insert(row[0].value_or("") + row[1].value_or("") + row[2].value_or("") + row[3].value_or("") + "|" +
                     row[4].value_or(""));
    return entries;
  };
  const auto cleanLedger = ledgerOf();
  ASSERT_GT(cleanLedger.size(), 3000u * 8u);
  db_.reset();

  // Every byte of the tmpfs taken but a few pages.
  target_[1] = (disk / "ledger.sqlite").string();
  const std::string filler = (disk / "filler").string();
  const int fill = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fill, 0);
  const std::vector<char> block(64 * 1024, 'x');
  off_t filled = 0;
  for (ssize_t n; (n = write(fill, block.data(), block.size())) > 0;)
    filled += n;
  ASSERT_EQ(ftruncate(fill, filled - 160 * 1024), 0);

  // The run; the space comes back at its first failure.
  const Started started = start(period, true, "full");
  bool freed = false;
  int status = 0;
  while (waitpid(started.pid, &status, WNOHANG) == 0) {
    if (!freed && slurp(started.err).find("SQLERRDL") != std::string::npos)
      freed = ftruncate(fill, 0) == 0;
    usleep(2000);
  }
  close(fill);
  std::filesystem::remove(filler);
  const std::string err = slurp(started.err);
  EXPECT_EQ(WEXITSTATUS(status), 1) << slurp(started.out) << err;
  ASSERT_THAT(err, HasSubstr("full")) << "the disk was full for the run";

  // Whole invoices only: posted with every entry of the clean run, or not
  // posted with none.
  std::map<std::string, long long> cleanCounts;
  for (const auto &entry : cleanLedger)
    ++cleanCounts[entry.substr(0, 10)];
  long long posted = 0;
  for (const auto &row : db().query("SELECT h.ANFCD_NUM_NOTA, h.ANFCD_FLAG_CTB, COUNT(e.NUM_NOTA) FROM VNDANFCD h "
                                    "LEFT JOIN CTBALCON e ON e.NUM_NOTA = h.ANFCD_NUM_NOTA WHERE h.ANFCD_UNIDADE = "
                                    "'MATRIZ  ' AND h.ANFCD_DATA_EMISSAO > '20240229' GROUP BY h.ANFCD_NUM_NOTA, "
                                    "h.ANFCD_FLAG_CTB")) {
    const std::string number = row[0].value_or("");
    const long long entries = std::stoll(row[2].value_or("0"));
    if (row[1].value_or("") == "S") {
      ++posted;
      EXPECT_EQ(entries, cleanCounts[number]) << number;
    } else {
      EXPECT_EQ(entries, 0) << number;
    }
  }
  EXPECT_LT(posted, 3005) << "the full disk stopped the run";
  EXPECT_EQ(db().scalar("PRAGMA integrity_check"), "ok");
  db_.reset();

  // The rerun posts the rest: the ledger of the clean run.
  const Result rerun = run(period);
  EXPECT_EQ(rerun.exit, 0) << rerun.out << rerun.err;
  EXPECT_EQ(ledgerOf(), cleanLedger);
  db_.reset();
}

INSTANTIATE_TEST_SUITE_P(Embedded, EmbeddedLedger, ::testing::Values(Engine::SQLite), testbed::engineParamName);

TEST_P(PostingRuns, PeriodOnlyMovesForwardAndEndsByToday) {
  ASSERT_NO_FATAL_FAILURE(demoPosted());
  const std::string before = snapshot();
  struct Case {
    std::vector<std::string> dates;
    std::string message;
  };
  for (const auto &c : std::vector<Case>{{{"--from", "01032024", "--to", "15032024"},
                                          "before 31032024, the date unit MATRIZ is already posted up to"},
                                         {{"--to", "01012099"}, "is after today"}}) {
    std::vector<std::string> args = {"post", "-c", "01", "-u", "MATRIZ", "--allow-partial"};
    args.insert(args.end(), c.dates.begin(), c.dates.end());
    const Result r = run(args);
    EXPECT_EQ(r.exit, 2) << c.message << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(snapshot(), before) << c.message;
  }
  // Ending on the recorded date is allowed; the report reads the date back.
  const Result again =
      run({"--json", "post", "-c", "01", "-u", "MATRIZ", "--from", "01032024", "--to", "31032024", "--allow-partial"});
  EXPECT_EQ(again.exit, 0) << again.out << again.err;
  EXPECT_THAT(again.out, HasSubstr("\"postedUpTo\":\"2024-03-31\""));
  EXPECT_EQ(snapshot(), before);
}

// A date by the system's clock, `days` from today, as DDMMYYYY.
std::string dayFromToday(int days) { return testbed::dayFromToday(days, "%d%m%Y"); }

std::string columnDate(const std::string &ddmmyyyy) {
  return ddmmyyyy.substr(4, 4) + ddmmyyyy.substr(2, 2) + ddmmyyyy.substr(0, 2);
}

// The recorded period never passes over an unposted invoice: a run up to
// today keeps today open; a period that would start after a gap with
// unposted invoices is refused, naming them; invoices on or before the
// recorded date that are not posted (an unpost undid them) are listed by the
// next post with the --from that reaches them.
TEST_P(PostingRuns, RecordedPeriodNeverSkipsAnInvoice) {
  ASSERT_NO_FATAL_FAILURE(demoPosted());
  const auto invoiceOf = [this](const std::string &number, const std::string &emitted) {
    db().exec("INSERT INTO VNDANFCD (ANFCD_EMPRESA, ANFCD_UNIDADE, ANFCD_TIPO_NOTA, ANFCD_NUM_NOTA, ANFCD_TIPO_EMPR, "
              "ANFCD_CLIENTE, ANFCD_DATA_EMISSAO, ANFCD_TIPO_OPER, ANFCD_TIPO_NF, ANFCD_SERIE_NF, ANFCD_TOT_DUPL, "
              "ANFCD_FLAG_NOTA, ANFCD_FLAG_CTB) VALUES ('01', " +
              padded("MATRIZ", 8) + ", 'S', " + padded(number, 10) + ", 'C', '00001', " + padded(emitted, 8) +
              ", 'VEN', 'NFE', '1  ', 100, 'I', ' ')");
    db().exec("INSERT INTO VNDANFLN (ANFLN_EMPRESA, ANFLN_UNIDADE, ANFLN_TIPO_NOTA, ANFLN_NUM_NOTA, "
              "ANFLN_LINHA_NOTA, ANFLN_PRODUTO, ANFLN_COD_FISCAL, ANFLN_VALOR_ICMS, ANFLN_VALOR_LINHA) VALUES ('01', " +
              padded("MATRIZ", 8) + ", 'S', " + padded(number, 10) + ", '01', " + padded("PROD-002", 16) +
              ", '5102', 18.00, 100.00)");
  };
  const auto posted = [this](const std::string &number) {
    return count("SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_NUM_NOTA = " + padded(number, 10) +
                 " AND ANFCD_FLAG_CTB = 'S'") == 1 &&
           count("SELECT COUNT(*) FROM CTBALCON WHERE NUM_NOTA = " + padded(number, 10)) == 4;
  };
  const auto recorded = [this] {
    return db().scalar("SELECT APERI_DATA FROM CTBAPERI WHERE APERI_UNIDADE = " + padded("MATRIZ", 8));
  };

  // A period that would start after April's unposted invoice 1009.
  const std::string before = snapshot();
  const Result gap = run({"post", "-c", "01", "-u", "MATRIZ", "--from", "01052024", "--to", "31052024"});
  EXPECT_EQ(gap.exit, 2) << gap.out << gap.err;
  EXPECT_THAT(gap.err, HasSubstr("--from 01052024 would skip 1 unposted invoice(s) emitted after 31/03/2024, the date "
                                 "unit MATRIZ is posted up to: 0000001009 of 02/04/2024"));
  EXPECT_EQ(snapshot(), before);

  // An unpost inside the recorded period: the next post lists it with the
  // --from that reaches it, never "Nothing to post".
  ASSERT_EQ(run({"unpost", "-c", "01", "-u", "MATRIZ", "--invoice", "1002"}).exit, 0);
  const Result idle = run({"--json", "post", "-c", "01", "-u", "MATRIZ", "--to", "31032024"});
  EXPECT_EQ(idle.exit, 0) << idle.out << idle.err;
  const auto listed = nlohmann::json::parse(idle.out, nullptr, false);
  ASSERT_TRUE(listed.is_object()) << idle.out;
  EXPECT_EQ(listed["leftBeforeRecorded"], nlohmann::json::parse(R"([{"invoice":"0000001002","date":"2024-03-08"},
                                      {"invoice":"0000001005","date":"2024-03-20"}])"));
  const Result text = run({"post", "-c", "01", "-u", "MATRIZ", "--to", "31032024"});
  EXPECT_THAT(text.out, Not(HasSubstr("Nothing to post")));
  EXPECT_THAT(text.out,
              HasSubstr("Left unposted: before the recorded date 31/03/2024, post with --from 08032024 (2):"));
  ASSERT_EQ(run({"post", "-c", "01", "-u", "MATRIZ", "--from", "08032024", "--to", "31032024", "--allow-partial"}).exit,
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON WHERE NUM_NOTA = '0000001002'"), 22);

  // Up to today: today's invoices are posted, today stays open, and an
  // invoice issued later the same day is posted by the next run.
  const std::string today = dayFromToday(0);
  invoiceOf("3001", columnDate(today));
  const Result first = run({"post", "-c", "01", "-u", "MATRIZ", "--to", today});
  EXPECT_EQ(first.exit, 0) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("Today stays open"));
  EXPECT_TRUE(posted("3001"));
  EXPECT_EQ(recorded(), columnDate(dayFromToday(-1)));
  invoiceOf("3002", columnDate(today));
  const Result later = run({"post", "-c", "01", "-u", "MATRIZ", "--to", today});
  EXPECT_EQ(later.exit, 0) << later.out << later.err;
  EXPECT_TRUE(posted("3002"));
  EXPECT_TRUE(posted("3001")) << "posted once";
  EXPECT_EQ(recorded(), columnDate(dayFromToday(-1)));
}

// The report counts only what this run flagged: invoice 1008, which another
// program flags while the run waits for its row, is neither counted as
// posted by the run nor listed as left unposted. Shown on the server
// engines, where the other program can hold the invoice's row while the run
// goes on.
TEST_P(PostingRuns, ReportCountsOnlyTheInvoicesThisRunFlagged) {
  if (GetParam() == Engine::SQLite)
    GTEST_SKIP() << "the embedded database has one writer at a time";
  demo();
  ledger::Connection other(target_[1]);
  other.setAutocommit(false);
  // By its whole key: the one row, whatever the engine locks around it.
  other.exec("UPDATE VNDANFCD SET ANFCD_FLAG_CTB = 'S' WHERE ANFCD_EMPRESA = '01' AND ANFCD_UNIDADE = 'MATRIZ  ' AND "
             "ANFCD_TIPO_NOTA = 'S' AND ANFCD_NUM_NOTA = '0000001008'");
  std::vector<std::string> args = kMarch;
  args.insert(args.begin(), "--json");
  const Started started = start(args);
  // The run waits for invoice 1008's row; then the other program commits.
  bool waiting = false;
  for (int i = 0; i < 300 && !waiting; ++i) {
    waiting = sessionsWaitingForARowOf("VNDANFCD") > 0;
    if (!waiting)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(waiting);
  other.commit();
  const Result r = finish(started);
  EXPECT_EQ(r.exit, 1) << r.out << r.err; // 00599: 1008 could not be flagged by this run
  const auto report = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << r.out;
  EXPECT_EQ(report["status"], "00599");
  EXPECT_EQ(report["invoicesPosted"], 4);
  EXPECT_EQ(report["entriesWritten"], 52);
  for (const auto &left : report["leftUnposted"])
    EXPECT_NE(left["invoice"], "0000001008") << r.out;
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON WHERE DATA_EMISSAO >= '20240301'"), 52);
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON WHERE NUM_NOTA = '0000001008'"), 0);
}

// A run that stops (here: the commit of invoice 1002 cannot be had, so the
// connection's transaction can no longer be trusted) posts nothing after it,
// leaves every invoice whole, and a rerun ends with the ledger of a clean
// run. On PostgreSQL a deferred check refuses the commit and the run's report
// lists every invoice it left unposted. MariaDB checks every constraint at
// its statement, so no healthy server refuses a commit there; what stops a
// run is its session ended (by an administrator, a restart) while it writes
// invoice 1002: the run fails with the server's message, claims nothing, and
// the ledger holds what the same stop leaves on PostgreSQL.
TEST_P(PostingRuns, RunThatStopsListsEveryInvoiceItLeftUnposted) {
  if (GetParam() == Engine::SQLite)
    GTEST_SKIP() << "SQLite checks no constraint at commit unless the connection asks for foreign keys";
  const bool refusedCommit = GetParam() == Engine::PostgreSQL;
  demo();
  if (refusedCommit) {
    db().exec("CREATE FUNCTION REFUSE_1002() RETURNS trigger AS $$ BEGIN IF NEW.NUM_NOTA = '0000001002' THEN "
              "RAISE EXCEPTION 'invoice 1002 refused at commit'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
    db().exec("CREATE CONSTRAINT TRIGGER REFUSE_1002 AFTER INSERT ON CTBALCON DEFERRABLE INITIALLY DEFERRED FOR "
              "EACH ROW EXECUTE FUNCTION REFUSE_1002()");
  } else {
    db().exec("CREATE TRIGGER REFUSE_1002 BEFORE INSERT ON CTBALCON FOR EACH ROW SET @held = IF(NEW.NUM_NOTA = "
              "'0000001002', SLEEP(60), 0)");
  }
  std::vector<std::string> args = kMarch;
  args.insert(args.begin(), "--json");
  Result r;
  if (refusedCommit) {
    r = run(args);
  } else {
    const Started started = start(args);
    bool ended = false;
    for (int i = 0; i < 300 && !ended; ++i) {
      for (const auto &session :
           db().query("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND STATE = 'User sleep'"))
        ended = db().succeeds("KILL " + session.at(0).value_or("0"));
      if (!ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(ended) << "the run never wrote invoice 1002";
    r = finish(started);
  }
  const auto report = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << r.out << r.err;
  if (refusedCommit) {
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    EXPECT_EQ(report["status"], "00599");
    EXPECT_EQ(report["invoicesPosted"], 1);
    EXPECT_EQ(report["entriesWritten"], 20);
    std::vector<std::string> left;
    for (const auto &invoice : report["leftUnposted"])
      left.push_back(invoice["invoice"]);
    EXPECT_THAT(left, ::testing::ElementsAre("0000001002", "0000001003", "0000001004", "0000001005", "0000001006",
                                             "0000001008"));
  } else {
    EXPECT_EQ(r.exit, 3) << r.out << r.err;
    EXPECT_EQ(report["exit"], 3) << r.out;
    EXPECT_FALSE(report.contains("invoicesPosted")) << r.out;
    EXPECT_THAT(r.err, HasSubstr("Lost connection to server during query"));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON WHERE DATA_EMISSAO >= '20240301'"), 20);
  EXPECT_EQ(count("SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_FLAG_CTB = 'S'"), 2); // with February's
  EXPECT_EQ(db().scalar("SELECT APERI_DATA FROM CTBAPERI WHERE APERI_UNIDADE = " + padded("MATRIZ", 8)), "20240229");

  db().exec(refusedCommit ? "DROP TRIGGER REFUSE_1002 ON CTBALCON" : "DROP TRIGGER REFUSE_1002");
  const Result rerun = run(kMarch);
  EXPECT_EQ(rerun.exit, 0) << rerun.out << rerun.err;
  expectMarchPostedOnce();
}

// Another program deletes and re-inserts the sales parameters of an item
// while the unit is posted (a purge racing the run, as fast as it can). The
// run's check and its selection read the table at different moments: when
// the parameters are gone in between, the selection misses the item's lines,
// and the flag update refuses those invoices (status 00599) instead of
// flagging them without those lines. Repeated until that race is hit; the
// ledger never holds a flagged invoice without every line's entries.
TEST_P(PostingRuns, PurgeRacingAPostNeverLeavesAFlaggedInvoiceWithoutItsLines) {
  if (GetParam() == Engine::SQLite)
    GTEST_SKIP() << "the embedded database has one writer at a time: a purge waits for the run";
  demo();
  ASSERT_EQ(run({"post", "-c", "01", "-u", "MATRIZ", "--to", "30042024", "--allow-partial"}).exit, 0);
  // 200 May invoices: line 01 sells RACE-ITEM, line 02 PROD-002.
  db().exec("INSERT INTO VNDAVITM (AVITM_EMPRESA, AVITM_UNIDADE, AVITM_COD_ITEM, AVITM_CNT_RECEITA) VALUES ('01', " +
            padded("MATRIZ", 8) + ", " + padded("RACE-ITEM", 16) + ", " + padded("31101001", 11) + ")");
  db().exec("INSERT INTO VNDANFCD (ANFCD_EMPRESA, ANFCD_UNIDADE, ANFCD_TIPO_NOTA, ANFCD_NUM_NOTA, ANFCD_TIPO_EMPR, "
            "ANFCD_CLIENTE, ANFCD_DATA_EMISSAO, ANFCD_TIPO_OPER, ANFCD_TIPO_NF, ANFCD_SERIE_NF, ANFCD_TOT_DUPL, "
            "ANFCD_FLAG_NOTA, ANFCD_FLAG_CTB) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i "
            "< 200) SELECT '01', 'MATRIZ  ', 'S', CAST(6000000000 + i AS VARCHAR(10)), 'C', '00001', '20240515', "
            "'VEN', 'NFE', '1  ', 200, 'I', ' ' FROM n");
  db().exec("INSERT INTO VNDANFLN (ANFLN_EMPRESA, ANFLN_UNIDADE, ANFLN_TIPO_NOTA, ANFLN_NUM_NOTA, ANFLN_LINHA_NOTA, "
            "ANFLN_PRODUTO, ANFLN_COD_FISCAL, ANFLN_VALOR_ICMS, ANFLN_VALOR_LINHA) SELECT ANFCD_EMPRESA, "
            "ANFCD_UNIDADE, 'S', ANFCD_NUM_NOTA, l.n, CASE l.n WHEN '01' THEN 'RACE-ITEM' ELSE 'PROD-002' END, "
            "'5102', 18, 100 FROM VNDANFCD, (SELECT '01' AS n UNION ALL SELECT '02') l WHERE ANFCD_NUM_NOTA > "
            "'6000000000'");
  const std::vector<std::string> may = {"--json", "post", "-c", "01", "-u", "MATRIZ", "--to", "31052024"};

  bool hit = false;
  for (int attempt = 0; attempt < 60 && !hit; ++attempt) {
    db().exec("DELETE FROM CTBALCON WHERE NUM_NOTA > '6000000000'");
    db().exec("UPDATE VNDANFCD SET ANFCD_FLAG_CTB = ' ' WHERE ANFCD_NUM_NOTA > '6000000000'");
    db().exec("UPDATE CTBAPERI SET APERI_DATA = '20240430'");
    std::atomic<bool> stop = false;
    std::thread purge([&] {
      ledger::Connection other(target_[1]);
      while (!stop) {
        other.exec("DELETE FROM VNDAVITM WHERE AVITM_COD_ITEM = " + padded("RACE-ITEM", 16));
        other.exec("INSERT INTO VNDAVITM (AVITM_EMPRESA, AVITM_UNIDADE, AVITM_COD_ITEM, AVITM_CNT_RECEITA) VALUES "
                   "('01', " +
                   padded("MATRIZ", 8) + ", " + padded("RACE-ITEM", 16) + ", " + padded("31101001", 11) + ")");
      }
    });
    const Result r = run(may);
    stop = true;
    purge.join();
    const auto report = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << r.out << r.err;
    hit = report["status"] == "00599";
    // The flag update refuses an invoice whose lines lost their parameters;
    // a line read while the parameters were back without their expense
    // accounts is refused by the entry insert instead. Either way the
    // invoice is rolled back whole.
    if (hit) {
      EXPECT_THAT(r.err, AnyOf(HasSubstr("are not every line it has to post"), HasSubstr("its account is blank")));
    }
    // Whatever the outcome: a flagged invoice has both lines' entries.
    EXPECT_EQ(count("SELECT COUNT(*) FROM VNDANFCD h WHERE h.ANFCD_NUM_NOTA > '6000000000' AND h.ANFCD_FLAG_CTB = "
                    "'S' AND (SELECT COUNT(DISTINCT e.LINHA_NOTA) FROM CTBALCON e WHERE e.NUM_NOTA = h.ANFCD_NUM_NOTA) "
                    "<> 2"),
              0)
        << "attempt " << attempt << ": " << r.out;
    EXPECT_EQ(count("SELECT COUNT(*) FROM VNDANFCD h WHERE h.ANFCD_NUM_NOTA > '6000000000' AND h.ANFCD_FLAG_CTB = "
                    "' ' AND EXISTS (SELECT 1 FROM CTBALCON e WHERE e.NUM_NOTA = h.ANFCD_NUM_NOTA)"),
              0)
        << "attempt " << attempt;
  }
  EXPECT_TRUE(hit) << "the purge never came between the run's check and its selection";
}

TEST_P(PostingRuns, InvoiceThatWouldBePostedInPartIsRefusedUnlessAllowed) {
  demo();
  // Invoice 1005 gets a second line whose item can be posted: only its first
  // line (item PROD-099, no sales parameters in MATRIZ) would be left out.
  db().exec("INSERT INTO VNDANFLN (ANFLN_EMPRESA, ANFLN_UNIDADE, ANFLN_TIPO_NOTA, ANFLN_NUM_NOTA, ANFLN_LINHA_NOTA, "
            "ANFLN_PRODUTO, ANFLN_COD_FISCAL, ANFLN_VALOR_ICMS, ANFLN_VALOR_LINHA) VALUES ('01', " +
            padded("MATRIZ", 8) + ", 'S', '0000001005', '02', " + padded("PROD-001", 16) + ", '5102', 18.00, 100.00)");
  // Invoice 1004 (no receivables) gets a second line without a tax: it has
  // nothing to post, and the invoice is posted without it.
  db().exec("INSERT INTO VNDANFLN (ANFLN_EMPRESA, ANFLN_UNIDADE, ANFLN_TIPO_NOTA, ANFLN_NUM_NOTA, ANFLN_LINHA_NOTA, "
            "ANFLN_PRODUTO, ANFLN_COD_FISCAL, ANFLN_VALOR_IPI, ANFLN_VALOR_ICMS, ANFLN_VALOR_DIF, ANFLN_VALOR_ISS, "
            "ANFLN_VALOR_SUBST, ANFLN_VALOR_PIS, ANFLN_VALOR_COFINS, ANFLN_VALOR_LINHA) VALUES ('01', " +
            padded("MATRIZ", 8) + ", 'S', '0000001004', '02', " + padded("PROD-001", 16) +
            ", '5910', 0, 0, 0, 0, 0, 0, 0, 50.00)");
  const std::string before = snapshot();
  const std::vector<std::string> march = {"post", "-c", "01", "-u", "MATRIZ", "--from", "01032024", "--to", "31032024"};

  const Result refused = run(march);
  EXPECT_EQ(refused.exit, 1) << refused.out << refused.err;
  EXPECT_THAT(refused.out, HasSubstr("Run status 00003"));
  EXPECT_THAT(refused.out, ContainsRegex("0000001005 +20/03/2024 +01 +PROD-099 +the item's sales parameters"));
  EXPECT_THAT(refused.out, Not(ContainsRegex("0000001005 +20/03/2024 +02")));
  EXPECT_EQ(snapshot(), before);

  std::vector<std::string> allowed = march;
  allowed.push_back("--allow-partial");
  const Result partial = run(allowed);
  EXPECT_EQ(partial.exit, 0) << partial.out << partial.err;
  EXPECT_THAT(partial.out, ContainsRegex("0000001005 +01 +line 01: item PROD-099 has no sales parameters"));
  EXPECT_THAT(partial.out, ContainsRegex("0000001004 +02 +line 02: nothing to post"));
  EXPECT_THAT(partial.out, Not(ContainsRegex("0000001005 +02 +line 02")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_NUM_NOTA = '0000001005' AND ANFCD_FLAG_CTB = 'S'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON WHERE NUM_NOTA = '0000001005' AND LINHA_NOTA = '01'"), 0);
  EXPECT_GT(count("SELECT COUNT(*) FROM CTBALCON WHERE NUM_NOTA = '0000001005' AND LINHA_NOTA = '02'"), 0);
}

// Generated periods for company 01, unit MATRIZ: five invoices a month, issued
// or cancelled, posted or not, most emitted up to the 28th, with or without
// receivables, each with one or two lines with and without IPI and ICMS; the
// customer and item of each as `customer` and `item` choose.
class GeneratedPeriods : public PostingRuns {
protected:
  void generateMonth(int month, const std::function<std::string()> &customer,
                     const std::function<std::string()> &item) {
    for (int i = 0; i < 5; ++i) {
      char number[16];
      std::snprintf(number, sizeof number, "%010d", 2000 + month * 10 + i);
      const std::string invoice = number;
      const char flag = chance(70) ? 'I' : chance(50) ? 'K' : 'C';
      const int day = chance(90) ? 1 + static_cast<int>(random_() % 28) : 29;
      char emitted[16];
      std::snprintf(emitted, sizeof emitted, "2024%02d%02d", month, day);
      db().exec("INSERT INTO VNDANFCD (ANFCD_EMPRESA, ANFCD_UNIDADE, ANFCD_TIPO_NOTA, ANFCD_NUM_NOTA, "
                "ANFCD_TIPO_EMPR, ANFCD_CLIENTE, ANFCD_DATA_EMISSAO, ANFCD_TIPO_OPER, ANFCD_TIPO_NF, ANFCD_SERIE_NF, "
                "ANFCD_TOT_DUPL, ANFCD_FLAG_NOTA, ANFCD_FLAG_CTB) VALUES ('01', " +
                padded("MATRIZ", 8) + ", 'S', '" + invoice + "', 'C', '" + customer() + "', '" + emitted +
                "', 'VEN', 'NFE', '1  ', " + (chance(50) ? "100.00" : "0") + ", '" + flag + "', '" +
                (chance(85) ? " " : "S") + "')");
      for (int line = 1, lines = 1 + static_cast<int>(random_() % 2); line <= lines; ++line)
        db().exec("INSERT INTO VNDANFLN (ANFLN_EMPRESA, ANFLN_UNIDADE, ANFLN_TIPO_NOTA, ANFLN_NUM_NOTA, "
                  "ANFLN_LINHA_NOTA, ANFLN_PRODUTO, ANFLN_COD_FISCAL, ANFLN_VALOR_IPI, ANFLN_VALOR_ICMS, "
                  "ANFLN_VALOR_LINHA) VALUES ('01', " +
                  padded("MATRIZ", 8) + ", 'S', '" + invoice + "', '0" + std::to_string(line) + "', " +
                  padded(item(), 16) + ", '5102', " + (chance(40) ? "10.00" : "0") + ", " +
                  (chance(50) ? "18.00" : "0") + ", 100.00)");
    }
  }

  bool chance(int percent) { return static_cast<int>(random_() % 100) < percent; }

  // `post` up to the 28th of the month, from the day after the date the
  // unit is posted up to.
  static std::vector<std::string> postUpTo28th(int month) {
    char to[16];
    std::snprintf(to, sizeof to, "28%02d2024", month);
    return {"post", "-c", "01", "-u", "MATRIZ", "--to", to, "--allow-partial"};
  }

  std::mt19937 random_{20240401};
};

// ledger post refuses a payable account of the company that is not in the
// chart when the period carries its tax, and the lines it looks at are the
// run's own selection: over generated periods (known or unknown customers and
// items), it refuses exactly when the run, given a valid account, posts an IPI
// amount.
TEST_P(GeneratedPeriods, PayableRefusalAgreesWithTheRunsSelection) {
  demo();
  const Result march = run({"post", "-c", "01", "-u", "MATRIZ", "--to", "31032024", "--allow-partial"});
  ASSERT_EQ(march.exit, 0) << march.out << march.err;
  db().exec("UPDATE GRLAPCTB SET CT_IPI_RECOLHER = '29999999999' WHERE EMPRESA = '01'");
  int refusals = 0, runs = 0;
  for (int month = 4; month <= 9; ++month) {
    generateMonth(
        month, [&] { return chance(80) ? "00001" : "00099"; }, [&] { return chance(75) ? "PROD-001" : "PROD-099"; });
    auto ipiEntries = [&](const std::string &account) {
      return count("SELECT COUNT(*) FROM CTBALCON WHERE CONTA_CONTABIL = " + padded(account, 11));
    };
    const long long ipiBefore = ipiEntries("21301001");
    std::vector<std::string> post = postUpTo28th(month);
    const Result first = run(post);
    const bool refused = first.exit == 2;
    bool postedIpi = false;
    if (refused) {
      EXPECT_THAT(first.err, HasSubstr("IPI payable account")) << "month " << month;
      post.insert(post.end(), {"--ipi-payable", "21301001"});
      const Result given = run(post);
      EXPECT_EQ(given.exit, 0) << "month " << month << "\n" << given.out << given.err;
      postedIpi = ipiEntries("21301001") > ipiBefore;
    } else {
      EXPECT_EQ(first.exit, 0) << "month " << month << "\n" << first.out << first.err;
      postedIpi = ipiEntries("29999999999") > 0;
    }
    EXPECT_EQ(refused, postedIpi) << "month " << month << ": the refusal and the run's selection disagree";
    refusals += refused ? 1 : 0;
    ++runs;
  }
  // The generated periods take both ways.
  EXPECT_GT(refusals, 0);
  EXPECT_LT(refusals, runs);
}

// ledger post refuses a period with an entry on an account outside the
// chart, and the lines it looks at are the run's own selection: over
// generated periods with a customer and an item whose accounts are each month
// outside the chart (next to unknown customers and items), it refuses exactly
// when the run, once that account is in the chart, writes an entry to it.
TEST_P(GeneratedPeriods, AccountRefusalAgreesWithTheRunsSelection) {
  demo();
  const Result march = run({"post", "-c", "01", "-u", "MATRIZ", "--to", "31032024", "--allow-partial"});
  ASSERT_EQ(march.exit, 0) << march.out << march.err;
  int refusals = 0, runs = 0;
  for (int month = 4; month <= 9; ++month) {
    const std::string outside = "3990000" + std::to_string(10 + month);
    db().exec("UPDATE SUPAEMPR SET AEMPR_CONTA = " + padded(outside, 11) + " WHERE AEMPR_CODIGO = '00002'");
    db().exec("UPDATE VNDAVITM SET AVITM_CNT_RECEITA = " + padded(outside, 11) +
              " WHERE AVITM_COD_ITEM = " + padded("PROD-002", 16));
    generateMonth(
        month, [&] { return chance(70)   ? "00001"
                            : chance(60) ? "00002"
                                         : "00099"; },
        [&] { return chance(60)   ? "PROD-001"
                     : chance(70) ? "PROD-002"
                                  : "PROD-099"; });
    const Result first = run(postUpTo28th(month));
    const bool refused = first.exit != 0;
    if (refused) {
      EXPECT_EQ(first.exit, 1) << "month " << month << "\n" << first.out << first.err;
      EXPECT_THAT(first.out, HasSubstr("outside the chart of accounts")) << "month " << month;
      chartAccount(outside, "Conta aberta no mes");
      const Result given = run(postUpTo28th(month));
      EXPECT_EQ(given.exit, 0) << "month " << month << "\n" << given.out << given.err;
    }
    const bool postedOutside = count("SELECT COUNT(*) FROM CTBALCON WHERE CONTA_CONTABIL = " + padded(outside, 11)) > 0;
    EXPECT_EQ(refused, postedOutside) << "month " << month << ": the refusal and the run's selection disagree";
    refusals += refused ? 1 : 0;
    ++runs;
  }
  // The generated periods take both ways.
  EXPECT_GT(refusals, 0);
  EXPECT_LT(refusals, runs);
}

INSTANTIATE_TEST_SUITE_P(Engines, GeneratedPeriods, testbed::kEngines, testbed::engineParamName);

} // namespace
