// ledger item-account and the text it carries: a row added, changed, shown
// and removed; account codes holding quotes and backslashes stored as typed;
// accented input stored one byte per character in the fields' code page and
// printed as UTF-8.
#include "codepage.hpp"
#include "ledger_program.hpp"

#include <nlohmann/json.hpp>

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using namespace ledgertest;

TEST_P(LedgerProgram, ItemAccountRoundTrip) {
  demo();
  const std::vector<std::string> key = {"-c", "01", "-u", "MATRIZ", "-i", "PROD-001", "-f", "6102"};
  auto with = [&](std::vector<std::string> head, std::vector<std::string> tail = {}) {
    head.insert(head.end(), key.begin(), key.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // An account whose code holds a quote travels as a value, not as SQL.
  db().exec("INSERT INTO CTBAPLCT (APLCT_EMPRESA, APLCT_CONTA, APLCT_NOME) VALUES ('01', " + padded("O'NEIL", 11) +
            ", " + padded("Conta O'Neil", 40) + ")");
  Result r =
      run(with({"item-account", "add"}, {"--revenue", "31101002", "--icms-expense", "O'NEIL", "--date", "05042024"}));
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_THAT(r.out, ContainsRegex("revenue account: +31101002 Receita de venda interestadual"));
  // The accounts not named come from the item's sales parameters, and the
  // report says so.
  EXPECT_THAT(r.out, ContainsRegex("sales-returns account: +41201001 Devoluções de vendas"));
  EXPECT_THAT(r.out, HasSubstr("Taken from the item's sales parameters in the unit (not named on the command line): "
                               "ledger account, sales-returns account, IPI expense account, ICMS rate-difference"));
  EXPECT_EQ(db().scalar("SELECT AITCE_ULT_ATUALIZA || AITCE_CNT_RECEITA || AITCE_CNT_DESP_ICM || '|' FROM VNDAITCE "
                        "WHERE AITCE_COD_ITEM = " +
                        padded("PROD-001", 16) + " AND AITCE_COD_FISCAL = '6102'"),
            GetParam() == Engine::SQLite ? "2024040531101002   O'NEIL     |" : "2024040531101002O'NEIL|");

  r = run(with({"item-account", "add"}));
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.err, HasSubstr("already exists"));

  r = run(with({"item-account", "change"}, {"--icms-expense", "33102002", "--date", "06042024"}));
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_THAT(r.out, ContainsRegex("ICMS expense account +O'NEIL Conta O'Neil +33102002 ICMS"));
  EXPECT_THAT(r.out, Not(HasSubstr("revenue account:"))); // unchanged, so not listed

  r = run(with({"--json", "item-account", "show"}));
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"status\":\"00000\""));
  EXPECT_THAT(r.out, HasSubstr("\"date\":\"2024-04-06\""));
  EXPECT_THAT(r.out, HasSubstr("\"revenue\":\"31101002\",\"returns\":\"41201001\""));
  EXPECT_THAT(r.out, HasSubstr("\"issExpense\":\"\",")); // blank in the sales parameters too

  r = run(with({"item-account", "remove"}));
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("1 row(s)"));
  r = run(with({"item-account", "show"}));
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.err, HasSubstr("status 01027: there is no item-account row"));

  // A fiscal code alone removes every item of it in the unit.
  r = run({"item-account", "remove", "-c", "01", "-u", "MATRIZ", "-f", "5102"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(count("SELECT COUNT(*) FROM VNDAITCE"), 1);
}

// A backslash is an ordinary character, even on a PostgreSQL database whose
// sessions start with standard_conforming_strings off: a payload that would
// otherwise end the quoted value early and comment out the key changes
// exactly its own row and is stored as typed.
TEST_P(LedgerProgram, BackslashesAreOrdinaryCharactersEvenWhereTheDatabaseDefaultIsOff) {
  if (GetParam() == Engine::PostgreSQL) {
    ledger::Connection(pgBase()).exec("ALTER DATABASE " + database_ + " SET standard_conforming_strings = off");
    ASSERT_EQ(db().scalar("SELECT reset_val FROM pg_settings WHERE name = 'standard_conforming_strings'"), "off");
  }
  demo();
  chartAccount("AAAAAAAAAA\\", "Conta com barra invertida");
  chartAccount("::char(1)--", "Conta com aspas");
  const std::string others = "SELECT COUNT(*) FROM VNDAITCE WHERE AITCE_CNT_CONTABIL = " + padded("41101001", 11);
  const long long untouched = count(others);
  const Result r = run({"item-account", "change", "-c", "01", "-u", "MATRIZ", "-i", "PROD-002", "-f", "6102",
                        "--ledger", "AAAAAAAAAA\\", "--revenue", "::char(1)--"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_EQ(db().scalar("SELECT AITCE_CNT_CONTABIL || '|' || AITCE_CNT_RECEITA FROM VNDAITCE WHERE AITCE_COD_ITEM = " +
                        padded("PROD-002", 16) + " AND AITCE_COD_FISCAL = '6102'"),
            "AAAAAAAAAA\\|::char(1)--");
  EXPECT_EQ(count(others), untouched - 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM VNDAITCE WHERE AITCE_CNT_RECEITA = '::char(1)--'"), 1);
}

// Accented input from the terminal is stored one byte per character and
// counted in characters; what the program prints, JSON included, is UTF-8.
TEST_P(LedgerProgram, AccentedInputAndOutput) {
  demo();
  // The item's sales parameters and the account, in the fields' code page.
  db().exec("INSERT INTO VNDAVITM (AVITM_EMPRESA, AVITM_UNIDADE, AVITM_COD_ITEM, AVITM_DESCRICAO) VALUES ('01', "
            "'MATRIZ  ', " +
            padded("PR\xD3"
                   "D-00000000001",
                   16) +
            ", " + padded("Produto acentuado", 40) + ")");
  chartAccount("CONTA-\xC7\xC3O", "Conta de constru\xC7\xC3O");
  const std::vector<std::string> key = {"-c", "01", "-u", "MATRIZ", "-i", "PRÓD-00000000001", "-f", "5102"};
  auto with = [&](std::vector<std::string> head, std::vector<std::string> tail = {}) {
    return joined(std::move(head), key, tail);
  };
  Result r = run(with({"item-account", "add"}, {"--revenue", "31102001", "--ledger", "CONTA-ÇÃO"}));
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("item PRÓD-00000000001, fiscal code 5102"));
  EXPECT_THAT(r.out, ContainsRegex("revenue account: +31102001 Receita de serviços"));
  EXPECT_THAT(r.out, ContainsRegex("ledger account: +CONTA-ÇÃO Conta de construÇÃO"));
  EXPECT_EQ(db().scalar("SELECT AITCE_COD_ITEM || AITCE_CNT_CONTABIL || '|' FROM VNDAITCE WHERE AITCE_COD_ITEM = " +
                        padded("PR\xD3"
                               "D-00000000001",
                               16)),
            "PR\xD3"
            "D-00000000001CONTA-\xC7\xC3O" +
                std::string(GetParam() == Engine::SQLite ? "  " : "") + "|");

  r = run(with({"--json", "item-account", "show"}));
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const auto shown = nlohmann::json::parse(r.out); // throws on anything but valid UTF-8
  EXPECT_EQ(shown["item"], "PRÓD-00000000001");
  EXPECT_EQ(shown["accounts"]["ledger"], "CONTA-ÇÃO");

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"PRÓD-000000000012", "item 'PRÓD-000000000012' is 17 characters long; it holds at most 16"},
      {"PRÓDł", "character 5 (U+0142) is not in Windows-1252"},
      {"PR\xD3"
       "D",
       "not UTF-8 at character 3"},
  };
  for (const auto &[item, message] : refused)
    for (const bool json : {false, true}) {
      std::vector<std::string> args = {"item-account", "add", "-c", "01", "-u", "MATRIZ", "-i", item, "-f", "5102"};
      if (json)
        args.push_back("--json");
      r = run(args);
      EXPECT_EQ(r.exit, 2) << item << r.out << r.err;
      EXPECT_THAT(r.err, HasSubstr(message)) << item;
      if (json) {
        EXPECT_NO_THROW(EXPECT_EQ(nlohmann::json::parse(r.out)["exit"], 2)) << r.out;
      }
    }
  EXPECT_EQ(count("SELECT COUNT(*) FROM VNDAITCE"), 3);
}

// Every byte a field can hold prints as one UTF-8 character and reads back as
// the same byte; the five bytes the code page leaves undefined print as U+FFFD.
TEST(CodePage, EveryStoredByteIsOneCharacterOfUtf8AndBack) {
  using namespace ledger::codepage;
  const std::string undefined = "\x81\x8D\x8F\x90\x9D";
  for (int b = 0x20; b <= 0xFF; ++b) {
    const std::string stored(1, static_cast<char>(b));
    const std::string shown = toUtf8(stored);
    EXPECT_EQ(width(shown), 1u) << b;
    if (undefined.find(stored) != std::string::npos)
      EXPECT_EQ(shown, "\xEF\xBF\xBD") << b;
    else
      EXPECT_EQ(toStored(shown), stored) << b;
  }
  EXPECT_EQ(toStored("PRÓD-00000000001").size(), 16u);
  EXPECT_EQ(toStored("€ Ç ã"), "\x80 \xC7 \xE3");
  // Messages only: what the code page lacks becomes one letter or "?".
  const std::string lossy = toStoredLossy("São Paulo ł 中");
  EXPECT_THAT(lossy, ::testing::StartsWith("S\xE3o Paulo "));
  EXPECT_EQ(lossy.size(), 13u) << lossy;
}

INSTANTIATE_TEST_SUITE_P(Engines, LedgerProgram, testbed::kEngines, testbed::engineParamName);

} // namespace
