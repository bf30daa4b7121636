// Item-account maintenance and lookup on real drivers: the insert, update and
// three delete scopes of VNDAITCE rows, and the lookup of one row's date and
// accounts that the posting asks for every invoice line.
#include "testbed/testbed.hpp"

#include <gmock/gmock.h>

#include <array>
#include <functional>
#include <optional>

using namespace testbed;
using frame::Digits;
using frame::Text;
using odbcfault::Call;
using ::testing::Each;
using ::testing::ElementsAre;

namespace {

constexpr std::string_view kInsert = "PGMS\\INS\\ACMAPINS.DLL";
constexpr std::string_view kUpdate = "PGMS\\UPD\\ACMAPUPD.DLL";
constexpr std::string_view kDelete = "PGMS\\DEL\\ACMAPDEL.DLL";
constexpr std::string_view kLookup = "PGMS\\CRI\\ACMAPGET.DLL";

// Shared by seed's INSERT and rows()'s SELECT, so every Row from rows() holds the four key columns
// at indexes 0 to 3, the date at 4 and the ten accounts after it, the same order rowOf builds.
constexpr const char *kRowColumns =
    "AITCE_EMPRESA, AITCE_UNIDADE, AITCE_COD_ITEM, AITCE_COD_FISCAL, AITCE_ULT_ATUALIZA, AITCE_CNT_CONTABIL, "
    "AITCE_CNT_RECEITA, AITCE_CNT_DEVOLVE, AITCE_CNT_DESP_IPI, AITCE_CNT_DESP_ICM, AITCE_CNT_DESP_DIF, "
    "AITCE_CNT_DESP_ISS, AITCE_CNT_DESP_PIS, AITCE_CNT_DESP_COF, AITCE_CNT_DESP_SUB";

using Accounts = std::array<Text<11>, 10>;

// Ten distinct accounts: the prefix followed by the account's position.
Accounts accounts(std::string_view prefix) {
  Accounts a;
  for (std::size_t i = 0; i < a.size(); ++i)
    a[i].set(std::string(prefix) + std::to_string(i));
  return a;
}

// Reduces accounts to their full-width strings so two sets compare element by element with
// EXPECT_EQ and print readably when they differ.
std::vector<std::string> strings(const Accounts &a) {
  std::vector<std::string> s;
  for (const auto &account : a)
    s.push_back(account.str());
  return s;
}

// The caller's fields of one ACMAPINS or ACMAPUPD call.
struct Maintenance {
  Text<16> item;
  Text<4> fiscal;
  Accounts acc;
  // Given day first: "31012024" reaches the table as '20240131'.
  Digits<8> date;
};

// Arguments go as item, fiscal code, the ten accounts in column order from AITCE_CNT_CONTABIL to
// AITCE_CNT_DESP_SUB, then the date and the session's fields. The row's company and unit come from
// the session, which is why every expected row reads '01' and 'MATRIZ'.
frame::CallStatus maintain(std::string_view path, Maintenance &m, Session &s) {
  auto &a = m.acc;
  return callModule(path, &m.item, &m.fiscal, &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6], &a[7], &a[8], &a[9],
                    &m.date, &s.company, &s.unit, &s.dbmsName, &s.environment, &s.connection);
}

// The mode picks the delete scope. Item and fiscal code are padded to widths 16 and 4 first, so an
// empty item reaches the module as sixteen spaces, as the blank-item mode "3" case shows.
frame::CallStatus remove(std::string_view mode, std::string_view item, std::string_view fiscal, Session &s) {
  Text<1> m = text<1>(mode);
  Text<16> i = text<16>(item);
  Text<4> f = text<4>(fiscal);
  return callModule(kDelete, &m, &i, &f, &s.company, &s.unit, &s.dbmsName, &s.environment, &s.connection);
}

// The caller's fields of one ACMAPGET call. The outputs start with values of
// the caller's own, so a test can see which of them the lookup wrote.
struct Lookup {
  Text<1> mode;
  Text<16> item;
  Text<4> fiscal;
  Digits<8> date = digits<8>("11111111");
  Accounts acc = accounts("CALLER.");
  // The lookup writes "00000" for a row read, and for a mode that runs nothing. It writes "01027"
  // when no row is read.
  Digits<5> status = digits<5>("99999");

  Lookup(std::string_view m, std::string_view i, std::string_view f) {
    mode.set(m);
    item.set(i);
    fiscal.set(f);
  }
  // Argument order: mode, item, fiscal code, the date, the ten accounts, the status, then the
  // session's fields.
  frame::CallStatus call(Session &s) {
    auto &a = acc;
    return callModule(kLookup, &mode, &item, &fiscal, &date, &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6], &a[7],
                      &a[8], &a[9], &status, &s.company, &s.unit, &s.dbmsName, &s.environment, &s.connection);
  }
};

// Parameterized over the engines in kEngines. db() and session() are the engine's table and the
// session whose company '01' and unit 'MATRIZ' the modules use.
class ItemAccountTest : public EngineTest {
protected:
  // A row written straight into the table, every value at full width; an
  // account given as nullopt is NULL.
  void seed(std::string_view company, std::string_view unit, std::string_view item, std::string_view fiscal,
            std::optional<std::string> date, std::array<std::optional<std::string>, 10> acc) {
    // Pads a present value with spaces to the column width, for example "ACC0" at width 11 gets
    // seven spaces. std::min keeps a value longer than the width from underflowing the unsigned
    // subtraction; it is then written unpadded. A nullopt becomes the bare word NULL, not a quoted
    // literal.
    auto value = [](const std::optional<std::string> &v, std::size_t width) {
      return v ? sqlLiteral(*v + std::string(width - std::min(width, v->size()), ' ')) : std::string("NULL");
    };
    // The key columns are padded through text<N>, while the date and the accounts go through value
    // so that either can be NULL.
    std::string sql = std::string("INSERT INTO VNDAITCE (") + kRowColumns + ") VALUES (" +
                      sqlLiteral(text<2>(company).str()) + ", " + sqlLiteral(text<8>(unit).str()) + ", " +
                      sqlLiteral(text<16>(item).str()) + ", " + sqlLiteral(text<4>(fiscal).str()) + ", " +
                      value(date, 8);
    // Appended in kRowColumns order, so acc[0] lands in AITCE_CNT_CONTABIL and acc[9] in
    // AITCE_CNT_DESP_SUB.
    for (const auto &a : acc)
      sql += ", " + value(a, 11);
    db().exec(sql + ")");
  }
  // Seeds a row with no NULLs: the date as given and the accounts prefix plus position, "ACC0" to
  // "ACC9" by default.
  void seed(std::string_view company, std::string_view unit, std::string_view item, std::string_view fiscal,
            std::string_view date = "20240115", std::string_view prefix = "ACC") {
    std::array<std::optional<std::string>, 10> acc;
    for (std::size_t i = 0; i < acc.size(); ++i)
      acc[i] = accounts(prefix)[i].str();
    seed(company, unit, item, fiscal, std::string(date), acc);
  }

  // Every row, every column, in key order.
  std::vector<Row> rows() {
    // Key order makes ElementsAre expectations stable. "FILIAL" sorts before "MATRIZ", so a branch
    // row comes first within a company.
    return db().query(std::string("SELECT ") + kRowColumns +
                      " FROM VNDAITCE ORDER BY AITCE_EMPRESA, AITCE_UNIDADE, AITCE_COD_ITEM, AITCE_COD_FISCAL");
  }
  // The keys of the rows left, as "company/unit/item/fiscal" without padding.
  std::vector<std::string> keys() {
    std::vector<std::string> k;
    for (const auto &row : rows()) {
      std::string key;
      for (int i = 0; i < 4; ++i) {
        // A NULL key column shows as "?".
        std::string v = row[i].value_or("?");
        // Trims trailing padding. For an all-space value find_last_not_of returns npos, and npos +
        // 1 wraps to 0, so the whole value is erased and the blank item becomes an empty segment.
        v.erase(v.find_last_not_of(' ') + 1);
        // A blank-item key reads "01/MATRIZ//5101". The blank-item delete case finds these rows
        // through the "//".
        key += (i ? "/" : "") + v;
      }
      k.push_back(key);
    }
    return k;
  }
  // Counts the journal lines written for SQLERRDL: one per failure the modules report.
  std::size_t diagnostics() { return journal().linesOf("SQLERRDL").size(); }
};

// Builds the expected Row in kRowColumns order. Keys are padded to their widths, the date is taken
// exactly as given, and the accounts come as their full-width strings.
Row rowOf(std::string_view company, std::string_view unit, std::string_view item, std::string_view fiscal,
          std::string_view date, const Accounts &a) {
  Row r{text<2>(company).str(), text<8>(unit).str(), text<16>(item).str(), text<4>(fiscal).str(), std::string(date)};
  for (const auto &account : a)
    r.push_back(account.str());
  return r;
}

// ---------------------------------------------------------------- insert --

TEST_P(ItemAccountTest, InsertWritesOneRowAtFullWidthWithTheDateYearFirst) {
  // The quote in the item and in acc[3] must come out doubled in the statement. The empty acc[9]
  // must be stored as eleven spaces, not NULL.
  Maintenance m{text<16>("CAN-O'LEO"), text<4>("5101"), accounts("3.1.01."), digits<8>("31012024")};
  m.acc[3].set("O'NEIL");
  m.acc[9].set("");
  EXPECT_EQ(maintain(kInsert, m, session()), 0);

  // odbcfault::executed() lists each statement the module ran, so a single element proves the
  // insert ran one statement only.
  EXPECT_THAT(odbcfault::executed(),
              ElementsAre("INSERT INTO VNDAITCE (AITCE_EMPRESA, AITCE_UNIDADE, AITCE_COD_ITEM, AITCE_COD_FISCAL, "
                          "AITCE_ULT_ATUALIZA, AITCE_CNT_CONTABIL, AITCE_CNT_RECEITA, AITCE_CNT_DEVOLVE, "
                          "AITCE_CNT_DESP_IPI, AITCE_CNT_DESP_ICM, AITCE_CNT_DESP_DIF, AITCE_CNT_DESP_ISS, "
                          "AITCE_CNT_DESP_PIS, AITCE_CNT_DESP_COF, AITCE_CNT_DESP_SUB) VALUES ('01', 'MATRIZ  ', "
                          "'CAN-O''LEO       ', '5101', '20240131', '3.1.01.0   ', '3.1.01.1   ', '3.1.01.2   ', "
                          "'O''NEIL     ', '3.1.01.4   ', '3.1.01.5   ', '3.1.01.6   ', '3.1.01.7   ', "
                          "'3.1.01.8   ', '           ')"));
  EXPECT_THAT(rows(), ElementsAre(rowOf("01", "MATRIZ", "CAN-O'LEO", "5101", "20240131", m.acc)));
  EXPECT_EQ(diagnostics(), 0u);
}

TEST_P(ItemAccountTest, InsertTakesBlankKeysAndAccountsAndDatesAsGiven) {
  // Date "00000000" is stored as given, not rejected or converted. The loop blanks the accounts,
  // because accounts("") still numbers them.
  Maintenance blank{text<16>(""), text<4>(""), accounts(""), digits<8>("00000000")};
  for (auto &a : blank.acc)
    a.set("");
  EXPECT_EQ(maintain(kInsert, blank, session()), 0);
  // The `{}` date is then filled with spaces. It is stored as eight spaces, with no reordering
  // into year-first form.
  Maintenance spacesDate{text<16>("ITEM"), text<4>("5102"), accounts("A"), {}};
  spacesDate.date.fill(' ');
  EXPECT_EQ(maintain(kInsert, spacesDate, session()), 0);

  EXPECT_THAT(rows(), ElementsAre(rowOf("01", "MATRIZ", "", "", "00000000", blank.acc),
                                  rowOf("01", "MATRIZ", "ITEM", "5102", "        ", spacesDate.acc)));
  EXPECT_EQ(diagnostics(), 0u);
}

TEST_P(ItemAccountTest, SecondInsertOfAKeyIsRefusedReportedAndKeepsTheFirstRow) {
  Maintenance first{text<16>("A1"), text<4>("5101"), accounts("FIRST."), digits<8>("01022024")};
  ASSERT_EQ(maintain(kInsert, first, session()), 0);
  Maintenance second{text<16>("A1"), text<4>("5101"), accounts("SECOND."), digits<8>("03042025")};
  // The SQL_ERROR is the refused insert's, even though the module still frees the statement after
  // it.
  EXPECT_EQ(maintain(kInsert, second, session()), SQL_ERROR) << "the refused insert, not the release that followed";

  // Exactly one diagnostics report for the duplicate key.
  EXPECT_THAT(journal().linesOf("SQLERRDL"), ElementsAre("SQLERRDL|#h|#h|#h"));
  // The first insert's values survive: "01022024" stays stored as '20240201'.
  EXPECT_THAT(rows(), ElementsAre(rowOf("01", "MATRIZ", "A1", "5101", "20240201", first.acc)));
}

// ---------------------------------------------------------------- update --

TEST_P(ItemAccountTest, UpdateReplacesDateAndAllTenAccountsOfThatKeyOnly) {
  // The two extra rows differ from the target in unit or fiscal code only. Keeping them unchanged
  // proves the WHERE names all four key columns.
  seed("01", "MATRIZ", "A1", "5101", "20200101", "OLD.");
  seed("01", "FILIAL", "A1", "5101", "20200101", "OTHER.");
  seed("01", "MATRIZ", "A1", "6101", "20200101", "OTHER.");
  // The quote in "NEW'" checks escaping in SET values. The blank acc[0] checks that an empty
  // account overwrites an old value with spaces.
  Maintenance m{text<16>("A1"), text<4>("5101"), accounts("NEW'"), digits<8>("28022024")};
  m.acc[0].set("");
  EXPECT_EQ(maintain(kUpdate, m, session()), 0);

  EXPECT_THAT(odbcfault::executed(),
              ElementsAre("UPDATE VNDAITCE SET AITCE_ULT_ATUALIZA = '20240228', AITCE_CNT_CONTABIL = '           ', "
                          "AITCE_CNT_RECEITA = 'NEW''1      ', AITCE_CNT_DEVOLVE = 'NEW''2      ', "
                          "AITCE_CNT_DESP_IPI = 'NEW''3      ', AITCE_CNT_DESP_ICM = 'NEW''4      ', "
                          "AITCE_CNT_DESP_DIF = 'NEW''5      ', AITCE_CNT_DESP_ISS = 'NEW''6      ', "
                          "AITCE_CNT_DESP_PIS = 'NEW''7      ', AITCE_CNT_DESP_COF = 'NEW''8      ', "
                          "AITCE_CNT_DESP_SUB = 'NEW''9      ' WHERE AITCE_EMPRESA = '01' AND AITCE_UNIDADE = "
                          "'MATRIZ  ' AND AITCE_COD_ITEM = 'A1              ' AND AITCE_COD_FISCAL = '5101'"));
  // Expected in key order: the FILIAL row sorts ahead of both MATRIZ rows.
  EXPECT_THAT(rows(), ElementsAre(rowOf("01", "FILIAL", "A1", "5101", "20200101", accounts("OTHER.")),
                                  rowOf("01", "MATRIZ", "A1", "5101", "20240228", m.acc),
                                  rowOf("01", "MATRIZ", "A1", "6101", "20200101", accounts("OTHER."))));
  EXPECT_EQ(diagnostics(), 0u);
}

TEST_P(ItemAccountTest, InsertThenUpdateLeavesOneRowWithTheSecondValues) {
  Maintenance m{text<16>("A1"), text<4>("5101"), accounts("FIRST."), digits<8>("01022024")};
  ASSERT_EQ(maintain(kInsert, m, session()), 0);
  // Same key, new values. The date "15032025" must come back as '20250315'.
  m.acc = accounts("SECOND.");
  m.date.set("15032025");
  EXPECT_EQ(maintain(kUpdate, m, session()), 0);
  EXPECT_THAT(rows(), ElementsAre(rowOf("01", "MATRIZ", "A1", "5101", "20250315", m.acc)));
}

// --------------------------------------------------------------- delete --

// Rows in two companies, two units, two items and two fiscal codes, plus the
// rows of the blank item.
class ItemAccountDeleteTest : public ItemAccountTest {
protected:
  // Seeds 2 companies × 2 units × 2 items × 2 fiscal codes = 16 rows, plus 2 blank-item rows, 18
  // in all. all_ keeps their keys in key order.
  void SetUp() override {
    ItemAccountTest::SetUp();
    seedAll();
    all_ = keys();
  }
  void seedAll() {
    for (const char *company : {"01", "02"})
      for (const char *unit : {"MATRIZ", "FILIAL"})
        for (const char *item : {"A1", "B2"})
          for (const char *fiscal : {"5101", "6101"})
            seed(company, unit, item, fiscal);
    seed("01", "MATRIZ", "", "5101");
    seed("02", "FILIAL", "", "6101");
  }
  // The seeded keys without those the predicate names.
  template <class Gone> std::vector<std::string> keysWithout(Gone gone) {
    std::vector<std::string> kept;
    for (const auto &key : all_)
      if (!gone(key))
        kept.push_back(key);
    return kept;
  }
  std::vector<std::string> all_;
};

// Expected removals from the 18 rows: mode "1" removes 1, mode "2" removes the 2 rows of 01/MATRIZ
// with fiscal 6101, mode "3" for A1 removes all 8 A1 rows, and the blank item removes 2.
TEST_P(ItemAccountDeleteTest, EachModeRemovesExactlyItsScope) {
  struct Case {
    const char *mode, *item, *fiscal, *statement;
    std::function<bool(const std::string &)> gone;
  };
  const Case cases[] = {
      {"1", "A1", "5101",
       "DELETE FROM VNDAITCE WHERE AITCE_EMPRESA = '01' AND AITCE_UNIDADE = 'MATRIZ  ' AND AITCE_COD_ITEM = "
       "'A1              ' AND AITCE_COD_FISCAL = '5101'",
       [](const std::string &k) { return k == "01/MATRIZ/A1/5101"; }},
      // The item parameter plays no part in mode "2".
      {"2", "B2", "6101",
       "DELETE FROM VNDAITCE WHERE AITCE_EMPRESA = '01' AND AITCE_UNIDADE = 'MATRIZ  ' AND AITCE_COD_FISCAL = '6101'",
       [](const std::string &k) { return k.starts_with("01/MATRIZ/") && k.ends_with("/6101"); }},
      // Mode "3" ignores the session's company and unit and the fiscal code.
      {"3", "A1", "5101", "DELETE FROM VNDAITCE WHERE AITCE_COD_ITEM = 'A1              '",
       [](const std::string &k) { return k.find("/A1/") != std::string::npos; }},
      {"3", "", "", "DELETE FROM VNDAITCE WHERE AITCE_COD_ITEM = '                '",
       [](const std::string &k) { return k.find("//") != std::string::npos; }},
  };
  for (const auto &c : cases) {
    // Each case starts from the full 18 rows, so one case's deletions never change what the next
    // one sees.
    db().exec("DELETE FROM VNDAITCE");
    seedAll();
    // Clears the recorded statements so executed() shows only the delete under test.
    odbcfault::reset();
    EXPECT_EQ(remove(c.mode, c.item, c.fiscal, session()), 0) << c.statement;
    EXPECT_THAT(odbcfault::executed(), ElementsAre(c.statement));
    EXPECT_EQ(keys(), keysWithout(c.gone)) << c.statement;
  }
  EXPECT_EQ(diagnostics(), 0u);
}

TEST_P(ItemAccountDeleteTest, ModeMatchingNothingTouchesNothing) {
  // None of these modes names a scope. Each still returns 0, with no statement allocated and every
  // row kept.
  for (const char *mode : {"4", " ", "a", "0"}) {
    EXPECT_EQ(remove(mode, "A1", "5101", session()), 0) << "mode '" << mode << "'";
  }
  EXPECT_TRUE(odbcfault::executed().empty());
  EXPECT_EQ(odbcfault::calls(Call::AllocStmt), 0);
  EXPECT_EQ(keys(), all_);
  EXPECT_EQ(diagnostics(), 0u);
}

// An UPDATE or DELETE that touches no row: under ODBC 3 behaviour the drivers
// answer SQL_NO_DATA, which is reported like any failure; under ODBC 2
// behaviour (the host application's), and on MariaDB under either, they
// answer success. Either way the result is the driver's answer and no row
// appears or goes.
TEST_P(ItemAccountTest, StatementTouchingNoRowIsReportedOnlyUnderOdbc3Behaviour) {
  // Each behaviour gets its own Database and Session, so the fixture's connection plays no part
  // here.
  for (Behaviour behaviour : {Behaviour::Odbc3, Behaviour::Odbc2}) {
    Database database(GetParam(), behaviour);
    Session s(database);
    {
      odbcfault::Bypass bypass;
      // The only row is in unit FILIAL, while the session's unit is MATRIZ. So the update and all
      // three deletes below match nothing. The item ZZ in mode "3" matches nothing in any unit.
      database.exec(std::string("INSERT INTO VNDAITCE (") + kRowColumns +
                    ") VALUES ('01', 'FILIAL  ', 'A1              ', '5101', '20240101', 'K', 'K', 'K', 'K', 'K', "
                    "'K', 'K', 'K', 'K', 'K')");
    }
    // Whether an unmatched UPDATE or DELETE answers SQL_NO_DATA depends on the engine as well as
    // the behaviour, per noRowIsNoData.
    const bool noData = noRowIsNoData(GetParam(), behaviour);
    const std::size_t reports = noData ? 1 : 0;
    // What is reported is the module's failure too.
    const frame::CallStatus result = noData ? SQL_NO_DATA : SQL_SUCCESS;
    const char *name = behaviour == Behaviour::Odbc3 ? "ODBC 3" : "ODBC 2";

    Maintenance m{text<16>("A1"), text<4>("5101"), accounts("NEW."), digits<8>("01012025")};
    // Cleared before each call, so the count checks that one call's reports only.
    journal().clear();
    EXPECT_EQ(maintain(kUpdate, m, s), result) << name;
    EXPECT_EQ(diagnostics(), reports) << name << ": update of a missing key";

    struct Case {
      const char *mode, *item, *fiscal;
    } deletes[] = {{"1", "A1", "5101"}, {"2", "A1", "6101"}, {"3", "ZZ", "5101"}};
    for (const auto &d : deletes) {
      journal().clear();
      EXPECT_EQ(remove(d.mode, d.item, d.fiscal, s), result) << name << " mode " << d.mode;
      EXPECT_EQ(diagnostics(), reports) << name << ": delete mode " << d.mode << " matching nothing";
    }
    odbcfault::Bypass bypass;
    // One row, still with its seeded date: nothing was changed or removed under either behaviour.
    EXPECT_EQ(database.count("VNDAITCE"), 1) << name;
    EXPECT_EQ(database.count("VNDAITCE", "AITCE_ULT_ATUALIZA = '20240101'"), 1) << name << ": row unchanged";
  }
}

// ---------------------------------------------------------------- lookup --

TEST_P(ItemAccountTest, LookupOfTheWholeRowGivesTheDateDayFirstAndTheTenAccounts) {
  // Inserted day first as "07092024" and so stored as '20240907'. The FILIAL row with WRONG
  // accounts proves the lookup keys on the session's unit.
  Maintenance m{text<16>("O'BRIEN"), text<4>("5101"), accounts("3.1.02."), digits<8>("07092024")};
  ASSERT_EQ(maintain(kInsert, m, session()), 0);
  seed("01", "FILIAL", "O'BRIEN", "5101", "19991231", "WRONG.");
  // Only the lookup's SELECT should appear in executed().
  odbcfault::reset();

  Lookup get("1", "O'BRIEN", "5101");
  EXPECT_EQ(get.call(session()), 0);
  EXPECT_THAT(odbcfault::executed(),
              ElementsAre("SELECT AITCE_ULT_ATUALIZA, AITCE_CNT_CONTABIL, AITCE_CNT_RECEITA, AITCE_CNT_DEVOLVE, "
                          "AITCE_CNT_DESP_IPI, AITCE_CNT_DESP_ICM, AITCE_CNT_DESP_DIF, AITCE_CNT_DESP_ISS, "
                          "AITCE_CNT_DESP_PIS, AITCE_CNT_DESP_COF, AITCE_CNT_DESP_SUB FROM VNDAITCE WHERE "
                          "AITCE_EMPRESA = '01' AND AITCE_UNIDADE = 'MATRIZ  ' AND AITCE_COD_ITEM = "
                          "'O''BRIEN         ' AND AITCE_COD_FISCAL = '5101'"));
  EXPECT_EQ(get.status, std::string_view("00000"));
  // The lookup turns the stored year-first date back into day-first form.
  EXPECT_EQ(get.date, std::string_view("07092024")) << "the same eight digits the insert was given";
  EXPECT_EQ(strings(get.acc), strings(m.acc));
  EXPECT_EQ(diagnostics(), 0u);
}

// Mode "2" selects AITCE_CNT_RECEITA alone and writes it to acc[1], the second account. The other
// nine accounts and the date keep the caller's values.
TEST_P(ItemAccountTest, LookupOfTheRevenueAccountWritesOnlyThatParameter) {
  seed("01", "MATRIZ", "A1", "5101", "20240115", "ROW.");
  Lookup get("2", "A1", "5101");
  EXPECT_EQ(get.call(session()), 0);
  EXPECT_THAT(odbcfault::executed(),
              ElementsAre("SELECT AITCE_CNT_RECEITA FROM VNDAITCE WHERE AITCE_EMPRESA = '01' AND AITCE_UNIDADE = "
                          "'MATRIZ  ' AND AITCE_COD_ITEM = 'A1              ' AND AITCE_COD_FISCAL = '5101'"));
  Accounts expected = accounts("CALLER.");
  expected[1].set("ROW.1");
  EXPECT_EQ(get.status, std::string_view("00000"));
  EXPECT_EQ(strings(get.acc), strings(expected));
  EXPECT_EQ(get.date, std::string_view("11111111"));
}

// Each seeded row differs from A1/5101 in one key part: unit, company, fiscal code or item. "A10"
// shows the item is compared in full, not as a prefix. A missing row still returns 0 and reports
// nothing.
TEST_P(ItemAccountTest, LookupWithoutARowSays01027AndKeepsTheCallersValues) {
  seed("01", "FILIAL", "A1", "5101");
  seed("02", "MATRIZ", "A1", "5101");
  seed("01", "MATRIZ", "A1", "6101");
  seed("01", "MATRIZ", "A10", "5101");
  for (const char *mode : {"1", "2"}) {
    Lookup get(mode, "A1", "5101");
    EXPECT_EQ(get.call(session()), 0) << mode;
    EXPECT_EQ(get.status, std::string_view("01027")) << mode;
    EXPECT_EQ(get.date, std::string_view("11111111")) << mode;
    EXPECT_EQ(strings(get.acc), strings(accounts("CALLER."))) << mode;
  }
  EXPECT_EQ(diagnostics(), 0u);
}

TEST_P(ItemAccountTest, LookupModeMatchingNothingRunsNothingAndSaysDone) {
  seed("01", "MATRIZ", "A1", "5101");
  // No lookup statement is allocated for these modes, and the status is still set to "00000".
  for (const char *mode : {" ", "3", "0", "a"}) {
    Lookup get(mode, "A1", "5101");
    EXPECT_EQ(get.call(session()), 0) << "mode '" << mode << "'";
    EXPECT_EQ(get.status, std::string_view("00000"));
    EXPECT_EQ(get.date, std::string_view("11111111"));
    EXPECT_EQ(strings(get.acc), strings(accounts("CALLER.")));
  }
  EXPECT_EQ(odbcfault::calls(Call::AllocStmt), 0);
  EXPECT_EQ(diagnostics(), 0u);
}

// NULL columns read as the starting values, and nothing of an earlier row
// reaches a later caller.
TEST_P(ItemAccountTest, NullColumnsReadAsZerosAndSpacesAndNothingLeaksFromTheCallBefore) {
  // A NULL date or account must not leave the caller's "11111111" or "CALLER." values. It reads as
  // zeros or spaces, so a found row's outputs are always fully written.
  seed("01", "MATRIZ", "FULL", "5101", "20240115", "FULL.");
  seed("01", "MATRIZ", "HOLES", "5101", std::nullopt,
       {"H.0", std::nullopt, "H.2", std::nullopt, "H.4", "H.5", "H.6", "H.7", "H.8", std::nullopt});

  Lookup full("1", "FULL", "5101");
  // Reads the FULL row first, so any values left over from it would show up in the next lookup.
  full.call(session());
  ASSERT_EQ(full.status, std::string_view("00000"));

  Lookup holes("1", "HOLES", "5101");
  EXPECT_EQ(holes.call(session()), 0);
  EXPECT_EQ(holes.status, std::string_view("00000"));
  EXPECT_EQ(holes.date, std::string_view("00000000"));
  EXPECT_THAT(strings(holes.acc),
              ElementsAre("H.0        ", "           ", "H.2        ", "           ", "H.4        ", "H.5        ",
                          "H.6        ", "H.7        ", "H.8        ", "           "));

  // No row for the key after a found row: the caller's values stay.
  full.call(session());
  // A fresh Lookup after a found row: its status says "01027" and none of FULL's accounts reach
  // it.
  Lookup missing("1", "NONE", "5101");
  missing.call(session());
  EXPECT_EQ(missing.status, std::string_view("01027"));
  EXPECT_EQ(strings(missing.acc), strings(accounts("CALLER.")));
  EXPECT_EQ(diagnostics(), 0u);
}

// A row whose every column read is NULL is still a row: it reads as the
// starting values, as the table holds no accounts for the key.
TEST_P(ItemAccountTest, RowOfNullsIsARowOfZerosAndSpaces) {
  // Every account NULL, and the date is passed as nullopt too.
  std::array<std::optional<std::string>, 10> none{};
  seed("01", "MATRIZ", "EMPTY", "5101", std::nullopt, none);
  for (const char *mode : {"1", "2"}) {
    Lookup get(mode, "EMPTY", "5101");
    EXPECT_EQ(get.call(session()), 0);
    EXPECT_EQ(get.status, std::string_view("00000")) << mode;
    // acc[1] is the one output mode "2" writes. Blank here means it was written from the NULL
    // column.
    EXPECT_EQ(get.acc[1], std::string_view("           ")) << mode;
  }
  Lookup whole("1", "EMPTY", "5101");
  whole.call(session());
  EXPECT_EQ(whole.date, std::string_view("00000000"));
  EXPECT_THAT(strings(whole.acc), Each(std::string(11, ' ')));
  // A row of spaces is a row: its blanks are what the table holds.
  std::array<std::optional<std::string>, 10> spaces;
  // Empty strings, which seed pads to eleven spaces, so these columns hold spaces rather than
  // NULL.
  spaces.fill(std::string());
  seed("01", "MATRIZ", "BLANK", "5101", "00000000", spaces);
  Lookup blank("2", "BLANK", "5101");
  blank.call(session());
  EXPECT_EQ(blank.status, std::string_view("00000"));
  EXPECT_EQ(blank.acc[1], std::string_view("           "));
}

// A fetch that fails is never a row: whatever the diagnostics module answers,
// the status says no row and the caller's values stay, so the posting never
// takes blank accounts for an item's accounts.
TEST_P(ItemAccountTest, FailedFetchIsNeverARowWhateverTheDiagnosticsAnswer) {
  // A failed execution also makes the following fetch fail, so it gives two reports against the
  // fetch's one.
  seed("01", "MATRIZ", "A1", "5101", "20240115", "ROW.");
  struct Case {
    Call call;
    std::size_t reports; // a failed execution also fails the fetch
  } failures[] = {{Call::Fetch, 1}, {Call::ExecDirect, 2}};
  for (int answer : {0, 1}) {
    // The lookup's outcome must not depend on whether the diagnostics module answers 0 or 1.
    DiagnosticsResult diagnosticsAnswer(answer);
    for (const auto &f : failures)
      for (const char *mode : {"1", "2"}) {
        journal().clear();
        odbcfault::reset();
        // Only the first call of that kind fails; odbcfault::reset() at the top of each round
        // clears it again.
        odbcfault::failNth(f.call, 1, SQL_ERROR);
        Lookup get(mode, "A1", "5101");
        get.call(session());
        const std::string what = "mode " + std::string(mode) + ", SQLERRDL answers " + std::to_string(answer) +
                                 ", failed call " + std::to_string(static_cast<int>(f.call));
        EXPECT_EQ(get.status, std::string_view("01027")) << what;
        EXPECT_EQ(get.date, std::string_view("11111111")) << what;
        EXPECT_EQ(strings(get.acc), strings(accounts("CALLER."))) << what;
        EXPECT_EQ(diagnostics(), f.reports) << what;
        // The statement is freed once, even after a failure.
        EXPECT_EQ(odbcfault::calls(Call::FreeStmt), 1) << what << ": the statement is still released";
      }
  }
  // The same lookup without a fault finds the row.
  odbcfault::reset();
  Lookup get("1", "A1", "5101");
  get.call(session());
  EXPECT_EQ(get.status, std::string_view("00000"));
  EXPECT_EQ(strings(get.acc), strings(accounts("ROW.")));
}

// Both fixtures run once per engine in kEngines. The delete fixture's cases run in their own
// suite, on its 18 seeded rows.
INSTANTIATE_TEST_SUITE_P(Engines, ItemAccountTest, kEngines, engineParamName);
INSTANTIATE_TEST_SUITE_P(Engines, ItemAccountDeleteTest, kEngines, engineParamName);

} // namespace
