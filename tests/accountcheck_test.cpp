// The account-in-use check on real drivers: the twelve checks in their order,
// the statement of each kind of check, the first reference ending the run, the
// company filter (and its absence for partners), and that a check that could
// not run never lets an account pass as unused.
#include "testbed/testbed.hpp"

#include <gmock/gmock.h>

#include <string>
#include <vector>

using namespace testbed;
using frame::Digits;
using frame::Text;
using odbcfault::Call;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace {

constexpr std::string_view kModule = "PGMS\\CRI\\ACUSECHK.DLL";

// How to insert a row into each checked table: its key columns and values,
// "{C}" standing for the company and "{K}" for a key unique within the test.
struct TableSeed {
  std::string table;
  std::string keyColumns;
  std::string keyValues;
};

const TableSeed kSeeds[] = {
    {"CSTADCIT", "ADCIT_EMPRESA, ADCIT_COD_ITEM", "{C}, '{K}'"},
    {"CTBALCON", "CODIGOEMP, UNIDADE, DEB_CRED, VALOR", "{C}, 'MATRIZ  ', 'D', 1"},
    {"GRLADOCU", "ADOCU_EMPRESA, ADOCU_CODIGO", "{C}, '{K}'"},
    {"SUPAEMPR", "AEMPR_TIPO, AEMPR_CODIGO", "'C', '{K}'"},
    {"SUPAOCIT", "AOCIT_EMPRESA, AOCIT_CODIGO", "{C}, '{K}'"},
    {"SUPARCCD", "ARCCD_EMPRESA, ARCCD_CODIGO", "{C}, '{K}'"},
    {"VNDAVITM", "AVITM_EMPRESA, AVITM_UNIDADE, AVITM_COD_ITEM", "{C}, 'MATRIZ  ', '{K}'"},
    {"LVFAREIT", "AREIT_EMPRESA, AREIT_CODIGO", "{C}, '{K}'"},
    {"GRLAPLCO", "APLCO_EMPRESA, APLCO_CODIGO", "{C}, '{K}'"},
    {"GRLAPCTB", "EMPRESA", "{C}"},
    {"LVFARSIT", "ARSIT_EMPRESA, ARSIT_CODIGO", "{C}, '{K}'"},
    {"VNDAITCE", "AITCE_EMPRESA, AITCE_UNIDADE, AITCE_COD_ITEM, AITCE_COD_FISCAL", "{C}, 'MATRIZ  ', '{K}', '5101'"},
};

// Every account column of every checked table, with the code a reference in
// it answers.
struct Reference {
  const char *table;
  const char *column;
  const char *code;
};

const Reference kReferences[] = {
    {"CSTADCIT", "ADCIT_CONTA_REC", "00772"},    {"CSTADCIT", "ADCIT_CONTA_ESTQ", "00772"},
    {"CSTADCIT", "ADCIT_CONTA_PROC", "00772"},   {"CSTADCIT", "ADCIT_CONTA_DESP", "00772"},
    {"CTBALCON", "CONTA_CONTABIL", "00779"},     {"CTBALCON", "CT_CONTRA_PARTIDA", "00779"},
    {"GRLADOCU", "ADOCU_CONTA_CONTAB", "00778"}, {"SUPAEMPR", "AEMPR_CONTA", "00777"},
    {"SUPAOCIT", "AOCIT_CONT_CONT", "00774"},    {"SUPARCCD", "ARCCD_CONT_CONTAB", "00773"},
    {"VNDAVITM", "AVITM_CNT_CONTABIL", "00772"}, {"VNDAVITM", "AVITM_CNT_RECEITA", "00772"},
    {"VNDAVITM", "AVITM_CNT_DEVOLVE", "00772"},  {"VNDAVITM", "AVITM_CNT_DESP_IPI", "00772"},
    {"VNDAVITM", "AVITM_CNT_DESP_ICM", "00772"}, {"VNDAVITM", "AVITM_CNT_DESP_DIF", "00772"},
    {"VNDAVITM", "AVITM_CNT_DESP_ISS", "00772"}, {"VNDAVITM", "AVITM_CNT_DESP_PIS", "00772"},
    {"VNDAVITM", "AVITM_CNT_DESP_COF", "00772"}, {"VNDAVITM", "AVITM_CNT_DESP_SUB", "00772"},
    {"LVFAREIT", "AREIT_COD_CTA", "02060"},      {"GRLAPLCO", "APLCO_CONT_PARTIDA", "00775"},
    {"GRLAPCTB", "CT_DIFER_ICMS_ENT", "00655"},  {"GRLAPCTB", "CT_DIFER_ICMS_SAI", "00655"},
    {"GRLAPCTB", "CT_ICMS_RECUPERAR", "00655"},  {"GRLAPCTB", "CT_IPI_RECUPERAR", "00655"},
    {"GRLAPCTB", "CT_ISS_RECUPERAR", "00655"},   {"GRLAPCTB", "CT_PIS_RECUPERAR", "00655"},
    {"GRLAPCTB", "CT_COFINS_RECUPERA", "00655"}, {"GRLAPCTB", "CT_ESTQ_DE_TERC", "00655"},
    {"GRLAPCTB", "CT_ESTQ_EM_TERC", "00655"},    {"GRLAPCTB", "CT_IPI_RECOLHER", "00655"},
    {"GRLAPCTB", "CT_ICMS_RECOLHER", "00655"},   {"GRLAPCTB", "CT_ISS_RECOLHER", "00655"},
    {"GRLAPCTB", "CT_PIS_RECOLHER", "00655"},    {"GRLAPCTB", "CT_COFINS_RECOLHER", "00655"},
    {"GRLAPCTB", "CT_SUBT_RECOLHER", "00655"},   {"GRLAPCTB", "CT_AJUSTE_INVENT", "00655"},
    {"LVFARSIT", "ARSIT_COD_CTA", "02060"},      {"VNDAITCE", "AITCE_CNT_CONTABIL", "00772"},
    {"VNDAITCE", "AITCE_CNT_RECEITA", "00772"},  {"VNDAITCE", "AITCE_CNT_DEVOLVE", "00772"},
    {"VNDAITCE", "AITCE_CNT_DESP_IPI", "00772"}, {"VNDAITCE", "AITCE_CNT_DESP_ICM", "00772"},
    {"VNDAITCE", "AITCE_CNT_DESP_DIF", "00772"}, {"VNDAITCE", "AITCE_CNT_DESP_ISS", "00772"},
    {"VNDAITCE", "AITCE_CNT_DESP_PIS", "00772"}, {"VNDAITCE", "AITCE_CNT_DESP_COF", "00772"},
    {"VNDAITCE", "AITCE_CNT_DESP_SUB", "00772"},
};

// Position of a table in the order of the checks, from 1.
std::size_t checkNumber(std::string_view table) {
  for (std::size_t i = 0; i < std::size(kSeeds); ++i)
    if (kSeeds[i].table == table)
      return i + 1;
  ADD_FAILURE() << "no check on " << table;
  return 0;
}

const char *firstAccountColumn(std::string_view table) {
  for (const auto &ref : kReferences)
    if (ref.table == table)
      return ref.column;
  return "";
}

std::string replaced(std::string text, std::string_view placeholder, const std::string &value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
  return text;
}

class AccountCheckTest : public EngineTest {
protected:
  struct Answer {
    std::string result;
    frame::CallStatus status;
  };

  // Calls the module with the session's fields; the result field starts as
  // something the module must overwrite.
  Answer check(std::string_view account, std::string_view mode = "1") {
    auto modeField = text<1>(mode);
    auto accountField = text<11>(account);
    auto result = digits<5>("99999");
    auto &s = session();
    const auto status = callModule(kModule, &modeField, &accountField, &result, &s.company, &s.unit, &s.dbmsName,
                                   &s.environment, &s.connection);
    return {result.str(), status};
  }

  // A row of the table whose account column holds the account.
  void refer(std::string_view table, std::string_view column, std::string_view account,
             std::string_view company = "01") {
    const TableSeed &seed = kSeeds[checkNumber(table) - 1];
    const std::string values =
        replaced(replaced(seed.keyValues, "{C}", sqlLiteral(company)), "{K}", "K" + std::to_string(++rows_));
    db().exec("INSERT INTO " + seed.table + " (" + seed.keyColumns + ", " + std::string(column) + ") VALUES (" +
              values + ", " + sqlLiteral(text<11>(account).str()) + ")");
  }

  // Tables the statements run since the last reset read, in order.
  static std::vector<std::string> tablesRead() {
    std::vector<std::string> tables;
    for (const auto &statement : odbcfault::executed()) {
      const auto from = statement.find(" FROM ");
      tables.push_back(statement.substr(from + 6, 8));
    }
    return tables;
  }

  std::size_t reports() { return journal().linesOf("SQLERRDL").size(); }

  int rows_ = 0;
};

std::vector<std::string> firstTables(std::size_t n) {
  std::vector<std::string> tables;
  for (std::size_t i = 0; i < n; ++i)
    tables.push_back(kSeeds[i].table);
  return tables;
}

TEST_P(AccountCheckTest, UnusedAccountRunsAllTwelveChecksInOrderAndAnswersNothingFound) {
  // Every table holds a row with some other account, in each company.
  for (const auto &seed : kSeeds)
    for (const char *company : {"01", "02"})
      refer(seed.table, firstAccountColumn(seed.table), "9.9.99.999", company);

  const auto answer = check("1.1.01.001");
  EXPECT_EQ(answer.result, "00000");
  EXPECT_EQ(answer.status, 0) << "the last step, a release, succeeded";
  EXPECT_EQ(reports(), 0u);
  EXPECT_EQ(tablesRead(), firstTables(12));

  const auto statements = odbcfault::executed();
  ASSERT_EQ(statements.size(), 12u);
  EXPECT_EQ(statements[0], "SELECT ADCIT_CONTA_REC FROM CSTADCIT WHERE ADCIT_EMPRESA = '01' AND "
                           "(ADCIT_CONTA_REC = '1.1.01.001 ' OR ADCIT_CONTA_ESTQ = '1.1.01.001 ' OR "
                           "ADCIT_CONTA_PROC = '1.1.01.001 ' OR ADCIT_CONTA_DESP = '1.1.01.001 ')");
  EXPECT_EQ(
      statements[2],
      "SELECT ADOCU_CONTA_CONTAB FROM GRLADOCU WHERE ADOCU_EMPRESA = '01' AND ADOCU_CONTA_CONTAB = '1.1.01.001 '");
  EXPECT_EQ(statements[3], "SELECT AEMPR_CONTA FROM SUPAEMPR WHERE AEMPR_CONTA = '1.1.01.001 '");
  // In the item tables the rate-difference account is compared last.
  for (std::size_t i : {6u, 11u}) {
    EXPECT_THAT(statements[i],
                ::testing::EndsWith("_CNT_DESP_SUB = '1.1.01.001 ' OR " + std::string(i == 6 ? "AVITM" : "AITCE") +
                                    "_CNT_DESP_DIF = '1.1.01.001 ')"));
  }

  // The same call again gives the same statements and answer.
  odbcfault::reset();
  EXPECT_EQ(check("1.1.01.001").result, "00000");
  EXPECT_EQ(odbcfault::executed(), statements);
}

TEST_P(AccountCheckTest, EveryAccountColumnAnswersItsCodeForTheCompanyOnlyExceptPartners) {
  for (const auto &ref : kReferences) {
    SCOPED_TRACE(std::string(ref.table) + "." + ref.column);
    const bool everyCompany = std::string_view(ref.table) == "SUPAEMPR";

    refer(ref.table, ref.column, "3.1.02.007", "02");
    odbcfault::reset();
    EXPECT_EQ(check("3.1.02.007").result, everyCompany ? ref.code : "00000") << "a row of another company";

    refer(ref.table, ref.column, "3.1.02.007", "01");
    odbcfault::reset();
    EXPECT_EQ(check("3.1.02.007").result, ref.code);
    EXPECT_EQ(tablesRead(), firstTables(checkNumber(ref.table))) << "the run ends at the check that found it";

    db().exec(std::string("DELETE FROM ") + ref.table);
  }
  EXPECT_EQ(reports(), 0u);
}

TEST_P(AccountCheckTest, FirstReferenceWinsAndLaterTablesAreNotRead) {
  refer("GRLAPLCO", "APLCO_CONT_PARTIDA", "4.1.01.010");
  refer("VNDAVITM", "AVITM_CNT_DESP_COF", "4.1.01.010");
  refer("VNDAITCE", "AITCE_CNT_RECEITA", "4.1.01.010");
  EXPECT_EQ(check("4.1.01.010").result, "00772");
  EXPECT_EQ(tablesRead(), firstTables(7));

  // With the item table's row gone, the chart-of-operations table answers
  // with its own code.
  db().exec("DELETE FROM VNDAVITM");
  odbcfault::reset();
  EXPECT_EQ(check("4.1.01.010").result, "00775");
  EXPECT_EQ(tablesRead(), firstTables(9));
}

TEST_P(AccountCheckTest, UnitOfTheSessionHasNoEffect) {
  db().exec("INSERT INTO VNDAITCE (AITCE_EMPRESA, AITCE_UNIDADE, AITCE_COD_ITEM, AITCE_COD_FISCAL, "
            "AITCE_CNT_DESP_DIF) VALUES ('01', 'FILIAL  ', 'P1', '5102', '2.2.03.004 ')");
  for (const char *unit : {"MATRIZ", "FILIAL", ""}) {
    session().unit.set(unit);
    odbcfault::reset();
    EXPECT_EQ(check("2.2.03.004").result, "00772") << unit;
    for (const auto &statement : odbcfault::executed())
      EXPECT_EQ(statement.find("UNIDADE"), std::string::npos) << statement;
  }
}

TEST_P(AccountCheckTest, ModeOtherThanOneRunsNothingAndAnswersNothingFound) {
  refer("CSTADCIT", "ADCIT_CONTA_REC", "1.1.01.001");
  for (const char *mode : {" ", "2", "0", "a"}) {
    const auto answer = check("1.1.01.001", mode);
    EXPECT_EQ(answer.result, "00000") << "mode '" << mode << "'";
    EXPECT_EQ(answer.status, 0);
  }
  EXPECT_EQ(odbcfault::calls(Call::AllocStmt), 0);
  EXPECT_TRUE(odbcfault::executed().empty());
  EXPECT_EQ(reports(), 0u);
}

TEST_P(AccountCheckTest, SpacesAndQuotesInTheAccountAreValuesLikeAnyOther) {
  // An account of spaces finds a row whose account column holds spaces, and
  // not one where it is NULL.
  db().exec("INSERT INTO CSTADCIT (ADCIT_EMPRESA, ADCIT_COD_ITEM) VALUES ('01', 'NULLS')");
  refer("GRLADOCU", "ADOCU_CONTA_CONTAB", "");
  EXPECT_EQ(check("").result, "00778");
  EXPECT_THAT(odbcfault::executed().back(), ::testing::EndsWith("ADOCU_CONTA_CONTAB = '           '"));

  refer("LVFARSIT", "ARSIT_COD_CTA", "1'2.01");
  refer("LVFAREIT", "AREIT_COD_CTA", "1");
  odbcfault::reset();
  EXPECT_EQ(check("1'2.01").result, "02060");
  EXPECT_EQ(tablesRead(), firstTables(11)) << "found in the second rate table, not by the one holding \"1\"";
  EXPECT_THAT(odbcfault::executed().back(), ::testing::EndsWith("ARSIT_COD_CTA = '1''2.01     '"));

  // A value built to widen the condition is only a value.
  odbcfault::reset();
  EXPECT_EQ(check("' OR ''='").result, "00000");
  EXPECT_EQ(odbcfault::executed().size(), 12u);
  EXPECT_EQ(reports(), 0u);
}

TEST_P(AccountCheckTest, SqlServerNameSetsTheStaticCursorForEveryCheck) {
  session().dbmsName.set("SQLSERVER");
  refer("VNDAITCE", "AITCE_CNT_CONTABIL", "5.5.55.555");
  EXPECT_EQ(check("5.5.55.555").result, "00772");
  EXPECT_EQ(odbcfault::calls(Call::SetStmtOption), 12);
  EXPECT_EQ(reports(), 0u);
}

// A check that could not run counts as a reference found, whatever the
// diagnostics module answers: the account must not be retired on a guess.
TEST_P(AccountCheckTest, FailedCheckNeverAnswersNothingFound) {
  struct Case {
    Call call;
    int nth; // the check whose call fails
    SQLRETURN result;
    const char *code;
  } cases[] = {
      {Call::Fetch, 5, SQL_ERROR, "00774"},        {Call::ExecDirect, 2, SQL_ERROR, "00779"},
      {Call::AllocStmt, 9, SQL_ERROR, "00775"},    {Call::Fetch, 12, SQL_INVALID_HANDLE, "00772"},
      {Call::ExecDirect, 8, SQL_NO_DATA, "02060"},
  };
  for (const int diagnosticsAnswer : {0, 1, 100}) {
    DiagnosticsResult answer(diagnosticsAnswer);
    for (const auto &c : cases) {
      SCOPED_TRACE("call " + std::to_string(static_cast<int>(c.call)) + " of check " + std::to_string(c.nth) +
                   ", diagnostics answer " + std::to_string(diagnosticsAnswer));
      odbcfault::reset();
      journal().clear();
      odbcfault::failNth(c.call, c.nth, c.result);
      EXPECT_EQ(check("1.1.01.001").result, c.code);
      EXPECT_EQ(odbcfault::calls(Call::Fetch), c.nth) << "no check after the failed one";
      EXPECT_GE(reports(), 1u);
    }
  }

  // A failed release comes after the answer of its check and changes nothing.
  odbcfault::reset();
  journal().clear();
  odbcfault::failNth(Call::FreeStmt, 3, SQL_ERROR);
  EXPECT_EQ(check("1.1.01.001").result, "00000");
  EXPECT_EQ(odbcfault::executed().size(), 12u);
  EXPECT_THAT(journal().linesOf("SQLERRDL"), ElementsAre("SQLERRDL|#0|#h|#h"));
}

TEST_P(AccountCheckTest, MissingTableCountsAsAReferenceWhateverTheDiagnosticsAnswer) {
  refer("VNDAITCE", "AITCE_CNT_CONTABIL", "1.1.01.001");
  db().exec("DROP TABLE GRLAPLCO");
  for (const int diagnosticsAnswer : {0, 1}) {
    DiagnosticsResult answer(diagnosticsAnswer);
    odbcfault::reset();
    journal().clear();
    ::testing::internal::CaptureStderr();
    const auto result = check("1.1.01.001").result;
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, "00775") << "diagnostics answer " << diagnosticsAnswer;
    EXPECT_EQ(tablesRead(), firstTables(9));
    EXPECT_THAT(journal().linesOf("SQLERRDL"), ElementsAre(StartsWith("SQLERRDL|#h"), StartsWith("SQLERRDL|#h")))
        << "the execution and the fetch after it are both reported";
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, AccountCheckTest, kEngines, engineParamName);

} // namespace
