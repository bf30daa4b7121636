// A period with more invoice lines than one posting run may select: `post`
// cuts it into consecutive day ranges, each a run within the limit, in one
// command; a run that fails leaves the ranges before it posted and recorded,
// and the same command run again goes on; a day that alone holds more than
// the limit is refused before anything is written. The periods come from the
// benchmark generator: 90,000 lines over the 31 days of January 2025.
#include "ledger_program.hpp"

#include "posting/contract.hpp"

#include <nlohmann/json.hpp>

using ::testing::HasSubstr;

namespace {

using namespace ledgertest;
using nlohmann::json;

const std::vector<std::string> kJanuary = {"post",   "-c",       "01",   "-u",       "MATRIZ",
                                           "--from", "01012025", "--to", "31012025", "--allow-partial"};
constexpr long long kLines = posting::kMaxLines + 1;

class PeriodPlan : public LedgerProgram {
protected:
  void generate(long long lines = kLines) {
    program_ = BENCH_GENERATE;
    const Result generated =
        run({"--engine", benchEngine(), "--connect", connection(), "--lines", std::to_string(lines)}, false);
    program_ = LEDGER_PROGRAM;
    ASSERT_EQ(generated.exit, 0) << generated.out << generated.err;
  }

  // Entries of January 2025 of the unit.
  long long januaryEntries(const std::string &more = "") {
    return count("SELECT COUNT(*) FROM CTBALCON WHERE CODIGOEMP = '01' AND DATA_EMISSAO > '20241231'" + more);
  }
};

TEST_P(PeriodPlan, DayOverTheLimitIsRefusedBeforeAnythingIsWritten) {
  ASSERT_NO_FATAL_FAILURE(generate());
  db().exec("UPDATE VNDANFCD SET ANFCD_DATA_EMISSAO = '20250115' WHERE ANFCD_DATA_EMISSAO > '20241231'");
  const std::string before = snapshot();
  const long long trail = count("SELECT COUNT(*) FROM GRLATRIL");

  const Result r = run(kJanuary);
  EXPECT_EQ(r.exit, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("15/01/2025 holds " + std::to_string(kLines) + " invoice lines"));
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM GRLATRIL"), trail);
}

// The ledger's statistics are refreshed after a run that adds much of it,
// and left as they are after one that adds a few entries to a larger ledger
// (their refresh costs with the ledger, not with the run). The server counts
// the refreshes asked for apart from its own background ones.
TEST_P(PeriodPlan, StatisticsAreRefreshedOnlyAfterARunThatAddsMuchOfTheLedger) {
  if (GetParam() != Engine::PostgreSQL)
    GTEST_SKIP() << "the count of refreshes is PostgreSQL's";
  ASSERT_NO_FATAL_FAILURE(generate(3100));
  const auto refreshes = [this] {
    return count("SELECT analyze_count FROM pg_stat_user_tables WHERE relid = to_regclass('CTBALCON')");
  };
  const long long before = refreshes();
  std::vector<std::string> upTo30 = kJanuary;
  upTo30[8] = "30012025";
  EXPECT_EQ(runJson(upTo30, 0)["postedUpTo"], "2025-01-30");
  EXPECT_EQ(refreshes(), before + 1);
  // The last day: about a thirtieth of the ledger.
  EXPECT_EQ(runJson({"post", "-c", "01", "-u", "MATRIZ", "--to", "31012025", "--allow-partial"}, 0)["postedUpTo"],
            "2025-01-31");
  EXPECT_EQ(refreshes(), before + 1);
}

// One generated period posted in two runs, the second failing the first
// time: every invoice of January ends posted once and whole, the recorded
// date the period's end, and what the two commands report adds up to the
// ledger. SQLite only: a whole period at the limit takes minutes on the
// server engine.
TEST_P(PeriodPlan, PeriodOverTheLimitIsPostedInRangesAndAFailedRangeGoesOnWhenRunAgain) {
  if (GetParam() != Engine::SQLite)
    GTEST_SKIP() << "the planning is checked on this engine by the refusal above";
  // In memory: 22,000 commits are waits for the disk otherwise.
  const std::filesystem::path file = "/dev/shm/ledger-plan-" + dir_.filename().string() + ".sqlite";
  target_ = {"--db", file.string()};
  struct Removed {
    std::filesystem::path file;
    ~Removed() {
      for (const char *suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(file.string() + suffix);
    }
  } removed{file};
  ASSERT_NO_FATAL_FAILURE(generate());
  // The last day's entries are refused: the second range fails.
  db().exec("CREATE TRIGGER refuse_31 BEFORE INSERT ON CTBALCON WHEN NEW.DATA_EMISSAO = '20250131' BEGIN "
            "SELECT RAISE(ABORT, 'refused for the test'); END");

  const json first = runJson(kJanuary, 1);
  ASSERT_EQ(first["ranges"].size(), 2u) << first.dump();
  EXPECT_EQ(first["ranges"][0]["status"], "00000");
  EXPECT_EQ(first["ranges"][0]["periodEnd"], "2025-01-30");
  EXPECT_EQ(first["ranges"][1]["status"], "00599");
  EXPECT_EQ(first["ranges"][0]["linesPlanned"].get<long long>() + first["ranges"][1]["linesPlanned"].get<long long>(),
            kLines);
  EXPECT_LE(first["ranges"][0]["linesPlanned"].get<long long>(), posting::kMaxLines);
  EXPECT_EQ(first["postedUpTo"], "2025-01-30");
  EXPECT_EQ(first["linesPosted"], first["ranges"][0]["linesPlanned"]);
  EXPECT_THAT(first["error"].get<std::string>(), HasSubstr("run the same command again to go on"));
  EXPECT_EQ(januaryEntries(" AND DATA_EMISSAO = '20250131'"), 0);
  EXPECT_EQ(januaryEntries(), first["entriesWritten"].get<long long>());
  // Each run recorded its start, then its outcome.
  EXPECT_EQ(count("SELECT COUNT(*) FROM GRLATRIL WHERE TRIM(ATRIL_COMANDO) = 'post'"), 4);

  db().exec("DROP TRIGGER refuse_31");
  const json second = runJson(kJanuary, 0);
  EXPECT_EQ(second["postedUpTo"], "2025-01-31");
  EXPECT_EQ(first["invoicesPosted"].get<long long>() + second["invoicesPosted"].get<long long>(),
            count("SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_DATA_EMISSAO > '20241231' AND ANFCD_FLAG_CTB = 'S'"));
  EXPECT_EQ(first["linesPosted"].get<long long>() + second["linesPosted"].get<long long>(), kLines);
  EXPECT_EQ(first["entriesWritten"].get<long long>() + second["entriesWritten"].get<long long>(), januaryEntries());

  // Every selected line has its entries, every invoice balances, and no
  // invoice with a line to post is left unposted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT DISTINCT NUM_NOTA, LINHA_NOTA FROM CTBALCON WHERE DATA_EMISSAO > "
                  "'20241231') t"),
            kLines);
  EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT NUM_NOTA FROM CTBALCON GROUP BY NUM_NOTA HAVING SUM(CASE WHEN "
                  "DEB_CRED = 'D' THEN VALOR ELSE -VALOR END) <> 0) t"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM VNDANFCD h WHERE ANFCD_DATA_EMISSAO > '20241231' AND " +
                  std::string(posting::selection::kIssued) + " AND " + std::string(posting::selection::kNotPosted) +
                  " AND EXISTS (SELECT 1 FROM VNDANFLN WHERE " + std::string(posting::selection::kLineOfInvoice) +
                  " AND " + std::string(posting::selection::kSomethingToPost) + ")"),
            0);
  // Each range's record names the invoices it posted, as they stand: verify
  // finds only the generator's invoices of the previous period, posted
  // without the program.
  const json verified = runJson({"verify", "-c", "01"}, 1);
  EXPECT_EQ(verified["postedInvoices"], count("SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_FLAG_CTB = 'S'"));
  EXPECT_EQ(static_cast<long long>(verified["findings"].size()),
            count("SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_FLAG_CTB = 'S' AND ANFCD_DATA_EMISSAO <= '20241231'"));
  for (const json &finding : verified["findings"])
    ASSERT_EQ(finding["finding"], "posted invoice that no trail record covers") << finding.dump();
}

INSTANTIATE_TEST_SUITE_P(Engines, PeriodPlan, testbed::kEngines, testbed::engineParamName);

} // namespace
