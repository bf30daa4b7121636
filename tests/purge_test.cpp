// The cascading purges on real drivers: each purge's own delete, then its
// callees in order with their modes, widths and values (seen in the call
// journal of the host modules and in the tables afterwards), and a chain that
// nothing stops: not a failed delete, not a callee that cannot be loaded.
#include "testbed/testbed.hpp"

#include <gmock/gmock.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <initializer_list>

using namespace testbed;
using frame::CallStatus;
using frame::Text;
using odbcfault::Call;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// The session as the journal shows it: company "01", unit "MATRIZ", DBMS
// name "SQLITE", two handles.
const std::string kContext = "|01|MATRIZ  |SQLITE         |#h|#h";
// The tail of kContext without company and unit. The lines of DEPDEL09, DEPDEL15, DEPDEL18 and
// DEPDEL23 end with it, and the tax-code test appends it to its own padded company and unit.
const std::string kDbmsAndHandles = "|SQLITE         |#h|#h";

// Journal pieces: an argument of n spaces, n zeros, n stars.
std::string spaces(std::size_t n) { return "|" + std::string(n, ' '); }
// An argument the journal shows as zeros, such as a numeric field that starts the run at zero.
std::string zeros(std::size_t n) { return "|" + std::string(n, '0'); }
// Stars stand for a field that a host module filled under WriteBack, as a later call of the same
// run is handed it.
std::string stars(std::size_t n) { return "|" + std::string(n, '*'); }

// A value at its full column width as an SQL literal.
template <std::size_t N> std::string lit(std::string_view value) { return sqlLiteral(text<N>(value).str()); }

// The local date as YYYYMMDD, eight characters plus the terminating null in the nine-byte buffer.
// It is taken just before and just after a purge so that the audit row still matches when the run
// crosses midnight.
std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[9];
  std::strftime(date, sizeof date, "%Y%m%d", &local);
  return date;
}

// The journal lines of one product purge of `item` (16 wide) with the
// pass-through text (15 wide) and code, in call order. SALEPURG, call 19 of
// the chain, writes no line of its own: its work shows in the tables.
std::vector<std::string> productPurgeLines(const std::string &item, const std::string &passText,
                                           const std::string &passCode) {
  // The item arrives already padded to 16, so every line shows it at full width behind its own
  // separator.
  const std::string i = "|" + item;
  return {
      "AUDTRAIL" + i + "|" + passText + "|" + passCode + kContext,
      "PRDMSTUP" + i + kContext,
      "DEPDEL01|1" + i + kContext,
      "DEPDEL02|1" + i + kContext,
      "DEPDEL03|2" + i + spaces(10) + spaces(3) + kContext,
      "DEPDEL04|2" + i + spaces(16) + spaces(10) + spaces(10) + zeros(1) + kContext,
      "DEPDEL04|3" + spaces(16) + i + spaces(10) + spaces(10) + zeros(1) + kContext,
      "DEPDEL05|1" + i + kContext,
      "DEPDEL06|1" + i + kContext,
      "DEPDEL07|1|" + passText + spaces(15) + spaces(3) + i + zeros(8) + zeros(10) + zeros(10) + kContext,
      "DEPDEL08|1" + i + spaces(5) + spaces(10) + spaces(10) + spaces(15) + kContext,
      "DEPDEL09|1" + i + spaces(2) + zeros(6) + kDbmsAndHandles,
      "DEPDEL10|1" + i + zeros(4) + kContext,
      "DEPDEL11|1" + i + zeros(8) + zeros(10) + kContext,
      "DEPDEL12|1" + i + spaces(20) + kContext,
      "DEPDEL13|1" + i + kContext,
      "DEPDEL14|1" + i + kContext,
      "DEPDEL15|1" + i + kDbmsAndHandles,
      "DEPDEL16|1" + i + "|F" + zeros(5) + zeros(8) + kContext,
      "DEPDEL17|1" + i + spaces(5) + zeros(8) + kContext,
      "DEPDEL18|1" + i + kDbmsAndHandles,
      "DEPDEL19|2" + i + zeros(3) + spaces(15) + kContext,
      "DEPDEL20|4" + i + spaces(2) + spaces(16) + spaces(16) + kContext,
      "DEPDEL21|2" + i + spaces(2) + kContext,
      "DEPDEL22|1" + i + kContext,
      "DEPDEL23|1" + i + spaces(80) + spaces(1) + kDbmsAndHandles,
      "DEPDEL24|3" + i + zeros(6) + kContext,
      "DEPDEL25|1" + spaces(15) + i + zeros(8) + zeros(8) + kContext,
      "DEPDEL26|3" + i + spaces(5) + zeros(11) + kContext,
      "DEPDEL27|2" + i + spaces(5) + kContext,
      "DEPDEL28|2" + zeros(1) + i + i + zeros(1) + spaces(10) + spaces(10) + kContext,
  };
}

// The modules of the chain in call order, with where SALEPURG's two deletes
// fall when each of them reports a statement that touched no row.
const std::vector<std::string> kChainWithSalesReports = {
    "DEPDEL01", "DEPDEL02", "DEPDEL03", "DEPDEL04", "DEPDEL04", "DEPDEL05", "DEPDEL06", "DEPDEL07",
    "DEPDEL08", "DEPDEL09", "DEPDEL10", "DEPDEL11", "DEPDEL12", "DEPDEL13", "DEPDEL14", "DEPDEL15",
    "DEPDEL16", "DEPDEL17", "SQLERRDL", "SQLERRDL", "DEPDEL18", "DEPDEL19", "DEPDEL20", "DEPDEL21",
    "DEPDEL22", "DEPDEL23", "DEPDEL24", "DEPDEL25", "DEPDEL26", "DEPDEL27", "DEPDEL28"};

// Makes the named host modules fill the blank and zero fields they are given
// while this object lives.
class WriteBack {
public:
  // Overwrites any earlier value. The destructor removes the variable so that later tests get
  // modules that write nothing back. The value is a list of module names, or "*" as used below.
  explicit WriteBack(const char *modules) { setenv("MODULE_WRITE_BACK", modules, 1); }
  ~WriteBack() { unsetenv("MODULE_WRITE_BACK"); }
};

// Fixture run once per engine. The row helpers pad every key to its column width through lit<N>,
// so stored keys equal what the modules compare against. Each purge helper passes the purge's own
// parameters first, then the session's company, unit, DBMS name and two handles, all by pointer,
// so a module can write into any of them.
class PurgeTest : public EngineTest {
protected:
  // Company, unit and item are padded to 2, 8 and 16. "P1" is stored as P1 followed by 14 spaces.
  void addSalesItem(std::string_view company, std::string_view unit, std::string_view item) {
    db().exec("INSERT INTO VNDAVITM (AVITM_EMPRESA, AVITM_UNIDADE, AVITM_COD_ITEM) VALUES (" + lit<2>(company) + ", " +
              lit<8>(unit) + ", " + lit<16>(item) + ")");
  }
  void addItemAccount(std::string_view company, std::string_view unit, std::string_view item,
                      std::string_view fiscalCode) {
    db().exec("INSERT INTO VNDAITCE (AITCE_EMPRESA, AITCE_UNIDADE, AITCE_COD_ITEM, AITCE_COD_FISCAL) VALUES (" +
              lit<2>(company) + ", " + lit<8>(unit) + ", " + lit<16>(item) + ", " + lit<4>(fiscalCode) + ")");
  }
  void addFiscalCode(std::string_view company, std::string_view unit, std::string_view code) {
    db().exec("INSERT INTO GRLACOFI (ACOFI_EMPRESA, ACOFI_UNIDADE, ACOFI_CODIGO) VALUES (" + lit<2>(company) + ", " +
              lit<8>(unit) + ", " + lit<4>(code) + ")");
  }
  void addEngineeringItem(std::string_view item) {
    db().exec("INSERT INTO ENGAITCD (AITCD_COD_ITEM) VALUES (" + lit<16>(item) + ")");
  }
  // Counts by item alone, over every company and unit, which is the reach of the sales delete.
  long salesRows(std::string_view item) { return db().count("VNDAVITM", "AVITM_COD_ITEM = " + lit<16>(item)); }
  long accountRows(std::string_view item) { return db().count("VNDAITCE", "AITCE_COD_ITEM = " + lit<16>(item)); }

  // Both parameters are passed by reference because the module receives their addresses. The tests
  // check that they come back unchanged or hold a new mode.
  CallStatus salePurge(Text<1> &mode, Text<16> &item) {
    Session &s = session();
    return callModule("PGMS\\DEL\\SALEPURG.DLL", &mode, &item, &s.company, &s.unit, &s.dbmsName, &s.environment,
                      &s.connection);
  }
  CallStatus taxCodePurge(Text<1> &mode, Text<4> &fiscalCode) {
    Session &s = session();
    return callModule("PGMS\\DEL\\TAXCPURG.DLL", &mode, &fiscalCode, &s.company, &s.unit, &s.dbmsName, &s.environment,
                      &s.connection);
  }
  CallStatus productPurge(Text<1> &mode, Text<16> &item, Text<15> &passText, Text<1> &passCode) {
    Session &s = session();
    return callModule("PGMS\\DEL\\PRODPURG.DLL", &mode, &item, &passText, &passCode, &s.company, &s.unit, &s.dbmsName,
                      &s.environment, &s.connection);
  }
};

// ---------------------------------------------------------------- all three

// Where the driver answers success to a delete that touches no row
// (MariaDB), no report of it is expected.
void withoutNoDataReports(std::vector<std::string> &expected) {
  // GetParam is static in gtest's parameter interface, so this free function works only while a
  // PurgeTest runs. When the engine answers success to an empty delete, every SQLERRDL entry is
  // dropped.
  if (!noRowIsNoData(::testing::TestWithParam<Engine>::GetParam(), Behaviour::Odbc3))
    std::erase_if(expected, [](const std::string &line) { return line.starts_with("SQLERRDL"); });
}

// Any mode but "1" must leave rows, parameters, session and journal exactly as they were, for all
// three purges.
TEST_P(PurgeTest, ModeOtherThanOneDeletesNothingCallsNothingAndChangesNoParameter) {
  addSalesItem("01", "MATRIZ", "P1");
  addItemAccount("01", "MATRIZ", "P1", "5101");
  addFiscalCode("01", "MATRIZ", "5101");
  addEngineeringItem("P1");
  // A copy of the session, compared byte for byte after each round.
  const Session before = session();
  // A blank, other digits and a lowercase letter: none of them is "1", so no module may act on any
  // of them.
  for (const char *value : {" ", "0", "2", "3", "4", "a"}) {
    odbcfault::reset();
    auto mode = text<1>(value);
    auto item = text<16>("P1");
    auto fiscal = text<4>("5101");
    auto passText = text<15>("REMOVED");
    auto passCode = text<1>("X");
    EXPECT_EQ(salePurge(mode, item), 0) << value;
    EXPECT_EQ(taxCodePurge(mode, fiscal), 0) << value;
    EXPECT_EQ(productPurge(mode, item, passText, passCode), 0) << value;
    EXPECT_EQ(mode, std::string_view(value));
    EXPECT_EQ(item, text<16>("P1"));
    EXPECT_EQ(fiscal, text<4>("5101"));
    EXPECT_EQ(passText, text<15>("REMOVED"));
    EXPECT_EQ(passCode, text<1>("X"));
    // memcmp over the whole Session catches a write into company, unit, DBMS name or either
    // handle, including padding bytes.
    EXPECT_EQ(std::memcmp(&session(), &before, sizeof before), 0) << "the session fields are untouched";
    // No statement is even allocated, so each module returned before touching the driver.
    EXPECT_EQ(odbcfault::calls(Call::AllocStmt), 0) << value;
    EXPECT_THAT(journal().lines(), IsEmpty()) << value;
  }
  // After 18 calls (six modes times three purges), every row set up above is still there.
  EXPECT_EQ(salesRows("P1"), 1);
  EXPECT_EQ(accountRows("P1"), 1);
  EXPECT_EQ(db().count("GRLACOFI"), 1);
  EXPECT_EQ(db().count("ENGAITCD"), 1);
}

// ---------------------------------------------------------------- SALEPURG

TEST_P(PurgeTest, SalesItemPurgeRemovesTheItemEverywhereThenItsAccounts) {
  // The quote checks escaping: the statement at 207 shows it doubled and the item padded to 16,
  // with ten spaces after O''NEIL.
  addSalesItem("01", "MATRIZ", "O'NEIL");
  // The same item under another company and unit. The delete filters on the item only, so this row
  // goes too.
  addSalesItem("02", "FILIAL", "O'NEIL");
  addSalesItem("01", "MATRIZ", "OTHER");
  addItemAccount("01", "MATRIZ", "O'NEIL", "5101");
  // An account in a company and unit that have no sales row is still removed, because the account
  // delete also matches on the item.
  addItemAccount("03", "LOJA", "O'NEIL", "6102");
  addItemAccount("01", "MATRIZ", "OTHER", "5101");

  auto mode = text<1>("1");
  auto item = text<16>("O'NEIL");
  EXPECT_EQ(salePurge(mode, item), 0);

  EXPECT_EQ(salesRows("O'NEIL"), 0) << "every company and unit";
  EXPECT_EQ(accountRows("O'NEIL"), 0) << "every company, unit and fiscal code";
  EXPECT_EQ(salesRows("OTHER"), 1);
  EXPECT_EQ(accountRows("OTHER"), 1);
  // Exactly two statements reach the driver: the sales delete, then the account delete.
  const auto statements = odbcfault::executed();
  ASSERT_EQ(statements.size(), 2u);
  EXPECT_EQ(statements[0], "DELETE FROM VNDAVITM WHERE AVITM_COD_ITEM = 'O''NEIL          '");
  EXPECT_THAT(statements[1], HasSubstr("VNDAITCE"));
  EXPECT_THAT(journal().lines(), IsEmpty()) << "nothing failed";
  EXPECT_EQ(mode, std::string_view("1"));
  EXPECT_EQ(item, text<16>("O'NEIL"));
}

// Two cases: an item with no sales rows, and a blank item, sixteen spaces, that does have one.
TEST_P(PurgeTest, SalesItemPurgeWithoutSalesRowsOrWithABlankItemStillRemovesTheAccounts) {
  struct Case {
    const char *item;
    bool hasSalesRows;
  } cases[] = {{"NOSALES", false}, {"", true}};
  addSalesItem("01", "MATRIZ", "KEEP");
  addItemAccount("01", "MATRIZ", "KEEP", "5101");
  for (const auto &c : cases) {
    // Only the blank case gets a sales row, in company 02, so its sales delete touches a row and
    // is not reported.
    if (c.hasSalesRows)
      addSalesItem("02", "FILIAL", c.item);
    addItemAccount("01", "MATRIZ", c.item, "5101");
    addItemAccount("02", "FILIAL", c.item, "5102");
    // Cleared each round so that the SQLERRDL count covers this case alone.
    journal().clear();

    auto mode = text<1>("1");
    auto item = text<16>(c.item);
    salePurge(mode, item);

    EXPECT_EQ(salesRows(c.item), 0) << c.item;
    EXPECT_EQ(accountRows(c.item), 0) << c.item;
    // One report only when the sales delete found nothing and the engine answers SQL_NO_DATA.
    // NOSALES on such an engine gives 1; the blank item gives 0 everywhere.
    EXPECT_EQ(journal().linesOf("SQLERRDL").size(),
              c.hasSalesRows || !noRowIsNoData(GetParam(), Behaviour::Odbc3) ? 0u : 1u)
        << "a delete that touched no row is answered SQL_NO_DATA and reported";
  }
  // The KEEP rows survive both runs, so a blank item matched only blank keys.
  EXPECT_EQ(salesRows("KEEP"), 1);
  EXPECT_EQ(accountRows("KEEP"), 1);
}

TEST_P(PurgeTest, SalesItemPurgeGoesOnAfterAFailedDeleteAndItsResultShowsTheFailure) {
  addSalesItem("01", "MATRIZ", "P1");
  addItemAccount("01", "MATRIZ", "P1", "5101");
  auto mode = text<1>("1");
  auto item = text<16>("P1");

  // The first ExecDirect of the run is SALEPURG's own sales delete. The account delete is the
  // second and runs unhindered.
  odbcfault::failNth(Call::ExecDirect, 1, SQL_ERROR);
  EXPECT_EQ(salePurge(mode, item), SQL_ERROR) << "its own delete failed, though ACMAPDEL ran clean";
  EXPECT_EQ(salesRows("P1"), 1);
  EXPECT_EQ(accountRows("P1"), 0) << "the account delete runs all the same";
  // The failed delete is reported once, with the three handles, and nothing else is journaled.
  EXPECT_THAT(journal().lines(), ElementsAre("SQLERRDL|#h|#h|#h"));

  // A release that fails inside ACMAPDEL is ACMAPDEL's failure, whatever the
  // diagnostics module answers, and SALEPURG returns what ACMAPDEL returned.
  addItemAccount("01", "MATRIZ", "P1", "5101");
  // Clears the ExecDirect fault so that both deletes succeed this time.
  odbcfault::reset();
  // The second FreeStmt of the run is the release inside ACMAPDEL.
  odbcfault::failNth(Call::FreeStmt, 2, SQL_INVALID_HANDLE);
  // While this object lives, the diagnostics module answers 0. The SQL_INVALID_HANDLE result
  // therefore has to come through ACMAPDEL's own return.
  DiagnosticsResult diagnosticsAnswer(0);
  // Both deletes took effect (rows below are 0), yet the result is the failed release.
  EXPECT_EQ(salePurge(mode, item), SQL_INVALID_HANDLE);
  EXPECT_EQ(salesRows("P1"), 0);
  EXPECT_EQ(accountRows("P1"), 0);
}

// ---------------------------------------------------------------- TAXCPURG

TEST_P(PurgeTest, TaxCodePurgeRemovesOnlyItsCompanyAndUnitAndCallsItsDependantsInOrder) {
  // The second case puts a quote in company, unit and code, so each of the three literals must be
  // escaped on its own. The unit is padded to 8.
  struct Case {
    const char *company, *unit, *code, *statement;
  } cases[] = {
      {"01", "MATRIZ", "5101",
       "DELETE FROM GRLACOFI WHERE ACOFI_EMPRESA = '01' AND ACOFI_UNIDADE = 'MATRIZ  ' AND ACOFI_CODIGO = '5101'"},
      {"0'", "MA'RIZ", "5'01",
       "DELETE FROM GRLACOFI WHERE ACOFI_EMPRESA = '0''' AND ACOFI_UNIDADE = 'MA''RIZ  ' AND ACOFI_CODIGO = "
       "'5''01'"},
  };
  // Both tables are emptied each round so that the counts below see only this case's rows.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    db().exec("DELETE FROM GRLACOFI");
    db().exec("DELETE FROM VNDAITCE");
    // Four fiscal codes: the target, then one each differing only in unit, company or code. Of the
    // four accounts, A and B match the target; the other two differ in unit or code.
    addFiscalCode(c.company, c.unit, c.code);
    addFiscalCode(c.company, "FILIAL", c.code);
    addFiscalCode("09", c.unit, c.code);
    addFiscalCode(c.company, c.unit, "6102");
    addItemAccount(c.company, c.unit, "A", c.code);
    addItemAccount(c.company, c.unit, "B", c.code);
    addItemAccount(c.company, "FILIAL", "A", c.code);
    addItemAccount(c.company, c.unit, "A", "6102");
    // The module reads company and unit from the session, so the session is set to the case's
    // values.
    session().company.set(c.company);
    session().unit.set(c.unit);
    journal().clear();
    odbcfault::reset();

    auto mode = text<1>("1");
    auto code = text<4>(c.code);
    EXPECT_EQ(taxCodePurge(mode, code), 0);

    const std::string where = "ACOFI_EMPRESA = " + lit<2>(c.company) + " AND ACOFI_UNIDADE = " + lit<8>(c.unit);
    // After the purge, 3 codes remain and account A keeps 2 rows. So the account delete also
    // filters on company, unit and code.
    EXPECT_EQ(db().count("GRLACOFI", where + " AND ACOFI_CODIGO = " + lit<4>(c.code)), 0);
    EXPECT_EQ(db().count("GRLACOFI"), 3) << "other units, companies and codes keep their rows";
    EXPECT_EQ(accountRows("A"), 2) << "the other unit's and the other code's rows stay";
    EXPECT_EQ(accountRows("B"), 0);
    const auto statements = odbcfault::executed();
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_EQ(statements[0], c.statement);
    EXPECT_THAT(statements[1], HasSubstr("VNDAITCE"));
    // The tax modules' lines carry the case's company and unit padded to 2 and 8, not the
    // "01"/"MATRIZ" in kContext.
    const std::string context = "|" + text<2>(c.company).str() + "|" + text<8>(c.unit).str() + kDbmsAndHandles;
    // TAXDEL01 gets mode 1 and the code; TAXDEL02 gets mode 3, a 15-wide blank field, then the
    // code.
    EXPECT_THAT(journal().lines(), ElementsAre("TAXDEL01|1|" + std::string(c.code) + context,
                                               "TAXDEL02|3" + spaces(15) + "|" + c.code + context));
    EXPECT_EQ(mode, std::string_view("1"));
    EXPECT_EQ(code, std::string_view(c.code));
  }
}

// Only the first run has write-back. Its journal is cleared at 326, so the lines checked come from
// the second run, which must show fifteen spaces again.
TEST_P(PurgeTest, TaxCodePurgeWithNothingToDeleteStillCallsAllThreeWithFreshBlankFields) {
  auto mode = text<1>("1");
  auto code = text<4>("5949");
  std::vector<std::string> expected = {"SQLERRDL|#h|#h|#h", "TAXDEL01|1|5949" + kContext,
                                       "TAXDEL02|3" + spaces(15) + "|5949" + kContext, "SQLERRDL|#h|#h|#h"};
  {
    // TAXDEL02 writes into the blank key it is given; the next run hands it
    // fifteen spaces again.
    WriteBack writeBack("TAXDEL02");
    taxCodePurge(mode, code);
  }
  journal().clear();
  taxCodePurge(mode, code);
  // Each empty delete is answered SQL_NO_DATA and reported: the GRLACOFI
  // delete before TAXDEL01, ACMAPDEL's after TAXDEL02.
  withoutNoDataReports(expected);
  EXPECT_THAT(journal().lines(), ElementsAreArray(expected));
}

// The first ExecDirect is the GRLACOFI delete. TAXDEL01 is made unloadable, yet TAXDEL02 and the
// account delete still run.
TEST_P(PurgeTest, TaxCodePurgeGoesOnAfterAFailedDeleteAndAMissingCallee) {
  addFiscalCode("01", "MATRIZ", "5101");
  addItemAccount("01", "MATRIZ", "A", "5101");
  auto mode = text<1>("1");
  auto code = text<4>("5101");
  odbcfault::failNth(Call::ExecDirect, 1, SQL_ERROR);
  // When hideModules answers false, the test ends here with no checks.
  if (!hideModules({"TAXDEL01"}))
    return;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(taxCodePurge(mode, code), SQL_ERROR) << "its own delete failed, though ACMAPDEL ran clean";
  const std::string shown = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(shown, HasSubstr("PGMS\\DEL\\TAXDEL01.DLL"));
  EXPECT_EQ(db().count("GRLACOFI"), 1) << "the failed delete";
  // No second SQLERRDL appears: the account delete found row A.
  EXPECT_THAT(journal().modules(), ElementsAre("SQLERRDL", "TAXDEL02"));
  EXPECT_EQ(accountRows("A"), 0) << "ACMAPDEL still ran";
}

// ---------------------------------------------------------------- PRODPURG

TEST_P(PurgeTest, ProductPurgeDeletesTheItemThenMakesEveryCallInOrderWithItsArguments) {
  // A quoted item and a blank one, each taken through the whole chain.
  for (const char *itemCode : {"P'1", ""}) {
    SCOPED_TRACE(std::string("item '") + itemCode + "'");
    addEngineeringItem(itemCode);
    addEngineeringItem("KEEP");
    addSalesItem("01", "MATRIZ", itemCode);
    addSalesItem("02", "FILIAL", itemCode);
    addItemAccount("03", "LOJA", itemCode, "5101");
    addSalesItem("01", "MATRIZ", "KEEP");
    journal().clear();
    odbcfault::reset();

    auto mode = text<1>("1");
    auto item = text<16>(itemCode);
    auto passText = text<15>("it's gone");
    auto passCode = text<1>("E");
    // The audit date must equal one of these two.
    const std::string before = today();
    EXPECT_EQ(productPurge(mode, item, passText, passCode), 0);
    const std::string after = today();

    // The expected lines use the padded item and pass-through text, plus code "E".
    EXPECT_THAT(journal().lines(), ElementsAreArray(productPurgeLines(item.str(), passText.str(), "E")));
    // The mode buffer is reused for the callees' modes. DEPDEL28, called last with 2, leaves "2",
    // which is why the second call at 402 does nothing.
    EXPECT_EQ(mode, std::string_view("2")) << "parameter 1 holds the last call's mode";
    EXPECT_EQ(item, text<16>(itemCode));
    EXPECT_EQ(passText, text<15>("it's gone"));

    EXPECT_EQ(db().count("ENGAITCD", "AITCD_COD_ITEM = " + lit<16>(itemCode)), 0);
    EXPECT_EQ(db().count("ENGAITCD"), 1);
    EXPECT_EQ(salesRows(itemCode), 0) << "SALEPURG ran as call 19";
    EXPECT_EQ(accountRows(itemCode), 0);
    EXPECT_EQ(salesRows("KEEP"), 1);
    const auto statements = odbcfault::executed();
    // Exactly three statements reach the driver: the module's own ENGAITCD delete, then SALEPURG's
    // sales and account deletes.
    ASSERT_EQ(statements.size(), 3u);
    EXPECT_EQ(statements[0], "DELETE FROM ENGAITCD WHERE AITCD_COD_ITEM = " + sqlLiteral(item.str()));
    EXPECT_EQ(statements[1], "DELETE FROM VNDAVITM WHERE AVITM_COD_ITEM = " + sqlLiteral(item.str()));
    EXPECT_THAT(statements[2], HasSubstr("VNDAITCE"));

    const auto audit = db().query("SELECT AAUDT_COD_ITEM, AAUDT_TEXTO, AAUDT_CODIGO, AAUDT_EMPRESA, AAUDT_UNIDADE, "
                                  "AAUDT_DATA, AAUDT_HORA FROM GRLAAUDT");
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0][0], item.str());
    // Nine characters padded to 15, so six trailing spaces, with the quote stored once.
    EXPECT_EQ(audit[0][1], "it's gone      ") << "the quote reaches the row as one character";
    EXPECT_EQ(audit[0][2], "E");
    EXPECT_EQ(audit[0][3], "01");
    EXPECT_EQ(audit[0][4], "MATRIZ  ");
    EXPECT_TRUE(audit[0][5] == before || audit[0][5] == after) << audit[0][5].value_or("NULL");
    // Time as HHMMSS. The regex checks only the digit ranges of each pair.
    EXPECT_THAT(audit[0][6].value_or(""), ::testing::MatchesRegex("[0-2][0-9][0-5][0-9][0-5][0-9]"));

    // Called again with parameter 1 as the run left it, the module runs nothing.
    journal().clear();
    EXPECT_EQ(productPurge(mode, item, passText, passCode), 0);
    EXPECT_THAT(journal().lines(), IsEmpty());

    // The rows from this round are removed so that the next item's counts start from zero. Its
    // account row is already gone.
    db().exec("DELETE FROM ENGAITCD");
    db().exec("DELETE FROM VNDAVITM");
    db().exec("DELETE FROM GRLAAUDT");
  }
}

// Nothing exists for this item, and the pass-through text and code are blank.
TEST_P(PurgeTest, ProductPurgeOfAnItemWithoutRowsStillMakesEveryCall) {
  auto mode = text<1>("1");
  auto item = text<16>("NOROWS");
  auto passText = text<15>("");
  auto passCode = text<1>("");
  productPurge(mode, item, passText, passCode);

  // Every empty delete is answered SQL_NO_DATA and reported where it runs:
  // the item-master delete first, SALEPURG's two between DEPDEL17 and DEPDEL18.
  std::vector<std::string> expected = {"SQLERRDL", "AUDTRAIL", "PRDMSTUP"};
  // SALEPURG's two deletes find no row, so their reports fall between DEPDEL17 and DEPDEL18.
  expected.insert(expected.end(), kChainWithSalesReports.begin(), kChainWithSalesReports.end());
  withoutNoDataReports(expected);
  EXPECT_THAT(journal().modules(), ElementsAreArray(expected));
  // The audit row is written even though the item had no rows anywhere.
  EXPECT_EQ(db().count("GRLAAUDT", "AAUDT_COD_ITEM = " + lit<16>("NOROWS")), 1) << "the log record is written";
  EXPECT_EQ(mode, std::string_view("2"));
}

TEST_P(PurgeTest, ProductPurgeSharesFiveFieldsWithinARunAndStartsEveryRunBlank) {
  // The pass-through text, padded to 15, as the journal shows it.
  const std::string passText = text<15>("BY REQUEST").str();
  auto mode = text<1>("1");
  auto item = text<16>("P1");
  auto text15 = text<15>(passText);
  auto code = text<1>("E");
  {
    // Every host module writes into the blank and zero fields it is given:
    // later calls of the same run see it in the five shared fields only.
    WriteBack writeBack("*");
    productPurge(mode, item, text15, code);
  }
  // The baseline lines from the plain product-purge case. Only the lines replaced below differ
  // under write-back. Take the 1-wide field: it is zeros(1) for DEPDEL04|2 but stars(1) for
  // DEPDEL04|3, called right after it.
  auto expected = productPurgeLines(item.str(), passText, "E");
  const std::string i = "|" + item.str();
  // Swaps in the first line with the given prefix. An ASSERT inside a lambda returns from the
  // lambda only, so the test still reaches the comparison below.
  const auto replace = [&](std::string_view prefix, const std::string &line) {
    const auto found =
        std::find_if(expected.begin(), expected.end(), [&](const std::string &l) { return l.starts_with(prefix); });
    ASSERT_NE(found, expected.end()) << prefix;
    *found = line;
  };
  replace("DEPDEL04|2", "DEPDEL04|2" + i + spaces(16) + stars(10) + stars(10) + zeros(1) + kContext);
  replace("DEPDEL04|3", "DEPDEL04|3" + stars(16) + i + stars(10) + stars(10) + stars(1) + kContext);
  replace("DEPDEL25", "DEPDEL25|1" + stars(15) + i + zeros(8) + zeros(8) + kContext);
  replace("DEPDEL26", "DEPDEL26|3" + i + stars(5) + zeros(11) + kContext);
  replace("DEPDEL27", "DEPDEL27|2" + i + stars(5) + kContext);
  replace("DEPDEL28", "DEPDEL28|2" + zeros(1) + i + i + stars(1) + stars(10) + stars(10) + kContext);
  // The SQLERRDL lines of the empty deletes are not the point here.
  auto calls = journal().lines();
  // Dropped here because the run under write-back creates no rows, so how many deletes come back
  // empty depends on the engine.
  std::erase_if(calls, [](const std::string &l) { return l.starts_with("SQLERRDL"); });
  EXPECT_THAT(calls, ElementsAreArray(expected));

  journal().clear();
  // The previous run left "2", which would make the module do nothing.
  mode.set("1");
  productPurge(mode, item, text15, code);
  calls = journal().lines();
  std::erase_if(calls, [](const std::string &l) { return l.starts_with("SQLERRDL"); });
  // Without write-back the second run matches the baseline, so nothing written in the first run
  // carried over.
  EXPECT_THAT(calls, ElementsAreArray(productPurgeLines(item.str(), passText, "E")))
      << "every blank and zero field starts the run blank or zero again";
}

// The first ExecDirect is the ENGAITCD delete. One callee from the middle of the chain and the
// last one are made unloadable.
TEST_P(PurgeTest, ProductPurgeGoesOnAfterAFailedDeleteAndMissingCallees) {
  addEngineeringItem("P1");
  addSalesItem("01", "MATRIZ", "P1");
  auto mode = text<1>("1");
  auto item = text<16>("P1");
  auto passText = text<15>("");
  auto passCode = text<1>("");
  odbcfault::failNth(Call::ExecDirect, 1, SQL_ERROR);
  if (!hideModules({"DEPDEL05", "DEPDEL28"}))
    return;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(productPurge(mode, item, passText, passCode), SQL_ERROR) << "its own delete failed";
  const std::string shown = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(shown, HasSubstr("PGMS\\DEL\\DEPDEL05.DLL"));
  EXPECT_THAT(shown, HasSubstr("PGMS\\DEL\\DEPDEL28.DLL"));

  EXPECT_EQ(db().count("ENGAITCD"), 1) << "the failed delete";
  EXPECT_EQ(salesRows("P1"), 0) << "SALEPURG still ran";
  // An empty Text<1> is one space, so the expected code is " ".
  auto expected = productPurgeLines(item.str(), passText.str(), " ");
  std::erase_if(expected, [](const std::string &l) { return l.starts_with("DEPDEL05") || l.starts_with("DEPDEL28"); });
  // The report of the failed own delete comes before AUDTRAIL.
  expected.insert(expected.begin(), "SQLERRDL|#h|#h|#h");
  auto calls = journal().lines();
  // SALEPURG's account delete found no row: its report is not the point here.
  calls.erase(std::remove(calls.begin() + 1, calls.end(), "SQLERRDL|#h|#h|#h"), calls.end());
  EXPECT_THAT(calls, ElementsAreArray(expected));
}

// db() counts on the same connection, so it sees the uncommitted changes before the rollback and
// none of them after it.
TEST_P(PurgeTest, ProductPurgeWorksInsideTheCallersTransaction) {
  addEngineeringItem("P1");
  addSalesItem("01", "MATRIZ", "P1");
  addItemAccount("01", "MATRIZ", "P1", "5101");
  // Goes through Bypass so that the fault layer does not count these calls. An ASSERT here leaves
  // only the lambda.
  const auto setAutocommit = [&](SQLULEN on) {
    odbcfault::Bypass bypass;
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetConnectAttr(db().conn(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on), SQL_IS_UINTEGER)));
  };
  setAutocommit(SQL_AUTOCOMMIT_OFF);
  auto mode = text<1>("1");
  auto item = text<16>("P1");
  auto passText = text<15>("");
  auto passCode = text<1>("");
  productPurge(mode, item, passText, passCode);
  EXPECT_EQ(db().count("ENGAITCD"), 0);
  EXPECT_EQ(db().count("GRLAAUDT"), 1);
  {
    odbcfault::Bypass bypass;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, db().conn(), SQL_ROLLBACK)));
  }
  // Autocommit is switched back on so the connection leaves this test as it came.
  setAutocommit(SQL_AUTOCOMMIT_ON);
  EXPECT_EQ(db().count("ENGAITCD"), 1) << "nothing was committed by the purge or its callees";
  EXPECT_EQ(salesRows("P1"), 1);
  EXPECT_EQ(accountRows("P1"), 1);
  EXPECT_EQ(db().count("GRLAAUDT"), 0);
}

// One instance per engine in kEngines, named by engineParamName.
INSTANTIATE_TEST_SUITE_P(Engines, PurgeTest, kEngines, engineParamName);

} // namespace
