// ledger purge, and the maintenance commands as transactions: what each purge
// removes and reports, a purge of nothing, and a command the database refuses
// part way rolled back whole (or said to be in part, where the database ended
// the transaction itself).
#include "ledger_program.hpp"

#include <algorithm>

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using namespace ledgertest;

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
  for (const char *event : {"DELETE", "UPDATE"})
    for (const auto &statement : testbed::refusingTrigger(GetParam(), std::string("keep_") + event, event, "VNDAITCE",
                                                          "", "item accounts are kept"))
      db().exec(statement);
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

INSTANTIATE_TEST_SUITE_P(Engines, LedgerProgram, testbed::kEngines, testbed::engineParamName);

} // namespace
