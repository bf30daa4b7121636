// The ledger program's result value and its renderer, and the progress line:
// the forms a person, a JSON reader and a spreadsheet get from one result.
#include "output/result.hpp"
#include "posting/progress.hpp"
#include "store/db.hpp"

#include <gmock/gmock.h>

#include <climits>
#include <memory>

using ledger::Format;
using ledger::Result;
using ledger::Table;
using ::testing::HasSubstr;

namespace {

TEST(LedgerResult, AmountsAndDatesInBothForms) {
  // cents is the stored integer; json is the plain decimal string and text adds thousands
  // separators.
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
  // LLONG_MIN is -9223372036854775808 cents, the one value whose magnitude does not fit in a long
  // long, and it must still render as -92233720368547758.08.
  for (const auto &a : amounts) {
    const auto v = ledger::amount(a.cents);
    EXPECT_EQ(v.json, a.json) << a.cents;
    EXPECT_EQ(v.text, a.text) << a.cents;
  }
  // The input is YYYYMMDD; the JSON form is ISO and the text form is DD/MM/YYYY.
  EXPECT_EQ(ledger::date("20240229").json, "2024-02-29");
  EXPECT_EQ(ledger::date("20240229").text, "29/02/2024");
  // An empty date and eight spaces, the width of a stored date, both count as blank.
  for (const char *blank : {"", "        "}) {
    EXPECT_TRUE(ledger::date(blank).json.is_null());
    EXPECT_EQ(ledger::date(blank).text, "(none)");
  }
}

// In order, the calls add blocks 0 to 5: the line, the company field, the two removed fields, the
// empty lines table and leftOut.
Result sample() {
  Result r;
  r.command = "purge item";
  r.line("Purged sales item X:");
  // An empty label makes this field JSON-only, so the text rendering omits it.
  r.field("company", "", ledger::value("01"));
  // The fourth argument groups the field under "removed" in JSON; shown() gives it the number 2 in
  // JSON but "2 removed" in text.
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
  // Keys follow the order in which blocks were added, with exit last; an empty table still
  // appears, as [].
  EXPECT_EQ(j.dump(),
            R"({"command":"purge item","company":"01","removed":{"VNDAVITM":2,"VNDAITCE":0},"lines":[],)"
            R"("leftOut":[{"invoice":"0001","reason":"ação, \"sem\" conta"},{"invoice":"ação","reason":"x"}],)"
            R"("exit":0})");
  // fail() sets the exit code and the error, and only then do error and sqlState appear in the
  // JSON.
  r.fail(3, "the database refused it");
  r.sqlState = "HY000";
  j = ledger::toJson(r);
  EXPECT_EQ(j["exit"], 3);
  EXPECT_EQ(j["error"], "the database refused it");
  EXPECT_EQ(j["sqlState"], "HY000");
}

// Captures both streams so that nothing leaks into the test log, and returns stdout only.
std::string rendered(const Result &r, Format format) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ledger::render(r, format, false);
  ::testing::internal::GetCapturedStderr();
  return ::testing::internal::GetCapturedStdout();
}

TEST(LedgerResult, TextAlignsByCharactersAndLeavesOutJsonOnlyFieldsAndEmptyTables) {
  // The value column starts one space after the longest label, "item-account rows (VNDAITCE):" at
  // 29 characters, so the 21-character label gets 9 spaces. "ação" is padded as 4 characters, just
  // like "0001".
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
  // Erasing block 4, the empty lines table, makes leftOut the first table.
  r.blocks.erase(r.blocks.begin() + 4);
  // The cell with a comma and quotes is wrapped in quotes, with each inner quote doubled; rows end
  // in CRLF.
  EXPECT_EQ(rendered(r, Format::Csv), "invoice,reason\r\n0001,\"ação, \"\"sem\"\" conta\"\r\nação,x\r\n");
  Result fields;
  // With no table, CSV falls back to field,value rows; the array is written as its JSON text,
  // which is then quoted because it holds commas and quotes.
  fields.field("tablesCreated", "", ledger::Value{ledger::Json::array({"A", "B"}), ""});
  fields.field("note", "", ledger::value("a,b"));
  EXPECT_EQ(rendered(fields, Format::Csv),
            "field,value\r\ntablesCreated,\"[\"\"A\"\",\"\"B\"\"]\"\r\nnote,\"a,b\"\r\n");
}

TEST(LedgerResult, JsonReplacesTextThatIsNotUtf8) {
  Result r;
  r.fail(2, "unit '\xff\xfe' is unknown");
  const std::string out = rendered(r, Format::Json);
  // Even with invalid UTF-8 in the error message, the output must still parse as JSON.
  EXPECT_TRUE(nlohmann::json::accept(out)) << out;
}

// A table of any size, as `entries` builds it: rows pulled by the renderer,
// the totals fields decided after the last row.
Result streamed(int rows, bool failAtEnd = false) {
  // The counter is shared, so the source and the later field both see how many rows the renderer
  // actually pulled, even after the Result is returned.
  auto count = std::make_shared<int>(0);
  // The widths of 6 and 8 are declared up front because the rows are unknown when the heading is
  // printed.
  Table t{"entries", "", {{"name", "name", 6}, {"amount", "amount", 8}, {"note", "note"}}, {}};
  t.source = [count, rows, failAtEnd](ledger::TableRow &row) {
    // Once the rows are used up, the source either reports the end with false or, when failAtEnd
    // is set, fails the way a lost server would.
    if (*count == rows) {
      if (failAtEnd)
        throw ledger::DatabaseError("cannot read the rows of: SELECT ...", "HY000", "server went away");
      return false;
    }
    ++*count;
    // The amount is -150 cents times the row number: -1.50 for row 1 and -3.00 for row 2. The name
    // carries an escape sequence and the note looks like a formula.
    row = {ledger::value("n\x1b[2J" + std::to_string(*count)), ledger::amount(-150 * *count), ledger::value("=1+1")};
    return true;
  };
  Result r;
  r.command = "entries";
  r.table(std::move(t));
  // This field is computed after the last row is pulled, so streamed(2) reports 2.
  r.fieldLater("count", "entries", [count] { return ledger::value(*count); });
  return r;
}

TEST(LedgerResult, StreamedTableUsesDeclaredWidthsEscapesControlsAndTotalsFollow) {
  // The name column is 6 wide: an escaped name is cut, and the columns after
  // it stay where the heading put them.
  EXPECT_EQ(rendered(streamed(2), Format::Text), "  name      amount  note\n"
                                                 "  n\\x1b\xE2\x80\xA6     -1.50  =1+1\n"
                                                 "  n\\x1b\xE2\x80\xA6     -3.00  =1+1\n"
                                                 "  entries: 2\n");
  EXPECT_EQ(rendered(streamed(2), Format::Json),
            R"({"command":"entries","entries":[{"name":"n\u001b[2J1","amount":"-1.50","note":"=1+1"},)"
            R"({"name":"n\u001b[2J2","amount":"-3.00","note":"=1+1"}],"count":2,"exit":0})"
            "\n");
}

TEST(LedgerResult, FailureWhileRowsAreReadEndsValidJsonWithTheErrorAndExitLast) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // render returns the exit code, which here comes from the DatabaseError and not from the Result.
  const int exit = ledger::render(streamed(1, true), Format::Json, false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(exit, 3);
  // ordered_json keeps keys in printed order, so the first key shows that command still leads
  // after the failure.
  const auto j = nlohmann::ordered_json::parse(out);
  EXPECT_EQ(j["entries"].size(), 1u);
  EXPECT_EQ(j["sqlState"], "HY000");
  EXPECT_EQ(j.items().begin().key(), "command");
  EXPECT_THAT(err, HasSubstr("server went away"));
  EXPECT_FALSE(j.contains("count")); // no totals of a listing that did not end
}

TEST(LedgerResult, CsvNeutralisesFormulasInTextCellsOnly) {
  const struct {
    const char *cell, *csv;
  } cases[] = {
      {"=HYPERLINK(\"http://x\",\"Clique\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"Clique\"\")\""},
      {"+1", "\"'+1\""},
      {"-1", "\"'-1\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"\tx", "\"'\tx\""},
      {"\rx", "\"'\rx\""},
      {"a=b", "a=b"},
      {"a;b", "a;b"},
  };
  // The third argument is passed as true for every case here and in the runs below.
  for (const auto &c : cases)
    EXPECT_EQ(ledger::csvCell(c.cell, ',', true), c.csv) << c.cell;
  // With ';' as the separator, "a;b" has to be quoted, while with ',' it was left as is.
  EXPECT_EQ(ledger::csvCell("a;b", ';', true), "\"a;b\"");
  // An amount keeps its minus.
  Result r = streamed(1);
  // The amount -1.50 starts with a minus yet is not prefixed, whereas the text cell "=1+1" is.
  EXPECT_EQ(rendered(r, Format::Csv), "name,amount,note\r\nn\x1b[2J1,-1.50,\"'=1+1\"\r\n");
  ::testing::internal::CaptureStdout();
  // The ';' form writes -1,50 with a decimal comma, and its expected output gains three leading
  // bytes before the header.
  ledger::render(streamed(1), ledger::Output{Format::Csv, false, ';', true});
  // The ';' form, for a spreadsheet set to Portuguese (Brazil): a decimal comma.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\xEF\xBB\xBFname;amount;note\r\nn\x1b[2J1;-1,50;\"'=1+1\"\r\n");
}

// Worked examples: 250 of 1000 in 10 s is 25.0/s with 750 left, about 30 s; 10 of 4000 in 1 s
// leaves 3990 at 10/s, 399 s or 6 min 39 s. 0 of 0 counts as complete and shows the time taken.
// The bar has 20 cells, so 25% fills 5. 12 of 10 in 2 s shows 5.0/s, so the rate uses the clamped
// 10.
TEST(LedgerProgress, LineTellsCountRateAndTimeLeft) {
  EXPECT_EQ(ledger::Progress::line(0, 0, "invoices", 0.0),
            "[####################]  0 of 0 invoices  (100%)  0.0/s  in 0 s");
  // With no progress there is no rate, so no time left is estimated.
  EXPECT_EQ(ledger::Progress::line(0, 10, "invoices", 0.5), "[--------------------]  0 of 10 invoices  (0%)  0.0/s");
  EXPECT_EQ(ledger::Progress::line(250, 1000, "invoices", 10.0),
            "[#####---------------]  250 of 1000 invoices  (25%)  25.0/s  about 30 s left");
  EXPECT_EQ(ledger::Progress::line(10, 4000, "invoices", 1.0),
            "[--------------------]  10 of 4000 invoices  (0%)  10.0/s  about 6 min 39 s left");
  // Never wider than the terminal: the bar, then the rate go first.
  for (const std::size_t columns : {80u, 60u, 40u, 20u}) {
    const std::string line = ledger::Progress::line(1234, 89999, "invoices", 10.0, columns);
    EXPECT_LE(line.size(), columns) << line;
    // At 40 columns or more the noun survives; below that only the counts are required.
    EXPECT_THAT(line, HasSubstr(columns >= 40 ? "1234 of 89999 invoices" : "1234 of 89999")) << columns;
  }
  // A count past the total (another run's invoices) is shown as the total.
  EXPECT_THAT(ledger::Progress::line(12, 10, "invoices", 2.0), HasSubstr("10 of 10 invoices  (100%)  5.0/s  in 2 s"));
}

} // namespace
