// ledger post over several units of a company: each unit in a run of its own,
// a unit that fails leaves the others posted, the report and the exit code
// carry every unit's outcome.
#include "ledger_program.hpp"

#include <nlohmann/json.hpp>

using ::testing::HasSubstr;

namespace {

using namespace ledgertest;

class PostingUnits : public LedgerProgram {};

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
