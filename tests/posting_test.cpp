// The posting run on real drivers, with the real item lookup and the host
// modules: the entries a seeded period leaves in the ledger and the values
// each host module receives, the selection and its boundaries, the parameter
// file, the precheck, the line limit, and what a run does when the selection
// cannot be read completely or an invoice cannot be posted whole.
#include "testbed/testbed.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testbed;
using frame::Digits;
using frame::Text;
using odbcfault::Call;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

extern char **environ;

namespace {

constexpr const char *kModule = "PGMS\\INVPOSTG.DLL";
constexpr const char *kClock = "2026020110153000-0300";
// PRECHECK reads the posting lock, the closed period and the count of
// left-out lines with one fetch each before the selection runs.
constexpr int kFetchesBeforeSelection = 3;

std::string pad(std::string_view value, std::size_t width) {
  std::string s(value);
  s.resize(width, ' ');
  return s;
}
// A CHAR column value as the host stores it: padded to the column's width.
std::string lit(std::string_view value, std::size_t width) { return sqlLiteral(pad(value, width)); }
// An invoice number as the host stores it: 10 digits.
std::string number(std::string_view value) {
  return sqlLiteral(std::string(10 - value.size(), '0') + std::string(value));
}

// The 303-byte parameter record as the host writes it. Bytes the run does not
// read hold "#", so a field read from a wrong offset shows.
std::string parameterRecord(std::string_view periodEnd = "31012026", std::string_view periodStart = "31122025") {
  std::string r(303, '#');
  auto put = [&](std::size_t offset, std::string_view value) { r.replace(offset, value.size(), value); };
  put(80, periodEnd);
  put(104, periodStart);
  put(112, "LT001");
  put(128, pad("2.1.5.DIF", 11));
  put(216, pad("2.1.1.IPI", 11));
  put(227, pad("2.1.2.ICMS", 11));
  put(238, pad("2.1.3.ISS", 11));
  put(249, pad("2.1.4.PIS", 11));
  put(260, pad("2.1.6.COF", 11));
  put(271, pad("2.1.7.SUB", 11));
  return r;
}

// The payable accounts of that record.
const char *const kPayables[] = {"2.1.5.DIF", "2.1.1.IPI", "2.1.2.ICMS", "2.1.3.ISS",
                                 "2.1.4.PIS", "2.1.6.COF", "2.1.7.SUB"};

// Puts an account in company 01's chart, named "NAME OF <account>", unless it
// is blank or already there: the host's entry insert takes no other.
void chart(Database &d, std::string_view account) {
  if (account.find_first_not_of(' ') == std::string_view::npos)
    return;
  d.exec("INSERT INTO CTBAPLCT (APLCT_EMPRESA, APLCT_CONTA, APLCT_NOME) SELECT '01', " + lit(account, 11) + ", " +
         lit("NAME OF " + std::string(account), 40) +
         " WHERE NOT EXISTS (SELECT 1 FROM CTBAPLCT WHERE APLCT_EMPRESA = '01' AND APLCT_CONTA = " + lit(account, 11) +
         ")");
}

struct Amounts {
  const char *ipi = "0", *icms = "0", *dif = "0", *iss = "0", *subst = "0", *pis = "0", *cofins = "0", *value = "0";
};

class PostingTest : public EngineTest {
protected:
  void SetUp() override {
    EngineTest::SetUp();
    setenv("LEDGER_CLOCK", kClock, 1);
    unsetenv("POSTING_PERIOD");
    unsetenv("POSTING_ALLOW_PARTIAL");
    static int serial = 0;
    path_ = (std::filesystem::temp_directory_path() /
             ("invpostg_" + std::to_string(getpid()) + "_" + std::to_string(++serial) + ".par"))
                .string();
    writeParameters(parameterRecord());
    for (const char *account : kPayables)
      chart(db(), account);
    messageArea.set("message the caller left");
    runStatus.set("12345");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    unsetenv("LEDGER_CLOCK");
    unsetenv("POSTING_PERIOD");
    unsetenv("POSTING_ALLOW_PARTIAL");
    EngineTest::TearDown();
  }

  void writeParameters(const std::string &bytes) { std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes; }
  bool parameterFileExists() const { return std::filesystem::exists(path_); }

  frame::CallStatus runPosting() { return runPosting(session()); }
  // Runs the posting and returns what it wrote to stderr.
  std::string runPostingForStderr() {
    ::testing::internal::CaptureStderr();
    runPosting();
    return ::testing::internal::GetCapturedStderr();
  }
  frame::CallStatus runPosting(Session &s) {
    Text<8> reserved1 = text<8>("RESERVED");
    Text<256> path = text<256>(path_);
    Text<15> reserved2 = text<15>("RESERVED");
    return callModule(kModule, &reserved1, &messageArea, &path, &runStatus, &reserved2, &s.company, &s.unit,
                      &s.dbmsName, &s.environment, &s.connection);
  }
  std::string journalPath() const { return pad(path_, 256); }

  // Seeding, in the widths the host's tables hold.
  void customer(std::string_view code, std::string_view account) {
    db().exec("INSERT INTO SUPAEMPR (AEMPR_TIPO, AEMPR_CODIGO, AEMPR_NOME, AEMPR_CONTA) VALUES ('C', " + lit(code, 5) +
              ", 'CUSTOMER', " + lit(account, 11) + ")");
    chart(db(), account);
  }
  // An item whose default accounts are "<tag>.REC", "<tag>.IPI" and so on.
  void item(std::string_view code, std::string_view tag) {
    std::string sql = "INSERT INTO VNDAVITM (AVITM_EMPRESA, AVITM_UNIDADE, AVITM_COD_ITEM, AVITM_CNT_RECEITA, "
                      "AVITM_CNT_DESP_IPI, AVITM_CNT_DESP_ICM, AVITM_CNT_DESP_DIF, AVITM_CNT_DESP_ISS, "
                      "AVITM_CNT_DESP_PIS, AVITM_CNT_DESP_COF, AVITM_CNT_DESP_SUB) VALUES ('01', 'MATRIZ  ', " +
                      lit(code, 16);
    for (const char *kind : {"REC", "IPI", "ICM", "DIF", "ISS", "PIS", "COF", "SUB"})
      sql += ", " + lit(std::string(tag) + "." + kind, 11);
    db().exec(sql + ")");
    for (const char *kind : {"REC", "IPI", "ICM", "DIF", "ISS", "PIS", "COF", "SUB"})
      chart(db(), std::string(tag) + "." + kind);
  }
  void header(std::string_view invoice, std::string_view date, std::string_view receivables, char flagNota = 'I',
              char flagCtb = ' ', std::string_view customerCode = "00007", std::string_view company = "01") {
    db().exec("INSERT INTO VNDANFCD (ANFCD_EMPRESA, ANFCD_UNIDADE, ANFCD_TIPO_NOTA, ANFCD_NUM_NOTA, "
              "ANFCD_TIPO_EMPR, ANFCD_CLIENTE, ANFCD_DATA_EMISSAO, ANFCD_TIPO_OPER, ANFCD_TIPO_NF, ANFCD_SERIE_NF, "
              "ANFCD_TOT_DUPL, ANFCD_FLAG_NOTA, ANFCD_FLAG_CTB) VALUES (" +
              lit(company, 2) + ", 'MATRIZ  ', 'S', " + number(invoice) + ", 'C', " + lit(customerCode, 5) + ", " +
              lit(date, 8) + ", 'VDA', 'NFE', '001', " + std::string(receivables) + ", '" + flagNota + "', '" +
              flagCtb + "')");
  }
  void line(std::string_view invoice, std::string_view lineNumber, std::string_view itemCode, Amounts a,
            std::string_view company = "01") {
    db().exec("INSERT INTO VNDANFLN (ANFLN_EMPRESA, ANFLN_UNIDADE, ANFLN_TIPO_NOTA, ANFLN_NUM_NOTA, "
              "ANFLN_LINHA_NOTA, ANFLN_PRODUTO, ANFLN_COD_FISCAL, ANFLN_APLICACAO, ANFLN_VALOR_IPI, "
              "ANFLN_VALOR_ICMS, ANFLN_VALOR_DIF, ANFLN_VALOR_ISS, ANFLN_VALOR_SUBST, ANFLN_VALOR_PIS, "
              "ANFLN_VALOR_COFINS, ANFLN_VALOR_LINHA) VALUES (" +
              lit(company, 2) + ", 'MATRIZ  ', 'S', " + number(invoice) + ", " + lit(lineNumber, 2) + ", " +
              lit(itemCode, 16) + ", '5101', " + lit("REVENDA", 15) + ", " + a.ipi + ", " + a.icms + ", " + a.dif +
              ", " + a.iss + ", " + a.subst + ", " + a.pis + ", " + a.cofins + ", " + a.value + ")");
  }
  // An account of company 01's chart with its name.
  void chartAccount(std::string_view account, std::string_view name) {
    db().exec("DELETE FROM CTBAPLCT WHERE APLCT_EMPRESA = '01' AND APLCT_CONTA = " + lit(account, 11));
    db().exec("INSERT INTO CTBAPLCT (APLCT_EMPRESA, APLCT_CONTA, APLCT_NOME, APLCT_NOME_2, APLCT_TIPO, APLCT_DATA) "
              "VALUES ('01', " +
              lit(account, 11) + ", " + lit(name, 40) + ", " + lit("", 40) + ", 'A', '20200101')");
  }

  // The ledger as (invoice, line, D/C, account, linked code, cents), in
  // insertion order.
  std::vector<std::string> ledger() {
    std::vector<std::string> out;
    for (auto &row : db().query("SELECT NUM_NOTA, LINHA_NOTA, DEB_CRED, CONTA_CONTABIL, CT_CONTRA_PARTIDA, "
                                "CAST(ROUND(VALOR * 100) AS INTEGER) FROM CTBALCON ORDER BY LANCAMENTO")) {
      std::string s;
      for (auto &v : row)
        s += (s.empty() ? "" : "|") + v.value_or("NULL");
      out.push_back(s);
    }
    return out;
  }
  std::string postedFlag(std::string_view invoice) {
    return db().scalar("SELECT ANFCD_FLAG_CTB FROM VNDANFCD WHERE ANFCD_NUM_NOTA = " + number(invoice));
  }

  // Two invoices with one line each and receivables: the frame of the cases
  // where one invoice fails and the next must still be posted.
  void twoInvoices() {
    customer("00007", "1.1.2.007");
    item("ITEMA", "A");
    header("101", "20260110", "100.00");
    line("101", "01", "ITEMA", {.ipi = "10.00", .value = "100.00"});
    header("102", "20260111", "50.00");
    line("102", "01", "ITEMA", {.value = "50.00"});
  }

  // ------------------------------------------------ several processes
  //
  // A regular period of `invoices` invoices, each of two lines (a sale with
  // IPI, a sale with ICMS): eight entries per invoice, accounts from the
  // item's VNDAITCE row, names from the chart.
  static void seedPeriod(Database &d, int invoices) {
    d.exec("INSERT INTO SUPAEMPR (AEMPR_TIPO, AEMPR_CODIGO, AEMPR_NOME, AEMPR_CONTA) VALUES ('C', '00007', "
           "'CUSTOMER', '1.1.2.007  ')");
    d.exec("INSERT INTO VNDAVITM (AVITM_EMPRESA, AVITM_UNIDADE, AVITM_COD_ITEM, AVITM_CNT_RECEITA) VALUES ('01', "
           "'MATRIZ  ', 'ITEMA           ', 'A.REC      ')");
    d.exec("INSERT INTO VNDAITCE VALUES ('01', 'MATRIZ  ', 'ITEMA           ', '5101', '20250101', 'M.CTB      ', "
           "'M.REC      ', 'M.DEV      ', 'M.IPI      ', 'M.ICM      ', 'M.DIF      ', 'M.ISS      ', 'M.PIS      ', "
           "'M.COF      ', 'M.SUB      ')");
    for (const char *account : {"1.1.2.007", "M.REC", "M.IPI", "M.ICM"})
      chart(d, account);
    for (const char *account : kPayables)
      chart(d, account);
    const std::string numbers = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                std::to_string(invoices) +
                                ") SELECT '01', 'MATRIZ  ', 'S', "
                                "SUBSTR(CAST(10000000000 + i AS VARCHAR(20)), 2, 10), ";
    d.exec("INSERT INTO VNDANFCD (ANFCD_EMPRESA, ANFCD_UNIDADE, ANFCD_TIPO_NOTA, ANFCD_NUM_NOTA, ANFCD_TIPO_EMPR, "
           "ANFCD_CLIENTE, ANFCD_DATA_EMISSAO, ANFCD_TIPO_OPER, ANFCD_TIPO_NF, ANFCD_SERIE_NF, ANFCD_TOT_DUPL, "
           "ANFCD_FLAG_NOTA, ANFCD_FLAG_CTB) " +
           numbers + "'C', '00007', '20260110', 'VDA', 'NFE', '001', 169, 'I', ' ' FROM n");
    for (const char *line : {"'01', 10, 0, 100", "'02', 0, 9, 50"})
      d.exec("INSERT INTO VNDANFLN (ANFLN_EMPRESA, ANFLN_UNIDADE, ANFLN_TIPO_NOTA, ANFLN_NUM_NOTA, "
             "ANFLN_PRODUTO, ANFLN_COD_FISCAL, ANFLN_APLICACAO, ANFLN_LINHA_NOTA, ANFLN_VALOR_IPI, "
             "ANFLN_VALOR_ICMS, ANFLN_VALOR_LINHA) " +
             numbers + "'ITEMA           ', '5101', 'REVENDA        ', " + line + " FROM n");
  }

  // The ledger by invoice, each invoice's entries in the order written, with
  // what identifies an entry's content (not its number).
  static std::vector<std::string> ledgerByInvoice(Database &d) {
    std::vector<std::string> out;
    for (auto &row : d.query("SELECT NUM_NOTA, LINHA_NOTA, DEB_CRED, CONTA_CONTABIL, CT_CONTRA_PARTIDA, HISTORICO, "
                             "CAST(ROUND(VALOR * 100) AS INTEGER) FROM CTBALCON ORDER BY NUM_NOTA, LANCAMENTO")) {
      std::string s;
      for (auto &v : row)
        s += (s.empty() ? "" : "|") + v.value_or("NULL");
      out.push_back(s);
    }
    return out;
  }

  // The ledger a clean run writes for the regular period, on a fresh
  // database of the test's engine.
  std::vector<std::string> cleanLedger(int invoices) {
    Database clean(GetParam());
    Session s(clean);
    seedPeriod(clean, invoices);
    writeParameters(parameterRecord());
    runPosting(s);
    EXPECT_EQ(runStatus, std::string_view("00000"));
    EXPECT_EQ(clean.count("CTBALCON"), 8L * invoices);
    return ledgerByInvoice(clean);
  }

  // The ledger invariant: every invoice flagged "S" has exactly the entries
  // the clean run wrote for it, every other invoice has none and a space.
  void expectWholeInvoicesOnly(const std::vector<std::string> &clean) {
    std::set<std::string> flagged;
    for (auto &row : db().query("SELECT ANFCD_NUM_NOTA, ANFCD_FLAG_CTB FROM VNDANFCD")) {
      EXPECT_TRUE(row[1] == " " || row[1] == "S") << *row[0] << " flag '" << row[1].value_or("NULL") << "'";
      if (row[1] == "S")
        flagged.insert(*row[0]);
    }
    std::vector<std::string> expected;
    for (const std::string &entry : clean)
      if (flagged.count(entry.substr(0, entry.find('|'))) != 0)
        expected.push_back(entry);
    EXPECT_EQ(ledgerByInvoice(db()), expected);
  }

  // Another process running the test driver; its output goes to a file.
  // MODULE_JOURNAL is not passed on: the journal is this process's.
  static pid_t spawnDriver(const std::vector<std::string> &arguments, const std::string &outputPath) {
    std::vector<std::string> all = {POSTING_DRIVER};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (auto &a : all)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (char **e = environ; *e != nullptr; ++e)
      if (std::string_view(*e).substr(0, 15) != "MODULE_JOURNAL=")
        envp.push_back(*e);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0) << "cannot start " << argv[0];
    return error == 0 ? pid : -1;
  }
  static int waitFor(pid_t pid) {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid)
      return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The statement that puts another process's connection on this test's tables.
  std::string driverSetup() { return db().schema().empty() ? "" : "SET search_path TO " + db().schema(); }
  static std::string readFile(const std::filesystem::path &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  Text<256> messageArea;
  Digits<5> runStatus;
  std::string path_;
};

// A period with three invoices' worth of cases: accounts from VNDAITCE where a
// row exists for the item and fiscal code, VNDAVITM defaults otherwise, taxes
// against the payable accounts of the record, and an invoice without
// receivables.
TEST_P(PostingTest, SeededPeriodLeavesTheExactEntriesAndCallsEachHostModuleAsExpected) {
  customer("00007", "1.1.2.007");
  item("ITEMA", "A");
  item("ITEMB", "B");
  db().exec("INSERT INTO VNDAITCE VALUES ('01', 'MATRIZ  ', " + lit("ITEMA", 16) +
            ", '5101', '20250101', 'M.CTB      ', 'M.REC      ', 'M.DEV      ', 'M.IPI      ', 'M.ICM      ', "
            "'M.DIF      ', 'M.ISS      ', 'M.PIS      ', 'M.COF      ', 'M.SUB      ')");
  // ITEMB has a row for another fiscal code only: its defaults stay.
  db().exec("INSERT INTO VNDAITCE VALUES ('01', 'MATRIZ  ', " + lit("ITEMB", 16) +
            ", '6101', '20250101', 'X.CTB      ', 'X.REC      ', 'X.DEV      ', 'X.IPI      ', 'X.ICM      ', "
            "'X.DIF      ', 'X.ISS      ', 'X.PIS      ', 'X.COF      ', 'X.SUB      ')");
  chartAccount("1.1.2.007", "CLIENTES NACIONAIS");
  chartAccount("M.REC", "RECEITA DE VENDAS");
  chart(db(), "M.IPI");
  chart(db(), "M.ICM");
  header("101", "20260115", "129.25");
  line("101", "01", "ITEMA", {.ipi = "10.00", .icms = "18.00", .value = "100.00"});
  line("101", "02", "ITEMB", {.value = "1.25"});
  header("102", "20260131", "0", 'K');
  line("102", "01", "ITEMB", {.pis = "1.65", .cofins = "7.60"});

  EXPECT_EQ(runPosting(), 0);
  EXPECT_EQ(runStatus, std::string_view("00000")) << "01027 of an item without VNDAITCE row never reaches the caller";
  EXPECT_EQ(messageArea, std::string_view(pad("message the caller left", 256)));

  EXPECT_THAT(
      ledger(),
      ElementsAre("0000000101|01|D|1.1.2.007  |1.1.2.007  |10000", "0000000101|01|C|M.REC      |M.REC      |10000",
                  "0000000101|01|C|2.1.1.IPI  |2.1.1.IPI  |1000", "0000000101|01|D|M.IPI      |M.IPI      |1000",
                  "0000000101|01|C|2.1.2.ICMS |2.1.2.ICMS |1800", "0000000101|01|D|M.ICM      |M.ICM      |1800",
                  "0000000101|02|D|1.1.2.007  |1.1.2.007  |125", "0000000101|02|C|B.REC      |B.REC      |125",
                  "0000000102|01|C|2.1.4.PIS  |2.1.4.PIS  |165", "0000000102|01|D|B.PIS      |B.PIS      |165",
                  "0000000102|01|C|2.1.6.COF  |2.1.6.COF  |760", "0000000102|01|D|B.COF      |B.COF      |760"));

  const auto entries = journal().linesOf("ENTRYINS");
  ASSERT_EQ(entries.size(), 12u);
  EXPECT_EQ(entries[0], "ENTRYINS|NFE       |0000000101|LT001|1.1.2.007  |1.1.2.007  |D|NF|G|REVENDA        |PC011|"
                        "000000010000|20260201|20260115|                |01|" +
                            pad("CLIENTES NACIONAIS NF 001/101", 55) +
                            "|000|C|00007|S|0000000101|01|01|MATRIZ  |SQLITE         |#h|#h");
  EXPECT_THAT(entries[7], HasSubstr("|000000000125|")) << "1.25 is posted as 000000000125";

  // The history text goes into HISTTEXT as the account's name and 15 spaces.
  const auto histories = journal().linesOf("HISTTEXT");
  ASSERT_EQ(histories.size(), 12u);
  EXPECT_EQ(histories[6], "HISTTEXT|NF|NFE       |VDA       |001|0000000101|" + pad("CLIENTES NACIONAIS", 55) +
                              "|00000|01|MATRIZ  |SQLITE         |#h|#h");
  EXPECT_THAT(histories[7], HasSubstr("|0000000101|" + pad("NAME OF B.REC", 55) + "|"));

  EXPECT_THAT(journal().linesOf("HDRFLAGU"), ElementsAre("HDRFLAGU|S|0000000101|S|01|MATRIZ  |SQLITE         |#h|#h",
                                                         "HDRFLAGU|S|0000000102|S|01|MATRIZ  |SQLITE         |#h|#h"));
  EXPECT_EQ(postedFlag("101"), "S");
  EXPECT_EQ(postedFlag("102"), "S");
  EXPECT_EQ(odbcfault::calls(Call::Transact), 2) << "one commit per invoice";
  EXPECT_EQ(odbcfault::calls(Call::SetConnectOption), 4) << "autocommit off and on around each invoice";
  EXPECT_TRUE(db().autocommit());

  // The run's order of host modules: entries, then the flag, per invoice.
  std::vector<std::string> order;
  for (auto &m : journal().modules())
    if (m != "AMTPARSE" && m != "ACCTLOOK" && m != "HISTTEXT" && (order.empty() || order.back() != m))
      order.push_back(m);
  EXPECT_THAT(order, ElementsAre("CLOCKGET", "PRECHECK", "ENTRYINS", "HDRFLAGU", "ENTRYINS", "HDRFLAGU", "PERIODUP",
                                 "FILEDROP"));
  EXPECT_THAT(journal().linesOf("PERIODUP"), ElementsAre("PERIODUP|NF|20260131|01|MATRIZ  |SQLITE         |#h|#h"));
  EXPECT_THAT(journal().linesOf("FILEDROP"), ElementsAre("FILEDROP|F|" + journalPath() + "|SQLITE         |#h|#h"));
  EXPECT_FALSE(parameterFileExists());
}

// The posting writes each entry with the account its line gives, blank or
// not; the host's entry insert refuses a blank account and one
// outside the company's chart, so the invoice is rolled back whole and the
// next is posted. A blank column of the item-account row wins over the
// item's default; an account the lookup does not find gives the entry a
// history of spaces, nothing of the entry before it.
TEST_P(PostingTest, EntryOnABlankOrUnchartedAccountRollsItsInvoiceBackWhole) {
  struct Case {
    const char *name;
    std::function<void()> arrange;
    const char *refusedAccount; // as ENTRYINS receives it
  };
  const Case cases[] = {
      {"a blank column of the item-account row",
       [this] {
         db().exec("INSERT INTO VNDAITCE VALUES ('01', 'MATRIZ  ', " + lit("ITEMA", 16) +
                   ", '5101', '20250101', 'A.REC      ', 'A.REC      ', 'A.REC      ', '           ', 'A.ICM      ', "
                   "'A.DIF      ', 'A.ISS      ', 'A.PIS      ', 'A.COF      ', 'A.SUB      ')");
       },
       "           "},
      {"a blank default of the item", [this] { db().exec("UPDATE VNDAVITM SET AVITM_CNT_DESP_IPI = '           '"); },
       "           "},
      {"an item account outside the chart",
       [this] { db().exec("DELETE FROM CTBAPLCT WHERE APLCT_CONTA = " + lit("A.IPI", 11)); }, "A.IPI      "},
      {"a payable account outside the chart",
       [this] { db().exec("DELETE FROM CTBAPLCT WHERE APLCT_CONTA = " + lit("2.1.1.IPI", 11)); }, "2.1.1.IPI  "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const char *table : {"CTBALCON", "VNDANFLN", "VNDANFCD", "SUPAEMPR", "VNDAVITM", "VNDAITCE", "CTBAPERI"})
      db().exec(std::string("DELETE FROM ") + table);
    twoInvoices();
    c.arrange();
    writeParameters(parameterRecord());
    journal().clear();
    runPosting();
    EXPECT_EQ(runStatus, std::string_view("00599"));
    EXPECT_EQ(db().count("CTBALCON", "NUM_NOTA = '0000000101'"), 0);
    EXPECT_EQ(postedFlag("101"), " ");
    EXPECT_EQ(postedFlag("102"), "S");
    EXPECT_EQ(db().count("CTBALCON"), 2);
    EXPECT_EQ(db().count("CTBALCON", "CONTA_CONTABIL IS NULL OR TRIM(CONTA_CONTABIL) = ''"), 0);
    EXPECT_TRUE(journal().linesOf("PERIODUP").empty());
    // Invoice 101's IPI pair: the credit, then the refused entry, after
    // which nothing more of the invoice is written.
    const auto entries = journal().linesOf("ENTRYINS");
    ASSERT_GE(entries.size(), 3u);
    EXPECT_THAT(entries.back(), HasSubstr("|0000000102|"));
    const bool payable = std::string_view(c.refusedAccount).starts_with("2.");
    EXPECT_THAT(entries[payable ? 2 : 3], HasSubstr("|0000000101|LT001|" + std::string(c.refusedAccount) + "|"));
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::string &l) { return l.find("|0000000101|") != std::string::npos; }),
              payable ? 3 : 4);
    if (!payable) {
      EXPECT_THAT(journal().linesOf("HISTTEXT")[3], HasSubstr("|0000000101|" + pad("", 55) + "|"))
          << "no name of the entry before";
    }
  }
}

// Portuguese text, one byte per character in Windows-1252, fills its fields
// at their full width on both engines: a 40-character account name with
// accents becomes the history text, an accented application reaches every
// entry, and on PostgreSQL (a UTF-8 database) and MariaDB they are stored as
// those characters, not as their bytes.
TEST_P(PostingTest, AccentedTextIsPostedCharacterForCharacter) {
  const std::string customerAccount = "CLIENTES: CONSTRU\xC7\xC3O E COM\xC9RCIO S\xC3O JO\xC3O";
  const std::string revenueAccount = "RECEITA DE SERVI\xC7OS T\xC9"
                                     "CNICOS";
  const std::string application = "USO PR\xD3PRIO";
  ASSERT_EQ(customerAccount.size(), 40u);
  db().exec("INSERT INTO SUPAEMPR (AEMPR_TIPO, AEMPR_CODIGO, AEMPR_NOME, AEMPR_CONTA) VALUES ('C', '00007', " +
            lit("A\xC7OUGUE S\xC3O JOS\xC9 LTDA", 40) + ", '1.1.2.007  ')");
  item("ITEMA", "A");
  chartAccount("1.1.2.007", customerAccount);
  chartAccount("A.REC", revenueAccount);
  header("101", "20260115", "100.00");
  db().exec("INSERT INTO VNDANFLN (ANFLN_EMPRESA, ANFLN_UNIDADE, ANFLN_TIPO_NOTA, ANFLN_NUM_NOTA, ANFLN_LINHA_NOTA, "
            "ANFLN_PRODUTO, ANFLN_COD_FISCAL, ANFLN_APLICACAO, ANFLN_VALOR_LINHA) VALUES ('01', 'MATRIZ  ', 'S', " +
            number("101") + ", '01', " + lit("ITEMA", 16) + ", '5101', " + lit(application, 15) + ", 100.00)");

  EXPECT_EQ(runPosting(), 0);
  EXPECT_EQ(runStatus, std::string_view("00000"));
  std::vector<std::string> entries;
  for (auto &row : db().query("SELECT HISTORICO, APLICACAO FROM CTBALCON ORDER BY LANCAMENTO"))
    entries.push_back(row[0].value_or("NULL") + "|" + row[1].value_or("NULL"));
  EXPECT_THAT(entries, ElementsAre(pad(customerAccount + " NF 001/101", 55) + "|" + pad(application, 15),
                                   pad(revenueAccount + " NF 001/101", 55) + "|" + pad(application, 15)));
  EXPECT_EQ(postedFlag("101"), "S");
  if (GetParam() == Engine::PostgreSQL) {
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM CTBALCON WHERE RTRIM(APLICACAO) = U&'USO PR\\00D3PRIO' AND "
                          "LENGTH(RTRIM(HISTORICO)) IN (51, 39)"),
              "2");
  }
  // On MariaDB the bytes are those characters of the table's character set.
  if (GetParam() == Engine::MariaDB) {
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM CTBALCON WHERE CONVERT(RTRIM(APLICACAO) USING utf8mb4) = "
                          "_utf8mb4 X'55534F205052C3935052494F' AND CHAR_LENGTH(RTRIM(HISTORICO)) IN (51, 39)"),
              "2");
  }
}

TEST_P(PostingTest, SelectionTakesThePeriodsUnpostedIssuedLinesWithSomethingToPost) {
  // Invoices 207 and 208 would be posted without their lines: the precheck
  // lets them through only when partial posting is allowed.
  setenv("POSTING_ALLOW_PARTIAL", "1", 1);
  customer("00007", "1.1.2.007");
  item("ITEMA", "A");
  header("201", "20251231", "10.00"); // the start boundary itself: excluded
  line("201", "01", "ITEMA", {.value = "10.00"});
  header("202", "20260131", "10.00"); // the end date: included
  line("202", "01", "ITEMA", {.value = "10.00"});
  header("203", "20260201", "10.00"); // after the end date
  line("203", "01", "ITEMA", {.value = "10.00"});
  header("204", "20260110", "10.00", 'X'); // neither issued flag
  line("204", "01", "ITEMA", {.value = "10.00"});
  header("205", "20260110", "10.00", 'I', 'S'); // posted by an earlier run
  line("205", "01", "ITEMA", {.value = "10.00"});
  header("206", "20260110", "0"); // no receivables: only lines with a tax
  line("206", "01", "ITEMA", {.value = "50.00"});
  line("206", "02", "ITEMA", {.dif = "5.00", .value = "50.00"});
  header("207", "20260110", "10.00"); // item without sales parameters
  line("207", "01", "NOITEM", {.value = "10.00"});
  header("208", "20260110", "10.00", 'I', ' ', "00099"); // unknown customer
  line("208", "01", "ITEMA", {.value = "10.00"});
  header("209", "20260110", "10.00", 'I', ' ', "00007", "02"); // another company
  line("209", "01", "ITEMA", {.value = "10.00"}, "02");
  header("210", "20260101", "10.00", 'K');
  line("210", "01", "ITEMA", {.value = "10.00"});

  runPosting();
  EXPECT_EQ(runStatus, std::string_view("00000"));
  EXPECT_EQ(odbcfault::executed().at(0),
            "SELECT 'F',ANFCD_TIPO_NOTA,ANFCD_NUM_NOTA,ANFCD_TIPO_EMPR,ANFCD_CLIENTE,ANFCD_DATA_EMISSAO,"
            "ANFCD_TIPO_OPER,ANFCD_TIPO_NF,ANFCD_SERIE_NF,ANFCD_TOT_DUPL,ANFLN_LINHA_NOTA,ANFLN_PRODUTO,"
            "ANFLN_COD_FISCAL,ANFLN_APLICACAO,ANFLN_VALOR_IPI,ANFLN_VALOR_ICMS,ANFLN_VALOR_DIF,ANFLN_VALOR_ISS,"
            "ANFLN_VALOR_SUBST,ANFLN_VALOR_PIS,ANFLN_VALOR_COFINS,ANFLN_VALOR_LINHA,AEMPR_CONTA,"
            "AVITM_CNT_RECEITA,AVITM_CNT_DESP_IPI,AVITM_CNT_DESP_ICM,AVITM_CNT_DESP_DIF,AVITM_CNT_DESP_ISS,"
            "AVITM_CNT_DESP_PIS,AVITM_CNT_DESP_COF,AVITM_CNT_DESP_SUB FROM VNDANFCD,VNDANFLN,SUPAEMPR,VNDAVITM "
            "WHERE ANFCD_EMPRESA = '01' AND ANFCD_UNIDADE = 'MATRIZ  ' AND ANFCD_TIPO_NOTA = 'S' AND "
            "ANFCD_DATA_EMISSAO <= '20260131' AND ANFCD_DATA_EMISSAO > '20251231' AND (ANFCD_FLAG_NOTA = 'I' OR "
            "ANFCD_FLAG_NOTA = 'K') AND ANFCD_FLAG_CTB = ' ' AND AEMPR_TIPO = ANFCD_TIPO_EMPR AND AEMPR_CODIGO = "
            "ANFCD_CLIENTE AND ANFLN_EMPRESA = ANFCD_EMPRESA AND ANFLN_UNIDADE = ANFCD_UNIDADE AND ANFLN_TIPO_NOTA = "
            "ANFCD_TIPO_NOTA AND ANFLN_NUM_NOTA = ANFCD_NUM_NOTA AND (ANFCD_TOT_DUPL <> 0 OR (ANFLN_VALOR_IPI <> 0 OR "
            "ANFLN_VALOR_ICMS <> 0 OR ANFLN_VALOR_ISS <> 0 OR ANFLN_VALOR_SUBST <> 0 OR ANFLN_VALOR_PIS <> 0 OR "
            "ANFLN_VALOR_COFINS <> 0 OR ANFLN_VALOR_DIF <> 0)) AND AVITM_EMPRESA = ANFLN_EMPRESA AND AVITM_UNIDADE = "
            "ANFLN_UNIDADE AND AVITM_COD_ITEM = ANFLN_PRODUTO ORDER BY 2,3,11,1");

  std::vector<std::string> posted;
  for (auto &row : db().query("SELECT DISTINCT NUM_NOTA, LINHA_NOTA FROM CTBALCON ORDER BY 1, 2"))
    posted.push_back(*row[0] + "/" + *row[1]);
  EXPECT_THAT(posted, ElementsAre("0000000202/01", "0000000206/02", "0000000210/01"));
  EXPECT_EQ(postedFlag("206"), "S") << "an invoice of which some lines were selected is marked as posted";
  EXPECT_EQ(postedFlag("201"), " ");
}

TEST_P(PostingTest, EmptyPeriodRecordsThePeriodWithoutTouchingTheConnection) {
  EXPECT_EQ(runPosting(), 0);
  EXPECT_EQ(runStatus, std::string_view("00000"));
  EXPECT_EQ(odbcfault::calls(Call::SetConnectOption), 0);
  EXPECT_EQ(odbcfault::calls(Call::Transact), 0);
  EXPECT_EQ(db().scalar("SELECT APERI_DATA FROM CTBAPERI WHERE APERI_ORIGEM = 'NF'"), "20260131");
  EXPECT_FALSE(parameterFileExists());
  EXPECT_EQ(messageArea, std::string_view(pad("message the caller left", 256)));
}

// A record whose dates are no period is refused before anything else: the
// run ends with "00595", asks PRECHECK nothing, selects and writes nothing,
// leaves the recorded period as it was and still removes the file.
TEST_P(PostingTest, PeriodThatIsNoPeriodIsRefusedWithoutTouchingTheDatabase) {
  twoInvoices();
  db().exec("INSERT INTO CTBAPERI (APERI_EMPRESA, APERI_UNIDADE, APERI_ORIGEM, APERI_DATA) "
            "VALUES ('01', 'MATRIZ  ', 'NF', '20251231')");
  struct Case {
    const char *what, *end, *start;
  };
  for (const Case &c : {Case{"end written year first", "20260131", "31122025"},
                        Case{"start written year first", "31012026", "20251231"},
                        Case{"31 February", "31022024", "31122023"}, Case{"end of all nines", "99999999", "31122025"},
                        Case{"start after end", "31122025", "31012026"}, Case{"blank end", "        ", "31122025"},
                        Case{"blank start", "31012026", "        "}, Case{"zero dates", "00000000", "00000000"}}) {
    SCOPED_TRACE(c.what);
    writeParameters(parameterRecord(c.end, c.start));
    journal().clear();
    odbcfault::reset();
    runStatus.set("12345");
    EXPECT_EQ(runPosting(), 0);
    EXPECT_EQ(runStatus, std::string_view("00595"));
    EXPECT_THAT(journal().modules(), ElementsAre("CLOCKGET", "FILEDROP"));
    EXPECT_TRUE(odbcfault::executed().empty());
    EXPECT_EQ(odbcfault::calls(Call::SetConnectOption), 0);
    EXPECT_FALSE(parameterFileExists());
    EXPECT_EQ(messageArea, std::string_view(pad("message the caller left", 256)));
  }
  EXPECT_TRUE(ledger().empty());
  EXPECT_EQ(postedFlag("101"), " ");
  EXPECT_EQ(postedFlag("102"), " ");
  EXPECT_EQ(db().query("SELECT APERI_EMPRESA, APERI_UNIDADE, APERI_ORIGEM, APERI_DATA FROM CTBAPERI"),
            (std::vector<Row>{{"01", "MATRIZ  ", "NF", "20251231"}}));

  // A leap day and a start equal to the end are periods.
  writeParameters(parameterRecord("29022024", "29022024"));
  runPosting();
  EXPECT_EQ(runStatus, std::string_view("00000"));
}

// The recorded period never moves backwards: a run of an earlier period after
// a later one posts what it selects and leaves the later date recorded.
TEST_P(PostingTest, EarlierPeriodAfterALaterOneKeepsTheLaterDateRecorded) {
  twoInvoices();
  runPosting();
  ASSERT_EQ(runStatus, std::string_view("00000"));
  header("103", "20260104", "10.00");
  line("103", "01", "ITEMA", {.value = "10.00"});
  writeParameters(parameterRecord("05012026", "31122025"));
  runPosting();
  EXPECT_EQ(runStatus, std::string_view("00000"));
  EXPECT_EQ(postedFlag("103"), "S");
  EXPECT_EQ(db().scalar("SELECT APERI_DATA FROM CTBAPERI WHERE APERI_ORIGEM = 'NF'"), "20260131");
}

TEST_P(PostingTest, PrecheckRefusalSelectsNothingAndStillRemovesTheFile) {
  twoInvoices();
  db().exec("INSERT INTO CTBABLOQ (ABLOQ_EMPRESA, ABLOQ_UNIDADE, ABLOQ_MOTIVO) VALUES ('01', 'MATRIZ  ', 'CLOSING')");
  runPosting();
  EXPECT_EQ(runStatus, std::string_view("00001"));
  EXPECT_TRUE(odbcfault::executed().empty());
  EXPECT_THAT(journal().modules(), ElementsAre("CLOCKGET", "PRECHECK", "FILEDROP"));
  EXPECT_FALSE(parameterFileExists());
  EXPECT_EQ(messageArea, std::string_view(pad("message the caller left", 256)));
  EXPECT_EQ(postedFlag("101"), " ");
}

// A run that PRECHECK never cleared does not go ahead on whatever the caller
// left in RunStatus.
TEST_P(PostingTest, MissingPrecheckModuleLeavesTheRunNotCleared) {
  twoInvoices();
  if (!hideModules({"PRECHECK"}))
    return;
  runStatus.set("00000");
  EXPECT_THAT(runPostingForStderr(), HasSubstr("PGMS\\CRI\\PRECHECK.DLL"));
  EXPECT_EQ(runStatus, std::string_view("00596"));
  EXPECT_TRUE(odbcfault::executed().empty());
  EXPECT_THAT(journal().modules(), ElementsAre("CLOCKGET", "FILEDROP"));
  EXPECT_EQ(db().count("CTBALCON"), 0);
  EXPECT_EQ(postedFlag("101"), " ");
}

// A file that cannot give its record ends the run at once: the report names
// the program and the status, MessageArea becomes spaces, nothing else runs
// and the file stays. A file without a whole record counts as such: a run on
// a blank or stale record would post a wrong period and record it.
TEST_P(PostingTest, ParameterFileWithoutARecordEndsTheRunThroughTheFileReport) {
  twoInvoices();
  struct Case {
    const char *name;
    std::optional<std::string> content; // nullopt: no file at all
    const char *status;
  };
  for (const Case &c : {Case{"missing", std::nullopt, "35"}, Case{"empty", std::string(), "10"},
                        Case{"short", parameterRecord().substr(0, 302), "10"}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    if (c.content)
      writeParameters(*c.content);
    journal().clear();
    messageArea.set("message the caller left");
    runPosting();
    EXPECT_EQ(messageArea, std::string_view(pad("", 256)));
    EXPECT_EQ(runStatus, std::string_view("12345")) << "the precheck never ran";
    EXPECT_THAT(journal().modules(), ElementsAre("CLOCKGET", "FILERRDL"));
    EXPECT_THAT(journal().linesOf("FILERRDL"),
                ElementsAre(StartsWith(std::string("FILERRDL|GLINVPST|") + c.status + "|#h|0")));
    EXPECT_EQ(parameterFileExists(), c.content.has_value());
  }
  EXPECT_TRUE(odbcfault::executed().empty());
  EXPECT_TRUE(ledger().empty());
}

// Seeds `lines` lines set-based: 100 lines per invoice, each with
// receivables, so every line is selected.
void seedVolume(Database &db, long lines) {
  db.exec("INSERT INTO SUPAEMPR (AEMPR_TIPO, AEMPR_CODIGO, AEMPR_CONTA) VALUES ('C', '00007', '1.1.2.007  ')");
  db.exec("INSERT INTO VNDAVITM (AVITM_EMPRESA, AVITM_UNIDADE, AVITM_COD_ITEM, AVITM_CNT_RECEITA) VALUES "
          "('01', 'MATRIZ  ', 'BULK            ', 'B.REC      ')");
  const std::string last = std::to_string(lines - 1);
  db.exec("INSERT INTO VNDANFCD (ANFCD_EMPRESA, ANFCD_UNIDADE, ANFCD_TIPO_NOTA, ANFCD_NUM_NOTA, ANFCD_TIPO_EMPR, "
          "ANFCD_CLIENTE, ANFCD_DATA_EMISSAO, ANFCD_TIPO_OPER, ANFCD_TIPO_NF, ANFCD_SERIE_NF, ANFCD_TOT_DUPL, "
          "ANFCD_FLAG_NOTA, ANFCD_FLAG_CTB) "
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
          std::to_string((lines - 1) / 100) +
          ") SELECT '01', 'MATRIZ  ', 'S', SUBSTR(CAST(10000000000 + i AS VARCHAR(20)), 2, 10), 'C', '00007', "
          "'20260110', 'VDA', 'NFE', '001', 100, 'I', ' ' FROM n");
  db.exec("INSERT INTO VNDANFLN (ANFLN_EMPRESA, ANFLN_UNIDADE, ANFLN_TIPO_NOTA, ANFLN_NUM_NOTA, ANFLN_LINHA_NOTA, "
          "ANFLN_PRODUTO, ANFLN_COD_FISCAL, ANFLN_APLICACAO, ANFLN_VALOR_LINHA) "
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
          last +
          ") SELECT '01', 'MATRIZ  ', 'S', SUBSTR(CAST(10000000000 + i / 100 AS VARCHAR(20)), 2, 10), "
          "SUBSTR(CAST(100 + i % 100 AS VARCHAR(5)), 2, 2), 'BULK            ', '5101', 'REVENDA        ', 1 FROM n");
  ASSERT_EQ(db.count("VNDANFLN"), lines);
  // Fresh statistics, as a period of this size would have.
  db.exec(db.engine() == Engine::MariaDB ? "ANALYZE TABLE VNDANFLN" : "ANALYZE");
}

// The largest period: every one of its 89,999 lines is fetched, converted and
// kept, and the walk reaches the last invoice. The posting of each invoice is
// cut short here by a lookup that fails (without its table every invoice is
// rolled back at its first line), so the test shows the loading without
// writing 180,000 entries;
// the posting itself is shown on the small periods above and measured on full
// volume by the benchmark.
TEST_P(PostingTest, LargestPeriodOf89999LinesIsLoadedWhole) {
  seedVolume(db(), 89999);
  db().exec("DROP TABLE VNDAITCE");
  runPosting();
  EXPECT_EQ(runStatus, std::string_view("00599")) << "neither 00597 (too many) nor 00598 (not read)";
  EXPECT_EQ(odbcfault::calls(Call::Fetch), kFetchesBeforeSelection + 89999 + 1 + 900)
      << "every row, then the end, then the failed lookup of each invoice";
  EXPECT_EQ(journal().linesOf("AMTPARSE").size(), 9u * 89999) << "nine amounts of every row converted";
  EXPECT_EQ(odbcfault::calls(Call::SetConnectOption), 2 * 900) << "every invoice reached, the last one included";
  EXPECT_TRUE(journal().linesOf("ENTRYINS").empty());
  EXPECT_TRUE(journal().linesOf("PERIODUP").empty());
  EXPECT_EQ(db().count("VNDANFCD", "ANFCD_FLAG_CTB = 'S'"), 0);
}

TEST_P(PostingTest, PeriodOf90000LinesIsRefusedWholeButTheFileIsRemoved) {
  seedVolume(db(), 90000);
  runPosting();
  EXPECT_EQ(runStatus, std::string_view("00597"));
  EXPECT_EQ(odbcfault::calls(Call::Fetch), kFetchesBeforeSelection + 90000)
      << "the 90,000th row is fetched, then dropped";
  EXPECT_EQ(odbcfault::calls(Call::SetConnectOption), 0);
  EXPECT_EQ(db().count("CTBALCON"), 0);
  EXPECT_EQ(db().count("VNDANFCD", "ANFCD_FLAG_CTB = 'S'"), 0);
  EXPECT_TRUE(journal().linesOf("PERIODUP").empty());
  EXPECT_EQ(journal().linesOf("FILEDROP").size(), 1u);
  EXPECT_FALSE(parameterFileExists());
  EXPECT_EQ(messageArea, std::string_view(pad("message the caller left", 256)));
}

// A selection that did not finish is not a period: nothing is posted, the
// period is not recorded, the file is removed and the caller reads "00598".
// A failed fetch is never taken for a row, whatever SQLERRDL answers.
TEST_P(PostingTest, SelectionThatDoesNotFinishPostsNothing) {
  twoInvoices();
  struct Case {
    const char *name;
    Call call;
    int nth;
    int diagnostics;
  };
  for (const Case &c :
       {Case{"allocation", Call::AllocStmt, 1, 1}, Case{"execution", Call::ExecDirect, 1, 1},
        Case{"execution, diagnostics answer 0", Call::ExecDirect, 1, 0}, Case{"binding", Call::BindCol, 7, 1},
        Case{"first fetch", Call::Fetch, kFetchesBeforeSelection + 1, 1},
        Case{"second fetch, diagnostics answer 0", Call::Fetch, kFetchesBeforeSelection + 2, 0},
        Case{"second fetch, diagnostics answer 100", Call::Fetch, kFetchesBeforeSelection + 2, 100},
        Case{"third fetch", Call::Fetch, kFetchesBeforeSelection + 3, 1}}) {
    SCOPED_TRACE(c.name);
    writeParameters(parameterRecord());
    journal().clear();
    odbcfault::reset();
    runStatus.set("12345");
    DiagnosticsResult diagnostics(c.diagnostics);
    odbcfault::failNth(c.call, c.nth, SQL_ERROR);
    runPosting();
    EXPECT_EQ(runStatus, std::string_view("00598"));
    EXPECT_FALSE(journal().linesOf("SQLERRDL").empty());
    EXPECT_TRUE(journal().linesOf("ENTRYINS").empty());
    EXPECT_TRUE(journal().linesOf("HDRFLAGU").empty());
    EXPECT_TRUE(journal().linesOf("PERIODUP").empty());
    EXPECT_EQ(journal().linesOf("FILEDROP").size(), 1u);
    EXPECT_EQ(odbcfault::calls(Call::SetConnectOption), 0);
    EXPECT_EQ(messageArea, std::string_view(pad("message the caller left", 256)));
  }
  EXPECT_TRUE(ledger().empty());
  EXPECT_EQ(db().count("CTBAPERI"), 0);
}

// Amounts the ledger cannot take stop the selection the same way: a negative
// amount on both engines; text that is not a number and more than 10 integer
// digits where the engine stores them (SQLite keeps what it is given).
TEST_P(PostingTest, AmountThatCannotBePostedStopsTheSelection) {
  twoInvoices();
  std::vector<std::string> values = {"-5.00"};
  if (GetParam() == Engine::SQLite)
    values.insert(values.end(), {"'12,50'", "12345678901.00"});
  for (const std::string &value : values) {
    SCOPED_TRACE(value);
    writeParameters(parameterRecord());
    db().exec("UPDATE VNDANFLN SET ANFLN_VALOR_ICMS = " + value + " WHERE ANFLN_NUM_NOTA = '0000000102'");
    journal().clear();
    runPosting();
    EXPECT_EQ(runStatus, std::string_view("00598"));
    EXPECT_TRUE(journal().linesOf("ENTRYINS").empty()) << "not even the invoice before the bad amount";
    EXPECT_TRUE(journal().linesOf("PERIODUP").empty());
    EXPECT_EQ(journal().linesOf("FILEDROP").size(), 1u);
  }
  EXPECT_TRUE(ledger().empty());
}

// Digits beyond the second decimal (only SQLite hands them over: PostgreSQL's
// NUMERIC(12,2) column rounds them on the way in) are rounded to the cent,
// halves away from zero.
TEST_P(PostingTest, DigitsBeyondTheCentAreRoundedHalfUp) {
  if (GetParam() != Engine::SQLite)
    GTEST_SKIP() << "the column itself keeps two decimals";
  customer("00007", "1.1.2.007");
  item("ITEMA", "A");
  header("101", "20260110", "1");
  line("101", "01", "ITEMA", {.ipi = "1.005", .icms = "2.344", .pis = "0.125", .value = "3.999"});
  runPosting();
  EXPECT_EQ(runStatus, std::string_view("00000"));
  std::vector<std::string> cents;
  for (auto &row : db().query("SELECT CAST(ROUND(VALOR * 100) AS INTEGER) FROM CTBALCON WHERE DEB_CRED = 'D' "
                              "ORDER BY LANCAMENTO"))
    cents.push_back(*row[0]);
  EXPECT_THAT(cents, ElementsAre("400", "101", "234", "13"));
}

// An invoice is posted whole or not at all: whatever fails inside it, its
// entries are rolled back and its flag stays a space so a later run posts it;
// the next invoice is posted as usual; the caller reads "00599" and the
// period is not recorded.
TEST_P(PostingTest, InvoiceThatCannotBePostedWholeIsRolledBackAndTheNextIsPosted) {
  struct Case {
    const char *name;
    std::function<void()> arrange;
    int diagnostics = 1;
    // Where a module call inside the invoice fails: the entries of invoice
    // 101 that were written before it, after which nothing more is called
    // for the invoice (no further entry, no flag update). -1: not looked at.
    int entriesBeforeFailure = -1;
  };
  const Case cases[] = {
      {"the item-account lookup fails", [] { odbcfault::failExecutionOf("FROM VNDAITCE", 1, SQL_ERROR); }, 1, 0},
      {"the item-account lookup fails, diagnostics answer 0",
       [] { odbcfault::failExecutionOf("FROM VNDAITCE", 1, SQL_ERROR); }, 0, 0},
      // Invoice 101's accounts are looked up in the order of its entries; the
      // third is the IPI payable account.
      {"the account lookup fails after two entries",
       [] { odbcfault::failExecutionOf("SELECT APLCT_NOME, APLCT_NOME_2,", 3, SQL_ERROR); }, 1, 2},
      {"an entry is refused after two were written",
       [this] {
         // The third entry of invoice 101 collides with an entry already in the ledger.
         db().exec("CREATE UNIQUE INDEX CTBALCON_ONCE ON CTBALCON (NUM_NOTA, LINHA_NOTA, DEB_CRED, "
                   "CONTA_CONTABIL)");
         db().exec("INSERT INTO CTBALCON (CODIGOEMP, UNIDADE, NUM_NOTA, LINHA_NOTA, DEB_CRED, CONTA_CONTABIL, "
                   "VALOR) VALUES ('99', 'OTHER   ', '0000000101', '01', 'C', '2.1.1.IPI  ', 1)");
       }},
      {"the invoice's entries cannot be written",
       [] { odbcfault::failExecutionOf("INSERT INTO CTBALCON", 1, SQL_ERROR); }},
      {"the posted flag is refused",
       [this] {
         // The header table as the schema defines it, with a rule that
         // invoice 101 may not be marked.
         for (std::string ddl : schema::statements(testbed::dialectOf(GetParam()))) {
           if (ddl.find("CREATE TABLE VNDANFCD") == std::string::npos)
             continue;
           db().exec("DROP TABLE VNDANFCD");
           ddl.insert(ddl.rfind(')'), ", CHECK (ANFCD_FLAG_CTB = ' ' OR ANFCD_NUM_NOTA <> '0000000101')");
           db().exec(ddl);
         }
       }},
  };
  // On PostgreSQL an invoice's entries travel with its flag update in one
  // statement text; under another DBMS name they go as a parameter array
  // before the update. Both are run there.
  std::vector<std::string> dbmsNames = {"SQLITE"};
  if (GetParam() == Engine::PostgreSQL)
    dbmsNames.push_back("POSTGRESQL");
  for (const std::string &dbmsName : dbmsNames)
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " as " + dbmsName);
      // A fresh database: some cases change the schema.
      session_.reset();
      db_ = std::make_unique<Database>(GetParam());
      session_ = std::make_unique<Session>(*db_);
      session().dbmsName.set(dbmsName);
      db().exec("DELETE FROM CTBALCON");
      db().exec("DELETE FROM VNDANFLN");
      db().exec("DELETE FROM VNDANFCD");
      db().exec("DELETE FROM SUPAEMPR");
      db().exec("DELETE FROM VNDAVITM");
      for (const char *account : kPayables)
        chart(db(), account);
      journal().clear();
      odbcfault::reset();
      c.arrange();
      twoInvoices();
      writeParameters(parameterRecord());
      DiagnosticsResult diagnostics(c.diagnostics);
      runPosting();
      EXPECT_EQ(runStatus, std::string_view("00599"));
      EXPECT_EQ(db().count("CTBALCON", "CODIGOEMP = '01' AND NUM_NOTA = '0000000101'"), 0);
      EXPECT_EQ(postedFlag("101"), " ");
      EXPECT_EQ(postedFlag("102"), "S");
      EXPECT_EQ(db().count("CTBALCON", "CODIGOEMP = '01' AND NUM_NOTA = '0000000102'"), 2);
      if (c.entriesBeforeFailure >= 0) {
        const auto of101 = [](const std::string &l) { return l.find("|0000000101|") != std::string::npos; };
        const auto entries = journal().linesOf("ENTRYINS");
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(), of101), c.entriesBeforeFailure);
        const auto flags = journal().linesOf("HDRFLAGU");
        EXPECT_EQ(std::count_if(flags.begin(), flags.end(), of101), 0);
      }
      EXPECT_TRUE(journal().linesOf("PERIODUP").empty());
      EXPECT_EQ(journal().linesOf("FILEDROP").size(), 1u);
      EXPECT_TRUE(db().autocommit());
      EXPECT_EQ(messageArea, std::string_view(pad("message the caller left", 256)));
    }
}

// A failed switch of autocommit, commit or rollback leaves the connection in
// a state the run cannot know (the driver may believe a transaction is open
// that the database has ended), so the run stops there: the invoice at hand
// is rolled back or untouched, nothing after it is posted, and the caller
// reads "00599". Invoices committed before stay posted.
TEST_P(PostingTest, FailedTransactionCallEndsTheRun) {
  struct Case {
    const char *name;
    std::function<void()> arrange;
    bool firstPosted; // invoice 101 committed before the failure
  };
  const Case cases[] = {
      {"autocommit cannot be switched off", [] { odbcfault::failNth(Call::SetConnectOption, 1, SQL_ERROR); }, false},
      {"the commit fails", [] { odbcfault::failNth(Call::Transact, 1, SQL_ERROR); }, false},
      {"the rollback fails",
       [] {
         odbcfault::failExecutionOf("FROM VNDAITCE", 1, SQL_ERROR);
         odbcfault::failNth(Call::Transact, 1, SQL_ERROR);
       },
       false},
      {"autocommit cannot be switched on again", [] { odbcfault::failNth(Call::SetConnectOption, 2, SQL_ERROR); },
       true},
  };
  twoInvoices();
  for (const int diagnostics : {1, 0})
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", diagnostics answer " + std::to_string(diagnostics));
      db().exec("DELETE FROM CTBALCON");
      db().exec("UPDATE VNDANFCD SET ANFCD_FLAG_CTB = ' '");
      writeParameters(parameterRecord());
      journal().clear();
      odbcfault::reset();
      c.arrange();
      DiagnosticsResult answer(diagnostics);
      runPosting();
      EXPECT_EQ(runStatus, std::string_view("00599"));
      EXPECT_EQ(postedFlag("101"), c.firstPosted ? "S" : " ");
      EXPECT_EQ(db().count("CTBALCON", "NUM_NOTA = '0000000101'"), c.firstPosted ? 4 : 0);
      EXPECT_EQ(postedFlag("102"), " ") << "nothing is posted after the failure";
      EXPECT_EQ(db().count("CTBALCON", "NUM_NOTA = '0000000102'"), 0);
      const auto flags = journal().linesOf("HDRFLAGU");
      EXPECT_FALSE(std::any_of(flags.begin(), flags.end(),
                               [](const std::string &l) { return l.find("|0000000102|") != std::string::npos; }));
      EXPECT_TRUE(journal().linesOf("PERIODUP").empty());
      EXPECT_EQ(journal().linesOf("FILEDROP").size(), 1u);
    }
}

// SQLite ends the transaction by itself on some failures (a full disk; here a
// trigger's RAISE(ROLLBACK) on invoice 101's entries), and its driver's
// rollback then fails: the run stops there, and nothing after it is posted
// on a connection whose statements would each commit on their own. A later
// run on the same connection is guarded by the host's flag update.
TEST_P(PostingTest, TransactionTheDatabaseEndedStopsTheRun) {
  if (GetParam() != Engine::SQLite)
    GTEST_SKIP() << "PostgreSQL never ends a transaction behind its driver";
  db().exec("CREATE TRIGGER disk_full BEFORE INSERT ON CTBALCON WHEN NEW.NUM_NOTA = '0000000101' BEGIN SELECT "
            "RAISE(ROLLBACK, 'database or disk is full'); END");
  twoInvoices();
  runPosting();
  EXPECT_EQ(runStatus, std::string_view("00599"));
  EXPECT_EQ(postedFlag("101"), " ");
  EXPECT_EQ(postedFlag("102"), " ");
  EXPECT_TRUE(ledger().empty());
  EXPECT_TRUE(db().autocommit());

  // The disk is free again, but the driver on this connection still believes
  // in the transaction the database ended: the next run's first invoice is
  // refused by the host's flag update, which finds no transaction open and
  // opens one for the rollback, so nothing of it is written on its own; the
  // connection is sound again for the next invoice.
  db().exec("DROP TRIGGER disk_full");
  writeParameters(parameterRecord());
  runPosting();
  EXPECT_EQ(runStatus, std::string_view("00599"));
  EXPECT_EQ(postedFlag("101"), " ");
  EXPECT_EQ(db().count("CTBALCON", "NUM_NOTA = '0000000101'"), 0);
  EXPECT_EQ(postedFlag("102"), "S");
  EXPECT_EQ(db().count("CTBALCON", "NUM_NOTA = '0000000102'"), 2);

  writeParameters(parameterRecord());
  runPosting();
  EXPECT_EQ(runStatus, std::string_view("00000"));
  EXPECT_EQ(postedFlag("101"), "S");
  EXPECT_EQ(db().count("CTBALCON"), 6);
}

// An invoice that the selection would post without one of its lines is not
// posted as "done": the precheck refuses the period with "00003" and nothing
// is selected or written. Allowed by the host, the run posts what it selects.
TEST_P(PostingTest, PartialInvoiceRefusesThePeriodUnlessTheHostAllowsIt) {
  twoInvoices();
  line("101", "02", "NOITEM", {.value = "5.00"});
  runPosting();
  EXPECT_EQ(runStatus, std::string_view("00003"));
  EXPECT_TRUE(odbcfault::executed().empty()) << "no selection";
  EXPECT_THAT(journal().modules(), ElementsAre("CLOCKGET", "PRECHECK", "FILEDROP"));
  EXPECT_TRUE(ledger().empty());
  EXPECT_EQ(postedFlag("101"), " ");
  EXPECT_EQ(postedFlag("102"), " ");
  EXPECT_EQ(db().count("CTBAPERI"), 0);

  setenv("POSTING_ALLOW_PARTIAL", "1", 1);
  writeParameters(parameterRecord());
  runPosting();
  EXPECT_EQ(runStatus, std::string_view("00000"));
  EXPECT_EQ(db().count("CTBALCON", "NUM_NOTA = '0000000101' AND LINHA_NOTA = '01'"), 4);
  EXPECT_EQ(db().count("CTBALCON", "NUM_NOTA = '0000000101' AND LINHA_NOTA = '02'"), 0);
  EXPECT_EQ(db().count("CTBALCON", "NUM_NOTA = '0000000102'"), 2);
  EXPECT_EQ(postedFlag("101"), "S");
  EXPECT_EQ(postedFlag("102"), "S");
}

// A module the entries need that cannot be called at all fails every
// invoice before its first entry: nothing is posted and nothing flagged.
TEST_P(PostingTest, MissingHistoryTextModuleLeavesEveryInvoiceUnposted) {
  twoInvoices();
  if (!hideModules({"HISTTEXT"}))
    return;
  EXPECT_THAT(runPostingForStderr(), HasSubstr("PGMS\\CRI\\HISTTEXT.DLL"));
  EXPECT_EQ(runStatus, std::string_view("00599"));
  EXPECT_TRUE(journal().linesOf("ENTRYINS").empty());
  EXPECT_TRUE(journal().linesOf("HDRFLAGU").empty());
  EXPECT_TRUE(journal().linesOf("PERIODUP").empty());
  EXPECT_TRUE(ledger().empty());
  EXPECT_EQ(postedFlag("101"), " ");
  EXPECT_EQ(postedFlag("102"), " ");
  EXPECT_TRUE(db().autocommit());
}

// Without the driver's per-statement savepoints, a refused entry aborts the
// whole database transaction: the invoice is still rolled back whole and the
// next one posted.
TEST_P(PostingTest, RefusedEntryWithoutStatementSavepointsStillRollsBackOnlyItsInvoice) {
  if (GetParam() != Engine::PostgreSQL)
    GTEST_SKIP() << "a setting of the PostgreSQL driver";
  // Entries with their flag update in one statement text (as PostgreSQL), or
  // as a parameter array before it.
  for (const char *dbmsName : {"POSTGRESQL", "SQLITE"}) {
    SCOPED_TRACE(dbmsName);
    session_.reset();
    db_ = std::make_unique<Database>(Engine::PostgreSQL, Behaviour::Odbc3, "Protocol=7.4-1;");
    session_ = std::make_unique<Session>(*db_);
    session().dbmsName.set(dbmsName);
    db().exec("CREATE UNIQUE INDEX CTBALCON_ONCE ON CTBALCON (NUM_NOTA, LINHA_NOTA, DEB_CRED, CONTA_CONTABIL)");
    db().exec("INSERT INTO CTBALCON (CODIGOEMP, UNIDADE, NUM_NOTA, LINHA_NOTA, DEB_CRED, CONTA_CONTABIL, VALOR) "
              "VALUES ('99', 'OTHER   ', '0000000101', '01', 'C', '2.1.1.IPI  ', 1)");
    twoInvoices();
    writeParameters(parameterRecord());
    runPostingForStderr(); // its diagnostics kept out of the test's output
    EXPECT_EQ(runStatus, std::string_view("00599"));
    EXPECT_EQ(db().count("CTBALCON", "CODIGOEMP = '01' AND NUM_NOTA = '0000000101'"), 0);
    EXPECT_EQ(postedFlag("101"), " ");
    EXPECT_EQ(postedFlag("102"), "S");
    EXPECT_EQ(db().count("CTBALCON", "CODIGOEMP = '01' AND NUM_NOTA = '0000000102'"), 2);
    EXPECT_TRUE(db().autocommit());
  }
}

// Runs of one company and unit started together in separate processes post
// every invoice once and whole: an invoice another run has flagged meanwhile
// is rolled back, never posted a second time. On the embedded database a run
// may also lose invoices to the other writer (the database is busy); those
// stay unposted, and a later run posts exactly what is left.
TEST_P(PostingTest, ConcurrentRunsPostEveryInvoiceOnceAndWhole) {
  constexpr int kInvoices = 120;
  constexpr int kRuns = 3;
  const auto clean = cleanLedger(kInvoices);
  seedPeriod(db(), kInvoices);
  if (GetParam() == Engine::SQLite)
    db().query("PRAGMA journal_mode=WAL"); // as the ledger program keeps its database

  const std::filesystem::path start = std::filesystem::path(path_ + ".runs");
  std::filesystem::create_directories(start);
  std::vector<pid_t> runs;
  for (int k = 0; k < kRuns; ++k) {
    const std::string parameters = (start / ("run" + std::to_string(k) + ".par")).string();
    std::ofstream(parameters, std::ios::binary) << parameterRecord();
    runs.push_back(spawnDriver({"post", db().connectionString(), driverSetup(), parameters, start.string()},
                               (start / ("run" + std::to_string(k) + ".out")).string()));
  }
  // All connected and waiting: then they start together.
  for (int waited = 0; waited < 60000; waited += 10) {
    long ready = 0;
    for (auto &entry : std::filesystem::directory_iterator(start))
      ready += entry.path().filename().string().starts_with("ready-") ? 1 : 0;
    if (ready == kRuns)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ofstream(start / "go");
  for (int k = 0; k < kRuns; ++k) {
    SCOPED_TRACE("run " + std::to_string(k));
    EXPECT_EQ(waitFor(runs[k]), 0);
    const std::string status = readFile(start / ("run" + std::to_string(k) + ".out"));
    EXPECT_TRUE(status == "00000\n" || status == "00599\n") << status;
  }
  std::filesystem::remove_all(start);

  expectWholeInvoicesOnly(clean);
  if (GetParam() == Engine::PostgreSQL) {
    EXPECT_EQ(db().count("VNDANFCD", "ANFCD_FLAG_CTB = 'S'"), kInvoices) << "a run waits for the other's invoice";
  }

  writeParameters(parameterRecord());
  runPosting();
  EXPECT_EQ(runStatus, std::string_view("00000"));
  EXPECT_EQ(ledgerByInvoice(db()), clean);
}

// A real failure in the middle of a run: another session holds the
// item-account table locked for three seconds, and every item-account lookup
// made meanwhile ends on the lock timeout. Each invoice that met it is rolled
// back whole, also where the driver itself ends the transaction on a failed
// statement (Protocol=7.4-1, no statement savepoints); the invoices posted
// before and after hold exactly the entries of a clean run, and a second run
// completes the clean ledger.
TEST_P(PostingTest, LockTimeoutInTheMiddleOfARunLeavesOnlyWholeInvoices) {
  if (GetParam() != Engine::PostgreSQL)
    GTEST_SKIP() << "a lock timeout of the PostgreSQL server";
  constexpr int kInvoices = 40;
  const auto clean = cleanLedger(kInvoices);
  for (const char *attributes : {"", "Protocol=7.4-1;"}) {
    SCOPED_TRACE(*attributes != '\0' ? attributes : "driver defaults");
    session_.reset();
    db_ = std::make_unique<Database>(Engine::PostgreSQL, Behaviour::Odbc3, attributes);
    session_ = std::make_unique<Session>(*db_);
    seedPeriod(db(), kInvoices);
    db().exec("SET lock_timeout = '150ms'");

    const std::string holderOutput = path_ + ".lock";
    const pid_t holder =
        spawnDriver({"lock", db().connectionString(), driverSetup(), "VNDAITCE", "3000"}, holderOutput);
    bool locked = false;
    for (int waited = 0; waited < 30000 && !locked; waited += 10) {
      locked = db().scalar("SELECT COUNT(*) FROM pg_locks WHERE relation = 'vndaitce'::regclass AND "
                           "mode = 'AccessExclusiveLock' AND granted") == "1";
      if (!locked)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(locked);

    writeParameters(parameterRecord());
    EXPECT_THAT(runPostingForStderr(), HasSubstr("lock timeout"));
    EXPECT_EQ(runStatus, std::string_view("00599"));
    EXPECT_EQ(waitFor(holder), 0);
    std::filesystem::remove(holderOutput);
    EXPECT_LT(db().count("VNDANFCD", "ANFCD_FLAG_CTB = 'S'"), kInvoices);
    expectWholeInvoicesOnly(clean);
    EXPECT_TRUE(db().autocommit());

    writeParameters(parameterRecord());
    runPosting();
    EXPECT_EQ(runStatus, std::string_view("00000"));
    EXPECT_EQ(ledgerByInvoice(db()), clean);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, PostingTest, kEngines, engineParamName);

} // namespace
