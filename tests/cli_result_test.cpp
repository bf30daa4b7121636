// The ledger program's result value and its renderer, and the progress line:
// the forms a person, a JSON reader and a spreadsheet get from one result.
#include "progress.hpp"
#include "result.hpp"

#include <gmock/gmock.h>

#include <climits>

using ledger::Format;
using ledger::Result;
using ledger::Table;
using ::testing::HasSubstr;

namespace {

TEST(LedgerResult, AmountsAndDatesInBothForms) {
  const struct {
    long long cents;
    const char *json, *text;
  } amounts[] = {
      {0, "0.00", "0.00"},
      {5, "0.05", "0.05"},
      {-5, "-0.05", "-0.05"},
      {100000, "1000.00", "1,000.00"},
      {-123456789, "-1234567.89", "-1,234,567.89"},
      {LLONG_MIN, "-92233720368547758.08", "-92,233,720,368,547,758.08"},
  };
  for (const auto &a : amounts) {
    const auto v = ledger::amount(a.cents);
    EXPECT_EQ(v.json, a.json) << a.cents;
    EXPECT_EQ(v.text, a.text) << a.cents;
  }
  EXPECT_EQ(ledger::date("20240229").json, "2024-02-29");
  EXPECT_EQ(ledger::date("20240229").text, "29/02/2024");
  for (const char *blank : {"", "        "}) {
    EXPECT_TRUE(ledger::date(blank).json.is_null());
    EXPECT_EQ(ledger::date(blank).text, "(none)");
  }
}

Result sample() {
  Result r;
  r.command = "purge item";
  r.line("Purged sales item X:");
  r.field("company", "", ledger::value("01"));
  r.field("VNDAVITM", "sales parameter rows", ledger::shown(ledger::value(2), "2 removed"), "removed");
  r.field("VNDAITCE", "item-account rows (VNDAITCE)", ledger::shown(ledger::value(0), "0 removed"), "removed");
  r.table(Table{"lines", "Lines:", {{"invoice", "invoice"}, {"reason", "reason"}}, {}});
  r.table(Table{"leftOut",
                "Left out:",
                {{"invoice", "invoice"}, {"reason", "why"}},
                // Text of the stored code page (Windows-1252), printed as UTF-8.
                {{ledger::value("0001"), ledger::value("a\xE7\xE3o, \"sem\" conta")},
                 {ledger::value("a\xE7\xE3o"), ledger::value("x")}}});
  return r;
}

TEST(LedgerResult, JsonGroupsFieldsAndCarriesTheErrorOnlyOnFailure) {
  Result r = sample();
  auto j = ledger::toJson(r);
  EXPECT_EQ(j.dump(),
            R"({"command":"purge item","company":"01","removed":{"VNDAVITM":2,"VNDAITCE":0},"lines":[],)"
            R"("leftOut":[{"invoice":"0001","reason":"ação, \"sem\" conta"},{"invoice":"ação","reason":"x"}],)"
            R"("exit":0})");
  r.fail(3, "the database refused it");
  r.sqlState = "HY000";
  j = ledger::toJson(r);
  EXPECT_EQ(j["exit"], 3);
  EXPECT_EQ(j["error"], "the database refused it");
  EXPECT_EQ(j["sqlState"], "HY000");
}

std::string rendered(const Result &r, Format format) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ledger::render(r, format, false);
  ::testing::internal::GetCapturedStderr();
  return ::testing::internal::GetCapturedStdout();
}

TEST(LedgerResult, TextAlignsByCharactersAndLeavesOutJsonOnlyFieldsAndEmptyTables) {
  EXPECT_EQ(rendered(sample(), Format::Text), "Purged sales item X:\n"
                                              "  sales parameter rows:         2 removed\n"
                                              "  item-account rows (VNDAITCE): 0 removed\n"
                                              "Left out:\n"
                                              "  invoice  why\n"
                                              "  0001     ação, \"sem\" conta\n"
                                              "  ação     x\n");
}

TEST(LedgerResult, CsvIsTheFirstTableWithQuotedCellsOrTheFields) {
  Result r = sample();
  // The first table is the one printed, even when it is empty.
  EXPECT_EQ(rendered(r, Format::Csv), "invoice,reason\r\n");
  r.blocks.erase(r.blocks.begin() + 4);
  EXPECT_EQ(rendered(r, Format::Csv), "invoice,reason\r\n0001,\"ação, \"\"sem\"\" conta\"\r\nação,x\r\n");
  Result fields;
  fields.field("tablesCreated", "", ledger::Value{ledger::Json::array({"A", "B"}), ""});
  fields.field("note", "", ledger::value("a,b"));
  EXPECT_EQ(rendered(fields, Format::Csv),
            "field,value\r\ntablesCreated,\"[\"\"A\"\",\"\"B\"\"]\"\r\nnote,\"a,b\"\r\n");
}

TEST(LedgerResult, JsonReplacesTextThatIsNotUtf8) {
  Result r;
  r.fail(2, "unit '\xff\xfe' is unknown");
  const std::string out = rendered(r, Format::Json);
  EXPECT_TRUE(nlohmann::json::accept(out)) << out;
}

TEST(LedgerProgress, LineTellsCountRateAndTimeLeft) {
  EXPECT_EQ(ledger::Progress::line(0, 0, "invoices", 0.0),
            "[####################]  0 of 0 invoices  (100%)  0.0/s  in 0 s");
  EXPECT_EQ(ledger::Progress::line(0, 10, "invoices", 0.5), "[--------------------]  0 of 10 invoices  (0%)  0.0/s");
  EXPECT_EQ(ledger::Progress::line(250, 1000, "invoices", 10.0),
            "[#####---------------]  250 of 1000 invoices  (25%)  25.0/s  about 30 s left");
  EXPECT_EQ(ledger::Progress::line(10, 4000, "invoices", 1.0),
            "[--------------------]  10 of 4000 invoices  (0%)  10.0/s  about 6 min 39 s left");
  // A count past the total (another run's invoices) is shown as the total.
  EXPECT_THAT(ledger::Progress::line(12, 10, "invoices", 2.0), HasSubstr("10 of 10 invoices  (100%)  5.0/s  in 2 s"));
}

} // namespace
