// ledger post over several units of a company: each unit in a run of its own,
// a unit that fails leaves the others posted, the report and the exit code
// carry every unit's outcome.
#include "ledger_program.hpp"

#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

namespace {

using namespace ledgertest;

class PostingUnits : public LedgerProgram {
protected:
  // A private temporary folder for the program's run files.
  void SetUp() override {
    LedgerProgram::SetUp();
    tmp_ = dir_ / "tmp";
    std::filesystem::create_directories(tmp_);
    environment_["TMPDIR"] = tmp_.string();
  }
  std::vector<std::string> runFiles() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(tmp_))
      names.push_back(entry.path().filename().string());
    return names;
  }

  // The demo's March for every unit, as a run over several units posts it.
  static std::vector<std::string> postMarch(std::vector<std::string> head = {}) {
    for (const char *word : {"post", "-c", "01", "--all-units", "--from", "01032024", "--to", "31032024",
                             "--allow-partial", "--jobs", "2"})
      head.emplace_back(word);
    return head;
  }

  // Holds the head office's invoice 1008 locked on a connection of its own,
  // so that the unit's run waits at it with the invoices before it posted.
  void holdLastMarchInvoice() {
    holder_ = std::make_unique<ledger::Connection>(target_[1]);
    holder_->setAutocommit(false);
    // By its whole key: the one row, whatever the engine locks around it.
    holder_->query("SELECT ANFCD_FLAG_CTB FROM VNDANFCD WHERE ANFCD_EMPRESA = '01' AND ANFCD_UNIDADE = 'MATRIZ  ' AND "
                   "ANFCD_TIPO_NOTA = 'S' AND ANFCD_NUM_NOTA = '0000001008' FOR UPDATE");
  }
  void release() {
    holder_->rollback();
    holder_.reset();
    // The sessions of killed runs end once their statement is answered.
    for (int i = 0; i < 200 && otherSessions() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  bool someRunWaitsOnTheLock() {
    for (int i = 0; i < 600; ++i) {
      if (sessionsWaitingForARowOf("VNDANFCD") > 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The process of the unit's run: a child of `parent` with the unit on its
  // command line.
  static pid_t unitProcess(pid_t parent, const std::string &unit) {
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos)
        continue;
      const std::string stat = slurp(entry.path() / "stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos)
        continue;
      std::istringstream fields(stat.substr(close + 2));
      std::string state;
      pid_t ppid = 0;
      fields >> state >> ppid;
      std::string commandLine = slurp(entry.path() / "cmdline");
      std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
      if (ppid == parent && commandLine.find(" -u " + unit + " ") != std::string::npos)
        return static_cast<pid_t>(std::stoi(name));
    }
    return 0;
  }
  static bool running(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
  }

  // Every invoice is posted whole or not at all (the demo's February
  // invoice is flagged without entries of this ledger).
  void expectWholeInvoices() {
    EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON c JOIN VNDANFCD h ON h.ANFCD_EMPRESA = c.CODIGOEMP AND "
                    "h.ANFCD_UNIDADE = c.UNIDADE AND h.ANFCD_TIPO_NOTA = c.TIPO_NOTA AND h.ANFCD_NUM_NOTA = c.NUM_NOTA "
                    "WHERE h.ANFCD_FLAG_CTB <> 'S'"),
              0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM VNDANFCD h WHERE h.ANFCD_FLAG_CTB = 'S' AND h.ANFCD_DATA_EMISSAO >= "
                    "'20240301' AND NOT EXISTS (SELECT 1 FROM "
                    "CTBALCON c WHERE c.CODIGOEMP = h.ANFCD_EMPRESA AND c.UNIDADE = h.ANFCD_UNIDADE AND c.NUM_NOTA = "
                    "h.ANFCD_NUM_NOTA)"),
              0);
  }

  std::filesystem::path tmp_;
  std::unique_ptr<ledger::Connection> holder_;
};

TEST_P(PostingUnits, EveryUnitIsPostedOnItsOwnAndAFailingUnitStopsNoOther) {
  demo();
  // FILIAL01 has a posting lock row in the demo: its run is refused.
  const Result all = run({"--json", "post", "-c", "01", "--all-units", "--from", "01032024", "--to", "31032024",
                          "--allow-partial", "--jobs", "2"});
  EXPECT_EQ(all.exit, 1) << all.out << all.err;
  const auto answer = nlohmann::json::parse(all.out, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << all.out;
  ASSERT_EQ(answer["units"].size(), 2u) << all.out;
  std::map<std::string, nlohmann::json> byUnit;
  for (const auto &unit : answer["units"])
    byUnit[unit["unit"].get<std::string>()] = unit;
  EXPECT_EQ(byUnit["MATRIZ"]["exit"], 0);
  EXPECT_EQ(byUnit["MATRIZ"]["entriesWritten"], 82);
  EXPECT_EQ(byUnit["FILIAL01"]["exit"], 1);
  EXPECT_EQ(byUnit["FILIAL01"]["status"], "00001");
  EXPECT_THAT(byUnit["FILIAL01"]["statusText"].get<std::string>(), HasSubstr("(Invent\xC3\xA1rio em andamento)"))
      << "the unit's report is converted once";
  EXPECT_EQ(answer["totals"]["entriesWritten"], 82);
  EXPECT_EQ(answer["totals"]["unitsDone"], 1);
  EXPECT_THAT(all.err, HasSubstr("unit FILIAL01: "));
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON WHERE UNIDADE = 'MATRIZ  '"), 86); // with February's 4
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON WHERE UNIDADE <> 'MATRIZ  '"), 0);

  // With the lock gone, the units named one by one: the branch is posted, the
  // head office has nothing left to post, and the text report says so.
  db().exec("DELETE FROM CTBABLOQ");
  const Result named = run({"post", "-c", "01", "-u", "MATRIZ", "-u", "FILIAL01", "--from", "01032024", "--to",
                            "31032024", "--allow-partial"});
  EXPECT_EQ(named.exit, 0) << named.out << named.err;
  EXPECT_THAT(named.out, HasSubstr("unit FILIAL01: done"));
  EXPECT_THAT(named.out, HasSubstr("unit MATRIZ: done (0 invoices"));
  EXPECT_THAT(named.out, HasSubstr("units done:      2 of 2"));
  EXPECT_GT(count("SELECT COUNT(*) FROM CTBALCON WHERE UNIDADE = 'FILIAL01'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON WHERE UNIDADE = 'MATRIZ  '"), 86);
  EXPECT_TRUE(runFiles().empty());
  // The units' runs appended to the company's trail at once: its chain is
  // whole, and every invoice posted is named.
  runJson({"verify", "-c", "01"}, 0);
}

// A unit's run killed halfway and a refused unit: the exit code says some
// work was written, and the killed unit's invoices, read back from the
// database, are in its outcome and the totals, which equal the ledger.
TEST_P(PostingUnits, KilledAndRefusedUnitsAreCountedAsTheDatabaseHoldsThem) {
  if (GetParam() == Engine::SQLite)
    GTEST_SKIP() << "holding one invoice locked while the others are posted needs row locks";
  demo();
  holdLastMarchInvoice();
  const Started started = start(postMarch({"--json"}));
  ASSERT_TRUE(someRunWaitsOnTheLock());
  const pid_t unit = unitProcess(started.pid, "MATRIZ");
  ASSERT_GT(unit, 0);
  kill(unit, SIGKILL);
  const Result r = finish(started);
  release();

  EXPECT_EQ(r.exit, 1) << r.out << r.err;
  const auto answer = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << r.out;
  std::map<std::string, nlohmann::json> byUnit;
  for (const auto &u : answer["units"])
    byUnit[u["unit"].get<std::string>()] = u;
  EXPECT_EQ(byUnit["FILIAL01"]["status"], "00001");
  const auto &killed = byUnit["MATRIZ"];
  EXPECT_EQ(killed["exit"], 3);
  EXPECT_THAT(killed["error"].get<std::string>(), HasSubstr("signal 9"));
  EXPECT_EQ(killed["readBack"], true);
  const long long flagged =
      count("SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_FLAG_CTB = 'S' AND ANFCD_DATA_EMISSAO >= '20240301'");
  const long long entries = count("SELECT COUNT(*) FROM CTBALCON WHERE DATA_EMISSAO >= '20240301'");
  EXPECT_GT(flagged, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_NUM_NOTA = '0000001008' AND ANFCD_FLAG_CTB = 'S'"), 0);
  EXPECT_EQ(killed["invoicesPosted"], flagged);
  EXPECT_EQ(killed["entriesWritten"], entries);
  EXPECT_EQ(answer["totals"]["invoicesPosted"], flagged);
  EXPECT_EQ(answer["totals"]["entriesWritten"], entries);
  EXPECT_EQ(answer["totals"]["debits"], db().scalar("SELECT CAST(SUM(VALOR) AS DECIMAL(14,2)) FROM CTBALCON WHERE "
                                                    "DEB_CRED = 'D' AND DATA_EMISSAO >= '20240301'"));
  EXPECT_EQ(answer["totals"]["debits"], answer["totals"]["credits"]);
  EXPECT_EQ(answer["totals"]["unitsDone"], 0);
  expectWholeInvoices();
  EXPECT_THAT(runFiles(), ::testing::IsEmpty()) << "the killed run's parameter file is removed";

  // Nothing written at all: the worst unit's code (a period ending after
  // today is refused by every unit).
  const Result refused = run({"post", "-c", "01", "--all-units", "--from", "01032024", "--to", "31122099"});
  EXPECT_EQ(refused.exit, 2) << refused.out << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("nothing was written"));
  // That was the next command of the killed unit: it recorded the killed
  // run's invoices, so every posted invoice is named by a record.
  const auto verified = runJson({"verify", "-c", "01"}, 0);
  EXPECT_EQ(verified["postedInvoices"], flagged + 1); // with February's
  EXPECT_EQ(count("SELECT COUNT(*) FROM GRLATRIL WHERE ATRIL_ALTERACOES LIKE '%\"recovered\":true%'"), 1);
}

// A launcher that ignores SIGCHLD (its children are then reaped unseen)
// still gets every unit's outcome, never a success for one it did not see.
TEST_P(PostingUnits, LauncherIgnoringChildSignalsGetsEveryUnitsOutcome) {
  demo();
  program_ = "/usr/bin/perl";
  const std::vector<std::string> launcher = {"-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV", LEDGER_PROGRAM};
  const Result r = run(joined(launcher, target_, postMarch({"--json"})), false);
  EXPECT_EQ(r.exit, 1) << r.out << r.err;
  const auto answer = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << r.out;
  EXPECT_EQ(answer["totals"]["unitsDone"], 1);
  EXPECT_EQ(answer["totals"]["entriesWritten"], 82);
  for (const auto &u : answer["units"])
    EXPECT_EQ(u["exit"], u["unit"] == "MATRIZ" ? 0 : 1) << u;
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON"), 86); // with February's 4
}

// The parent killed while a unit's run waits: the unit's process goes with
// it, no invoice is left in part, and the next run removes the files the
// killed ones left and posts the rest.
TEST_P(PostingUnits, UnitRunsEndWithTheirParent) {
  if (GetParam() == Engine::SQLite)
    GTEST_SKIP() << "holding one invoice locked while the others are posted needs row locks";
  demo();
  holdLastMarchInvoice();
  const Started started = start(postMarch());
  ASSERT_TRUE(someRunWaitsOnTheLock());
  const pid_t unit = unitProcess(started.pid, "MATRIZ");
  ASSERT_GT(unit, 0);
  kill(started.pid, SIGKILL);
  finish(started);
  for (int i = 0; i < 100 && running(unit); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(running(unit)) << "the unit's run outlived its parent";
  release();
  expectWholeInvoices();
  EXPECT_FALSE(runFiles().empty()) << "a killed run cannot remove its files";

  const Result again = run({"post", "-c", "01", "-u", "MATRIZ", "-u", "MATRIZ ", "--from", "01032024", "--to",
                            "31032024", "--allow-partial"});
  EXPECT_EQ(again.exit, 0) << again.out << again.err;
  EXPECT_THAT(again.out, HasSubstr("1 units")) << "MATRIZ and \"MATRIZ \" are one unit";
  EXPECT_THAT(runFiles(), ::testing::IsEmpty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON"), 86); // with February's 4
  expectWholeInvoices();
}

// On a terminal, a run over several units draws one progress line: the
// invoices of all its units.
TEST_P(PostingUnits, OneProgressLineForAllUnits) {
  demo();
  db().exec("DELETE FROM CTBABLOQ");
  const Result r = runOnTerminal(postMarch());
  EXPECT_EQ(r.exit, 0) << r.err;
  const long long selected =
      count("SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_FLAG_CTB = 'S' AND ANFCD_DATA_EMISSAO >= '20240301'");
  const std::string total = " of " + std::to_string(selected) + " invoices";
  EXPECT_THAT(r.err, HasSubstr("0" + total));
  EXPECT_THAT(r.err, ContainsRegex("\\[#+\\]  " + std::to_string(selected) + total + "  \\(100%\\)"));
  static const std::regex anyTotal(" of ([0-9]+) invoices");
  for (std::sregex_iterator m(r.err.begin(), r.err.end(), anyTotal), end; m != end; ++m)
    EXPECT_EQ((*m)[1].str(), std::to_string(selected)) << "a line of one unit's own";
}

TEST_P(PostingUnits, UnitsAreNamedOrAllButNotBoth) {
  demo();
  for (const auto &args :
       std::vector<std::vector<std::string>>{{"post", "-c", "01", "--to", "31032024"},
                                             {"post", "-c", "01", "-u", "MATRIZ", "--all-units", "--to", "31032024"},
                                             {"post", "-c", "01", "--all-units", "--jobs", "0", "--to", "31032024"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.exit, 2) << r.out << r.err;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON"), 4); // February's, posted by the demo
}

INSTANTIATE_TEST_SUITE_P(Engines, PostingUnits, testbed::kEngines, testbed::engineParamName);

} // namespace
