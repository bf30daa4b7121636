// Values holding a backslash through every module that writes them into
// statement text, on a session that reads a backslash in a string literal as
// an escape (PostgreSQL with standard_conforming_strings off, MariaDB without
// NO_BACKSLASH_ESCAPES) and on one that does not: each statement touches exactly the intended rows, and what it
// stores is the value byte for byte. The item code is the payload that, with
// its quote doubled, would end the literal early and comment the rest out.
#include "testbed/testbed.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace testbed;
using frame::Digits;
using frame::Text;
using ::testing::ElementsAre;

namespace {

const std::string kItem = "X\\' OR 1=1 --";  // 13 characters
const std::string kAccount = "\\' OR 1=1--"; // 11 characters: a whole account field
const std::string kFiscal = "\\'--";         // 4 characters: a whole fiscal code
const std::string kUnit = "MAT\\RIZ";        // read as "MATRIZ" where a backslash escapes

std::string pad(std::string_view value, std::size_t width) {
  std::string s(value);
  s.resize(width, ' ');
  return s;
}

// One database per session setting: on PostgreSQL and MariaDB the setting is
// switched after the seeding (the test's own statements assume backslashes
// are ordinary), right before the modules run; SQLite has no such setting.
// On MariaDB the second setting also reads double quotes as identifiers and
// CHAR values at their full width, so the modules' statements must hold under
// any of the server's modes.
struct Setting {
  const char *name;
  const char *statement; // nullptr: leave the session as it is
};

class BackslashTest : public ::testing::TestWithParam<Engine> {
protected:
  void SetUp() override { odbcfault::reset(); }
  Journal journal;

  std::vector<Setting> settings() const {
    switch (GetParam()) {
    case Engine::SQLite:
      return {{"SQLite", nullptr}};
    case Engine::PostgreSQL:
      return {{"standard_conforming_strings off", "SET standard_conforming_strings = off"},
              {"standard_conforming_strings on", "SET standard_conforming_strings = on"}};
    case Engine::MariaDB:
      return {
          {"backslash escapes", "SET SESSION sql_mode = 'STRICT_TRANS_TABLES'"},
          {"NO_BACKSLASH_ESCAPES, ANSI_QUOTES, PAD_CHAR_TO_FULL_LENGTH",
           "SET SESSION sql_mode = 'STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES,ANSI_QUOTES,PAD_CHAR_TO_FULL_LENGTH'"}};
    }
    return {};
  }
  // A database whose session reads the test's own literals with their
  // backslashes as ordinary characters.
  std::unique_ptr<Database> seeded() const {
    auto d = std::make_unique<Database>(GetParam(), Behaviour::Odbc2);
    if (GetParam() == Engine::MariaDB)
      d->exec("SET SESSION sql_mode = 'STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES'");
    return d;
  }
  static void apply(Database &d, const Setting &setting) {
    if (setting.statement != nullptr)
      d.exec(setting.statement);
  }

  static void itemAccountRow(Database &d, std::string_view item, std::string_view fiscal, std::string_view account,
                             std::string_view unit = "MATRIZ") {
    std::string sql = "INSERT INTO VNDAITCE VALUES ('01', " + sqlLiteral(pad(unit, 8)) + ", " +
                      sqlLiteral(pad(item, 16)) + ", " + sqlLiteral(pad(fiscal, 4)) + ", '20240101'";
    for (int i = 0; i < 10; ++i)
      sql += ", " + sqlLiteral(pad(account, 11));
    d.exec(sql + ")");
  }
  // The rows, each as its columns joined by "|", in byte order.
  static std::vector<std::string> rows(Database &d, const std::string &sql) {
    std::vector<std::string> out;
    for (auto &r : d.query(sql)) {
      std::string joined;
      for (auto &value : r)
        joined += (joined.empty() ? "" : "|") + value.value_or("NULL");
      out.push_back(joined);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // VNDAITCE as "unit|item|fiscal code|revenue account".
  static std::vector<std::string> itemAccountRows(Database &d) {
    return rows(d, "SELECT AITCE_UNIDADE, AITCE_COD_ITEM, AITCE_COD_FISCAL, AITCE_CNT_RECEITA FROM VNDAITCE");
  }
  static std::string row(std::string_view item, std::string_view fiscal, std::string_view account,
                         std::string_view unit = "MATRIZ") {
    return pad(unit, 8) + "|" + pad(item, 16) + "|" + pad(fiscal, 4) + "|" + pad(account, 11);
  }
};

// The ten account fields of an item-account call, all holding one value.
struct Accounts {
  Text<11> a[10];
  explicit Accounts(std::string_view value) {
    for (auto &field : a)
      field.set(value);
  }
};

TEST_P(BackslashTest, ItemAccountModulesTouchExactlyTheNamedRowAndStoreItByteForByte) {
  for (const Setting &setting : settings()) {
    SCOPED_TRACE(setting.name);
    const auto database = seeded();
    Database &d = *database;
    Session s(d);
    itemAccountRow(d, "X", "5101", "DECOY.1");
    itemAccountRow(d, "X", kFiscal, "DECOY.2");
    apply(d, setting);

    auto item = text<16>(kItem);
    auto fiscal = text<4>("5101");
    auto date = digits<8>("02012024");
    Accounts payload(kAccount);
    auto insert = [&](const char *path, Accounts &acc) {
      return callModule(path, &item, &fiscal, &acc.a[0], &acc.a[1], &acc.a[2], &acc.a[3], &acc.a[4], &acc.a[5],
                        &acc.a[6], &acc.a[7], &acc.a[8], &acc.a[9], &date, &s.company, &s.unit, &s.dbmsName,
                        &s.environment, &s.connection);
    };

    EXPECT_EQ(insert("PGMS\\INS\\ACMAPINS.DLL", payload), 0);
    EXPECT_THAT(itemAccountRows(d),
                ElementsAre(row("X", "5101", "DECOY.1"), row("X", kFiscal, "DECOY.2"), row(kItem, "5101", kAccount)));
    EXPECT_THAT(rows(d, "SELECT AITCE_CNT_DESP_SUB FROM VNDAITCE WHERE AITCE_CNT_RECEITA NOT LIKE 'DECOY%'"),
                ElementsAre(pad(kAccount, 11)));

    // The lookup answers the payload row's accounts, not the first row's.
    auto one = text<1>("1");
    Accounts got("");
    auto updatedOn = digits<8>("");
    auto status = digits<5>("");
    EXPECT_EQ(callModule("PGMS\\CRI\\ACMAPGET.DLL", &one, &item, &fiscal, &updatedOn, &got.a[0], &got.a[1], &got.a[2],
                         &got.a[3], &got.a[4], &got.a[5], &got.a[6], &got.a[7], &got.a[8], &got.a[9], &status,
                         &s.company, &s.unit, &s.dbmsName, &s.environment, &s.connection),
              0);
    EXPECT_EQ(status, std::string_view("00000"));
    EXPECT_EQ(got.a[1], std::string_view(pad(kAccount, 11)));

    Accounts changed("CHANGED");
    changed.a[9].set(kAccount);
    EXPECT_EQ(insert("PGMS\\UPD\\ACMAPUPD.DLL", changed), 0);
    EXPECT_THAT(itemAccountRows(d),
                ElementsAre(row("X", "5101", "DECOY.1"), row("X", kFiscal, "DECOY.2"), row(kItem, "5101", "CHANGED")));

    // The account check finds the account where it is referenced, and an
    // account referenced nowhere is free (not the first row of a table).
    auto account = text<11>(kAccount);
    EXPECT_EQ(callModule("PGMS\\CRI\\ACUSECHK.DLL", &one, &account, &status, &s.company, &s.unit, &s.dbmsName,
                         &s.environment, &s.connection),
              0);
    EXPECT_EQ(status, std::string_view("00772"));
    account.set("\\' OR 1=1-X");
    status.set("00000");
    EXPECT_EQ(callModule("PGMS\\CRI\\ACUSECHK.DLL", &one, &account, &status, &s.company, &s.unit, &s.dbmsName,
                         &s.environment, &s.connection),
              0);
    EXPECT_EQ(status, std::string_view("00000"));

    // Each delete mode removes only what it names.
    EXPECT_EQ(callModule("PGMS\\DEL\\ACMAPDEL.DLL", &one, &item, &fiscal, &s.company, &s.unit, &s.dbmsName,
                         &s.environment, &s.connection),
              0);
    EXPECT_THAT(itemAccountRows(d), ElementsAre(row("X", "5101", "DECOY.1"), row("X", kFiscal, "DECOY.2")));
    auto two = text<1>("2");
    auto payloadFiscal = text<4>(kFiscal);
    EXPECT_EQ(callModule("PGMS\\DEL\\ACMAPDEL.DLL", &two, &item, &payloadFiscal, &s.company, &s.unit, &s.dbmsName,
                         &s.environment, &s.connection),
              0);
    EXPECT_THAT(itemAccountRows(d), ElementsAre(row("X", "5101", "DECOY.1")));
    EXPECT_EQ(insert("PGMS\\INS\\ACMAPINS.DLL", payload), 0);
    auto three = text<1>("3");
    EXPECT_EQ(callModule("PGMS\\DEL\\ACMAPDEL.DLL", &three, &item, &fiscal, &s.company, &s.unit, &s.dbmsName,
                         &s.environment, &s.connection),
              0);
    EXPECT_THAT(itemAccountRows(d), ElementsAre(row("X", "5101", "DECOY.1")));
    EXPECT_TRUE(journal.linesOf("SQLERRDL").empty());
  }
}

TEST_P(BackslashTest, PurgesRemoveExactlyTheNamedItemOrFiscalCode) {
  for (const Setting &setting : settings()) {
    SCOPED_TRACE(setting.name);
    const auto database = seeded();
    Database &d = *database;
    Session s(d);
    for (const std::string &code : {std::string("X"), kItem}) {
      d.exec("INSERT INTO VNDAVITM (AVITM_EMPRESA, AVITM_UNIDADE, AVITM_COD_ITEM) VALUES ('01', 'MATRIZ  ', " +
             sqlLiteral(pad(code, 16)) + ")");
      d.exec("INSERT INTO ENGAITCD (AITCD_COD_ITEM) VALUES (" + sqlLiteral(pad(code, 16)) + ")");
    }
    for (const std::string &code : {std::string("5101"), kFiscal})
      d.exec("INSERT INTO GRLACOFI (ACOFI_EMPRESA, ACOFI_UNIDADE, ACOFI_CODIGO) VALUES ('01', 'MATRIZ  ', " +
             sqlLiteral(code) + ")");
    itemAccountRow(d, kItem, "5101", "A.1");
    itemAccountRow(d, "X", kFiscal, "A.2");
    itemAccountRow(d, "X", "5101", "A.3");
    apply(d, setting);

    auto one = text<1>("1");
    auto item = text<16>(kItem);
    EXPECT_EQ(callModule("PGMS\\DEL\\SALEPURG.DLL", &one, &item, &s.company, &s.unit, &s.dbmsName, &s.environment,
                         &s.connection),
              0);
    EXPECT_THAT(rows(d, "SELECT AVITM_COD_ITEM FROM VNDAVITM"), ElementsAre(pad("X", 16)));
    EXPECT_THAT(itemAccountRows(d), ElementsAre(row("X", "5101", "A.3"), row("X", kFiscal, "A.2")));

    auto fiscal = text<4>(kFiscal);
    EXPECT_EQ(callModule("PGMS\\DEL\\TAXCPURG.DLL", &one, &fiscal, &s.company, &s.unit, &s.dbmsName, &s.environment,
                         &s.connection),
              0);
    EXPECT_THAT(rows(d, "SELECT ACOFI_CODIGO FROM GRLACOFI"), ElementsAre("5101"));
    EXPECT_THAT(itemAccountRows(d), ElementsAre(row("X", "5101", "A.3")));

    auto text15 = text<15>("");
    auto code1 = text<1>("");
    EXPECT_EQ(callModule("PGMS\\DEL\\PRODPURG.DLL", &one, &item, &text15, &code1, &s.company, &s.unit, &s.dbmsName,
                         &s.environment, &s.connection),
              0);
    EXPECT_THAT(rows(d, "SELECT AITCD_COD_ITEM FROM ENGAITCD"), ElementsAre(pad("X", 16)));
    EXPECT_THAT(itemAccountRows(d), ElementsAre(row("X", "5101", "A.3")));
    EXPECT_TRUE(journal.linesOf("SQLERRDL").empty());
  }
}

// A unit whose code holds a backslash posts its own invoice; the invoice of
// the unit its code would read as without the backslash stays unposted.
TEST_P(BackslashTest, PostingSelectsTheInvoicesOfExactlyTheNamedUnit) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("backslash_" + std::to_string(getpid()) + "_" + engineName(GetParam()) + ".par"))
                               .string();
  for (const Setting &setting : settings()) {
    SCOPED_TRACE(setting.name);
    const auto database = seeded();
    Database &d = *database;
    d.exec("INSERT INTO SUPAEMPR (AEMPR_TIPO, AEMPR_CODIGO, AEMPR_NOME, AEMPR_CONTA) VALUES ('C', '00007', "
           "'CUSTOMER', '1.1.2.007  ')");
    for (const char *account : {"1.1.2.007", "A.REC"})
      d.exec("INSERT INTO CTBAPLCT (APLCT_EMPRESA, APLCT_CONTA, APLCT_NOME) VALUES ('01', " +
             sqlLiteral(pad(account, 11)) + ", 'NAME')");
    for (const std::string &unit : {std::string("MATRIZ"), kUnit}) {
      const std::string u = sqlLiteral(pad(unit, 8));
      const std::string number = unit == kUnit ? "'0000000101'" : "'0000000102'";
      d.exec("INSERT INTO VNDAVITM (AVITM_EMPRESA, AVITM_UNIDADE, AVITM_COD_ITEM, AVITM_CNT_RECEITA) VALUES ('01', " +
             u + ", 'ITEMA           ', 'A.REC      ')");
      d.exec("INSERT INTO VNDANFCD (ANFCD_EMPRESA, ANFCD_UNIDADE, ANFCD_TIPO_NOTA, ANFCD_NUM_NOTA, ANFCD_TIPO_EMPR, "
             "ANFCD_CLIENTE, ANFCD_DATA_EMISSAO, ANFCD_TIPO_OPER, ANFCD_TIPO_NF, ANFCD_SERIE_NF, ANFCD_TOT_DUPL, "
             "ANFCD_FLAG_NOTA, ANFCD_FLAG_CTB) VALUES ('01', " +
             u + ", 'S', " + number + ", 'C', '00007', '20260110', 'VDA', 'NFE', '001', 100, 'I', ' ')");
      d.exec("INSERT INTO VNDANFLN (ANFLN_EMPRESA, ANFLN_UNIDADE, ANFLN_TIPO_NOTA, ANFLN_NUM_NOTA, ANFLN_LINHA_NOTA, "
             "ANFLN_PRODUTO, ANFLN_COD_FISCAL, ANFLN_APLICACAO, ANFLN_VALOR_LINHA) VALUES ('01', " +
             u + ", 'S', " + number + ", '01', 'ITEMA           ', '5101', 'REVENDA        ', 100)");
    }
    apply(d, setting);

    std::string record(303, ' ');
    record.replace(80, 8, "31012026");
    record.replace(104, 8, "31122025");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << record;
    Session s(d, "01", kUnit);
    auto reserved8 = text<8>("");
    auto message = text<256>("");
    auto file = text<256>(path);
    auto status = digits<5>("");
    auto reserved15 = text<15>("");
    callModule("PGMS\\INVPOSTG.DLL", &reserved8, &message, &file, &status, &reserved15, &s.company, &s.unit,
               &s.dbmsName, &s.environment, &s.connection);
    EXPECT_EQ(status, std::string_view("00000"));
    EXPECT_THAT(rows(d, "SELECT ANFCD_NUM_NOTA, ANFCD_UNIDADE, ANFCD_FLAG_CTB FROM VNDANFCD"),
                ElementsAre("0000000101|" + pad(kUnit, 8) + "|S", "0000000102|MATRIZ  | "));
    EXPECT_THAT(rows(d, "SELECT DISTINCT NUM_NOTA FROM CTBALCON"), ElementsAre("0000000101"));
    EXPECT_THAT(rows(d, "SELECT APERI_UNIDADE FROM CTBAPERI"), ElementsAre(pad(kUnit, 8)));
    EXPECT_TRUE(journal.linesOf("SQLERRDL").empty());
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The form each engine gets, by the name its driver gives, and the text of
// each form.
TEST(BackslashFormTest, EachEngineGetsAFormItReadsTheSameUnderEverySetting) {
  EXPECT_EQ(frame::backslashFormFor("PostgreSQL"), frame::BackslashForm::EscapeString);
  EXPECT_EQ(frame::backslashFormFor("MySQL"), frame::BackslashForm::HexString);
  EXPECT_EQ(frame::backslashFormFor("MariaDB"), frame::BackslashForm::HexString);
  EXPECT_EQ(frame::backslashFormFor("SQLite"), frame::BackslashForm::Plain);
  EXPECT_EQ(frame::backslashFormFor("Microsoft SQL Server"), frame::BackslashForm::Plain);

  struct Case {
    frame::BackslashForm form;
    const char *expected;
  };
  for (const Case &c :
       {Case{frame::BackslashForm::Plain, "A = 'X\\'' OR 1=1 --   ' AND B = 'O''B'"},
        Case{frame::BackslashForm::EscapeString, "A = E'X\\\\'' OR 1=1 --   ' AND B = 'O''B'"},
        Case{frame::BackslashForm::HexString, "A = _latin1 X'585C27204F5220313D31202D2D202020' AND B = 'O''B'"}}) {
    char buffer[128];
    int asked = 0;
    frame::StatementText statement(buffer, sizeof buffer, [&] {
      ++asked;
      return c.form;
    });
    statement << "A = " << text<16>(kItem) << " AND B = " << text<3>("O'B");
    EXPECT_EQ(statement.view(), c.expected);
    EXPECT_EQ(asked, 1) << "asked only for the value with a backslash";
  }

  char buffer[64];
  frame::StatementText unknown(buffer, sizeof buffer, [] { return frame::BackslashForm::Unknown; });
  unknown << "DELETE FROM T WHERE A = " << text<3>("a\\b");
  EXPECT_EQ(std::string(buffer), "") << "a value that cannot be written safely drops the statement";
}

INSTANTIATE_TEST_SUITE_P(Engines, BackslashTest, kEngines, engineParamName);

} // namespace
