// The host modules that the posting run calls, through the real loader on
// real drivers: amount conversion, history text, clock, file removal and file
// error report, and the statements of the entry insert, posted flag, account
// lookup, precheck and period record on the caller's connection, including
// statements kept across calls and connections.
#include "testbed/testbed.hpp"

#include <gmock/gmock.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include <unistd.h>

using namespace testbed;
using frame::Digits;
using frame::Handle;
using frame::Text;
using odbcfault::Call;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

constexpr const char *kAmtParse = "PGMS\\AMTPARSE.DLL";
constexpr const char *kHistText = "PGMS\\CRI\\HISTTEXT.DLL";
constexpr const char *kClockGet = "PGMS\\CLOCKGET.DLL";
constexpr const char *kFileDrop = "PGMS\\FILEDROP.DLL";
constexpr const char *kFileErr = "PGMS\\FILERRDL.DLL";
constexpr const char *kEntryIns = "PGMS\\INS\\ENTRYINS.DLL";
constexpr const char *kHdrFlag = "PGMS\\UPD\\HDRFLAGU.DLL";
constexpr const char *kAcctLook = "PGMS\\CRI\\ACCTLOOK.DLL";
constexpr const char *kPrecheck = "PGMS\\CRI\\PRECHECK.DLL";
constexpr const char *kPeriodUp = "PGMS\\UPD\\PERIODUP.DLL";

template <std::size_t N> Text<N> raw(std::string_view bytes) {
  Text<N> t;
  t.fill(' ');
  std::memcpy(t.bytes, bytes.data(), std::min(bytes.size(), N));
  return t;
}

// A decimal as the drivers render it ("100", "1.25", "100.00") in cents.
long long cents(const std::string &text) {
  const auto point = text.find('.');
  std::string decimals = point == std::string::npos ? "" : text.substr(point + 1);
  decimals = (decimals + "00").substr(0, 2);
  return std::stoll(text.substr(0, point)) * 100 + std::stoll(decimals);
}

// The session of a caller without a connection, for the modules that never
// use one: company 01, unit MATRIZ, on SQLite, both handles zero.
frame::HostSession unconnected() {
  frame::HostSession s;
  s.company.set("01");
  s.unit.set("MATRIZ");
  s.dbmsName.set("SQLITE");
  s.environment.setZero();
  s.connection.setZero();
  return s;
}

// ---------------------------------------------------------------- AMTPARSE

struct AmountCase {
  std::string input; // the bytes before the padding spaces
  const char *output;
  int result;
};

TEST(AmountParseTest, DriverDecimalTextBecomesEighteenDigitsWithOverpunchedSign) {
  Journal journal;
  const AmountCase cases[] = {
      {std::string("1.25\0", 5), "000000000125000000", 0},
      {"1.25", "000000000125000000", 0},
      {"0", "000000000000000000", 0},
      {"0.00", "000000000000000000", 0},
      {"", "000000000000000000", 0},
      {std::string("\0", 1), "000000000000000000", 0},
      {"  100", "000000010000000000", 0},
      {"+12.5", "000000001250000000", 0},
      {".5", "000000000050000000", 0},
      {"7.", "000000000700000000", 0},
      {"9999999999.99", "999999999999000000", 0},
      {"-1.25", "00000000012500000p", 0},
      {"-0.07", "00000000000700000p", 0},
      {"-1.23456789", "00000000012345678y", 0},
      {"-0.00", "000000000000000000", 0},
      {"0.123456785", "000000000012345679", 0},
      {"0.123456784", "000000000012345678", 0},
      {"0.999999999", "000000000100000000", 0},
      {"00000000012", "000000001200000000", 0},
      {"12345678901", "000000000000000000", 2},
      {"abc", "000000000000000000", 1},
      {"1,25", "000000000000000000", 1},
      {"1.2.3", "000000000000000000", 1},
      {"1e5", "000000000000000000", 1},
      {".", "000000000000000000", 1},
      {"-", "000000000000000000", 1},
      {"1 2", "000000000000000000", 1},
      {"--1", "000000000000000000", 1},
      {std::string("1.25\0x", 6), "000000000000000000", 1},
  };
  for (const AmountCase &c : cases) {
    SCOPED_TRACE("input \"" + c.input + "\"");
    Text<18> input = raw<18>(c.input);
    Digits<18> output;
    output.fill('7');
    EXPECT_EQ(callModule(kAmtParse, &input, &output), c.result);
    EXPECT_EQ(output.str(), c.output);
  }
  EXPECT_EQ(journal.linesOf("AMTPARSE").size(), std::size(cases));
  EXPECT_EQ(journal.lines().front(), "AMTPARSE|1.25\\x00             |000000000125000000");
}

// ---------------------------------------------------------------- HISTTEXT

struct HistoryCase {
  const char *start;
  const char *series;
  const char *number;
  const char *text;
};

TEST(HistoryTextTest, StartIsCompletedWithOriginSeriesAndNumberWithin55Characters) {
  Journal journal;
  const std::string longName(40, 'N');
  const std::string cutName = std::string(37, 'N') + " NF 001/1234567890";
  const HistoryCase cases[] = {
      {"CLIENTES NACIONAIS", "001", "0000012345", "CLIENTES NACIONAIS NF 001/12345"},
      {"", "1", "0000000007", "NF 1/7"},
      {"RECEITA", "", "0000000000", "RECEITA NF 0"},
      {"RECEITA", "A B", "1234567890", "RECEITA NF A B/1234567890"},
      // 40 characters of name and an 18-character document part: the name is
      // cut so the whole document part stays.
      {longName.c_str(), "001", "1234567890", cutName.c_str()},
  };
  for (const HistoryCase &c : cases) {
    SCOPED_TRACE(c.text);
    auto origin = text<2>("NF");
    auto documentType = text<10>("NFS");
    auto operationType = text<10>("VEN");
    auto series = text<3>(c.series);
    auto number = text<10>(c.number);
    auto history = text<55>(c.start); // the name and 15 spaces, or less
    auto status = digits<5>("99999");
    auto s = unconnected();
    EXPECT_EQ(callModule(kHistText, &origin, &documentType, &operationType, &series, &number, &history, &status,
                         &s.company, &s.unit, &s.dbmsName, &s.environment, &s.connection),
              0);
    EXPECT_EQ(history.str(), text<55>(c.text).str());
    EXPECT_EQ(status.str(), "00000");
  }
  EXPECT_THAT(journal.lines().front(),
              StartsWith("HISTTEXT|NF|NFS       |VEN       |001|0000012345|CLIENTES NACIONAIS          "));
}

// ---------------------------------------------------------------- CLOCKGET

TEST(ClockTest, LocalDateAndTimeToHundredthsWithUtcOffsetOrTheConfiguredClock) {
  Journal journal;
  auto clock = text<21>("");
  auto s = unconnected();
  const auto readClock = [&] {
    return callModule(kClockGet, &clock, &s.company, &s.unit, &s.dbmsName, &s.environment, &s.connection);
  };

  unsetenv("LEDGER_CLOCK");
  const std::time_t before = std::time(nullptr);
  EXPECT_EQ(readClock(), 0);
  const std::time_t after = std::time(nullptr);
  EXPECT_TRUE(std::regex_match(clock.str(), std::regex(R"(\d{16}[+-]\d{4})"))) << clock.str();
  std::tm local{};
  char today[2][9];
  for (int i = 0; i < 2; ++i) {
    const std::time_t t = i == 0 ? before : after;
    localtime_r(&t, &local);
    std::strftime(today[i], sizeof today[i], "%Y%m%d", &local);
  }
  EXPECT_TRUE(clock.str().substr(0, 8) == today[0] || clock.str().substr(0, 8) == today[1]) << clock.str();

  for (const char *configured : {"202601311230000-0300", "2026013112300000-0300x"}) {
    setenv("LEDGER_CLOCK", configured, 1);
    EXPECT_EQ(readClock(), 0);
    EXPECT_NE(clock.str(), configured) << "only a value of exactly 21 characters replaces the clock";
  }
  setenv("LEDGER_CLOCK", "2026013112300000-0300", 1);
  EXPECT_EQ(readClock(), 0);
  EXPECT_EQ(clock.str(), "2026013112300000-0300");
  unsetenv("LEDGER_CLOCK");
  EXPECT_EQ(journal.lines().back(), "CLOCKGET|2026013112300000-0300|01|MATRIZ  |SQLITE         |#0|#0");
}

// ---------------------------------------------------------- FILEDROP, FILERRDL

class FileTest : public ::testing::Test {
protected:
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("posting_host_" + std::to_string(getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path touch(const std::string &name) {
    std::ofstream(dir / name) << "record";
    return dir / name;
  }
  int drop(std::string_view kindCode, std::string_view path) {
    auto kind = text<1>(kindCode);
    auto file = raw<256>(path);
    auto s = unconnected();
    return callModule(kFileDrop, &kind, &file, &s.dbmsName, &s.environment, &s.connection);
  }
};

TEST_F(FileTest, FileDropRemovesTheNamedFileOnlyForKindF) {
  Journal journal;
  const auto file = touch("params.dat");
  EXPECT_EQ(drop("X", file.string()), 2);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(drop("F", file.string()), 0) << "trailing spaces are not part of the name";
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(drop("F", file.string()), 1) << "already gone";
  EXPECT_EQ(drop("F", ""), 2);

  // A NUL inside the path would make the system see a shorter name: the
  // named file is "keep\0.dat", never "keep".
  const auto keep = touch("keep");
  EXPECT_EQ(drop("F", keep.string() + std::string("\0.dat", 5)), 2);
  EXPECT_TRUE(std::filesystem::exists(keep));

  // A directory is not a file to drop.
  std::filesystem::create_directory(dir / "sub");
  EXPECT_EQ(drop("F", (dir / "sub").string()), 1);
  EXPECT_TRUE(std::filesystem::exists(dir / "sub"));

  const auto lines = journal.linesOf("FILEDROP");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1],
            "FILEDROP|F|" + file.string() + std::string(256 - file.string().size(), ' ') + "|SQLITE         |#0|#0");
}

TEST(FileErrorTest, ReportNamesProgramStatusAndMeaning) {
  Journal journal;
  struct Case {
    const char *status, *meaning;
  } cases[] = {
      {"35", "35 file not found"}, {"30", "30 permanent input-output error"}, {"9A", "9A file system failure"}};
  for (const Case &c : cases) {
    auto program = text<8>("GLINVPST");
    auto status = text<2>(c.status);
    Handle env;
    env.setZero();
    unsigned char code[5] = {'x', 0, 0, 0, 0}; // a 4-byte integer at an odd address
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(callModule(kFileErr, &program, &status, &env, code + 1), 0);
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(out, HasSubstr("GLINVPST"));
    EXPECT_THAT(out, HasSubstr(c.meaning));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
  EXPECT_EQ(journal.lines().front(), "FILERRDL|GLINVPST|35|#0|0          ");
}

// ------------------------------------------------------- statement modules

// The 27 values of one ledger entry, laid out as the posting holds them.
struct Entry {
  Text<10> documentType = text<10>("NFS");
  Digits<10> documentNumber = digits<10>("12345");
  Text<5> batchCode = text<5>("L0001");
  Text<11> account = text<11>("11201001");
  Text<11> linkedCode = text<11>("11201001");
  Text<1> debitCredit = text<1>("D");
  Text<2> origin = text<2>("NF");
  Text<1> constantCode = text<1>("G");
  Text<15> application = text<15>("REVENDA");
  Text<5> controlCode = text<5>("PC011");
  Digits<12> amount = digits<12>("125");
  Digits<8> postingDate = digits<8>("20260131");
  Digits<8> emissionDate = digits<8>("20260115");
  Text<16> complement = text<16>("");
  Digits<2> constantNumber = digits<2>("01");
  Text<55> history = text<55>("CLIENTES NF 001/12345");
  Digits<3> sequence = digits<3>("000");
  Text<1> partnerType = text<1>("C");
  Digits<5> customer = digits<5>("42");
  Text<1> invoiceType = text<1>("S");
  Digits<10> invoiceNumber = digits<10>("12345");
  Digits<2> lineNumber = digits<2>("03");
};

class PostingHostTest : public EngineTest {
protected:
  int insertEntry(Entry &e, Session &s) {
    return callModule(kEntryIns, &e.documentType, &e.documentNumber, &e.batchCode, &e.account, &e.linkedCode,
                      &e.debitCredit, &e.origin, &e.constantCode, &e.application, &e.controlCode, &e.amount,
                      &e.postingDate, &e.emissionDate, &e.complement, &e.constantNumber, &e.history, &e.sequence,
                      &e.partnerType, &e.customer, &e.invoiceType, &e.invoiceNumber, &e.lineNumber, &s.company, &s.unit,
                      &s.dbmsName, &s.environment, &s.connection);
  }
  int insertEntry(Entry &e) { return insertEntry(e, session()); }

  int flagInvoice(std::string_view type, std::string_view number, Session &s) {
    auto t = text<1>(type);
    auto n = digits<10>(number);
    auto flag = text<1>("S");
    return callModule(kHdrFlag, &t, &n, &flag, &s.company, &s.unit, &s.dbmsName, &s.environment, &s.connection);
  }

  struct Lookup {
    Text<1> mode = text<1>("1");
    Text<11> account = text<11>("");
    Text<40> name = text<40>("previous name");
    Text<40> text2 = text<40>("previous text");
    Text<11> code = text<11>("prev code");
    Text<1> flag = text<1>("p");
    Text<8> date = text<8>("prevdate");
    Digits<5> status = digits<5>("99999");
  };
  int lookUp(Lookup &l, Session &s) {
    return callModule(kAcctLook, &l.mode, &l.account, &l.name, &l.text2, &l.code, &l.flag, &l.date, &l.status,
                      &s.company, &s.unit, &s.dbmsName, &s.environment, &s.connection);
  }

  // The account's name (trailing spaces removed), or "" when not found.
  std::string lookUp(std::string_view account, Session &s) {
    Lookup l;
    l.account.set(account);
    EXPECT_EQ(lookUp(l, s), 0);
    if (l.status.str() != "00000")
      return "";
    std::string name = l.name.str();
    return name.substr(0, name.find_last_not_of(' ') + 1);
  }

  // A posting run on the session's connection: a precheck that lets posting
  // go ahead, and the removal of the parameter file.
  void startRun(Session &s) {
    Text<151> record;
    record.fill(' ');
    auto status = digits<5>("99999");
    ASSERT_EQ(precheck(record, status, s), 0);
    ASSERT_EQ(status.str(), "00000");
  }
  void endRun(Session &s) {
    auto kind = text<1>("F");
    auto path = text<256>("");
    callModule(kFileDrop, &kind, &path, &s.dbmsName, &s.environment, &s.connection);
  }

  int precheck(Text<151> &record, Digits<5> &status, Session &s) {
    auto mode = text<1>("1");
    return callModule(kPrecheck, &mode, &record, &status, &s.company, &s.unit, &s.dbmsName, &s.environment,
                      &s.connection);
  }

  // The precheck of company 01, unit MATRIZ on the period the host's
  // environment gives (POSTING_PERIOD; nullptr: none), expected to answer
  // `expected`: a run it clears is ended at once, and one it refuses leaves
  // the record as it was.
  void expectPrecheck(const char *period, std::string_view expected) {
    if (period != nullptr)
      setenv("POSTING_PERIOD", period, 1);
    else
      unsetenv("POSTING_PERIOD");
    Text<151> start;
    start.fill(' ');
    auto record = start;
    auto status = digits<5>("77777");
    EXPECT_EQ(precheck(record, status, session()), 0);
    EXPECT_EQ(status.str(), expected);
    if (status.str() == "00000")
      endRun(session());
    else
      EXPECT_EQ(record.str(), start.str());
  }

  int recordPeriod(std::string_view originCode, std::string_view date, Session &s) {
    auto origin = text<2>(originCode);
    auto upTo = digits<8>(date);
    return callModule(kPeriodUp, &origin, &upTo, &s.company, &s.unit, &s.dbmsName, &s.environment, &s.connection);
  }

  // An invoice header of company 01, type S, customer C: issued and not yet
  // posted unless told otherwise.
  struct Header {
    std::string_view number = "0000000001";
    std::string_view unit = "MATRIZ";
    std::string_view customer = "00042";
    std::string_view emitted = "20260115";
    std::string_view receivables = "10"; // a number as SQL writes it
    std::string_view flagNota = "I";
    std::string_view flagCtb = " ";
  };
  void addHeader(Database &d, const Header &h) {
    d.exec("INSERT INTO VNDANFCD (ANFCD_EMPRESA, ANFCD_UNIDADE, ANFCD_TIPO_NOTA, ANFCD_NUM_NOTA, ANFCD_TIPO_EMPR, "
           "ANFCD_CLIENTE, ANFCD_DATA_EMISSAO, ANFCD_TOT_DUPL, ANFCD_FLAG_NOTA, ANFCD_FLAG_CTB) VALUES ('01', " +
           sqlLiteral(text<8>(h.unit).str()) + ", 'S', " + sqlLiteral(h.number) + ", 'C', " + sqlLiteral(h.customer) +
           ", " + sqlLiteral(h.emitted) + ", " + std::string(h.receivables) + ", " + sqlLiteral(h.flagNota) + ", " +
           sqlLiteral(h.flagCtb) + ")");
  }

  void seedInvoice(Database &d, std::string_view number, std::string_view unit = "MATRIZ") {
    addHeader(d, {.number = number, .unit = unit});
    // Its one line, the line the entries below carry.
    d.exec("INSERT INTO VNDANFLN (ANFLN_EMPRESA, ANFLN_UNIDADE, ANFLN_TIPO_NOTA, ANFLN_NUM_NOTA, ANFLN_LINHA_NOTA, "
           "ANFLN_PRODUTO, ANFLN_COD_FISCAL, ANFLN_VALOR_LINHA) VALUES ('01', " +
           sqlLiteral(text<8>(unit).str()) + ", 'S', " + sqlLiteral(number) +
           ", '03', 'ITEM            ', '5101', 10)");
    // Its item and customer, so that a run's precheck lets it through.
    d.exec("INSERT INTO VNDAVITM (AVITM_EMPRESA, AVITM_UNIDADE, AVITM_COD_ITEM) SELECT '01', " +
           sqlLiteral(text<8>(unit).str()) +
           ", 'ITEM            ' WHERE NOT EXISTS (SELECT 1 FROM VNDAVITM WHERE AVITM_EMPRESA = '01' AND "
           "AVITM_UNIDADE = " +
           sqlLiteral(text<8>(unit).str()) + " AND AVITM_COD_ITEM = 'ITEM            ')");
    d.exec("INSERT INTO SUPAEMPR (AEMPR_TIPO, AEMPR_CODIGO, AEMPR_CONTA) SELECT 'C', '00042', '1.1.2      ' WHERE "
           "NOT EXISTS (SELECT 1 FROM SUPAEMPR WHERE AEMPR_TIPO = 'C' AND AEMPR_CODIGO = '00042')");
  }

  void setAutocommit(SQLHDBC conn, bool on) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(
        conn, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0)));
  }

  std::size_t diagnostics() { return journal().linesOf("SQLERRDL").size(); }

  // The account of the entries of these tests, in company 01's chart.
  void chartEntryAccount() {
    db().exec("INSERT INTO CTBAPLCT (APLCT_EMPRESA, APLCT_CONTA, APLCT_NOME) VALUES ('01', '11201001   ', 'CAIXA')");
  }
};

TEST_P(PostingHostTest, EntryInsertStoresTheValuesInTheirColumnsAndTheAmountExactly) {
  Entry e;
  chartEntryAccount();
  const char *amounts[] = {"000000000125", "999999999999", "000000000000", "000000010000", "000000000001"};
  for (const char *amount : amounts) {
    e.amount.set(amount);
    EXPECT_EQ(insertEntry(e), 0);
  }
  e.debitCredit.set("C");
  e.history.set("QUOTE ' AND ; DROP TABLE CTBALCON --");
  EXPECT_EQ(insertEntry(e), 0);

  const auto rows = db().query("SELECT VALOR, DEB_CRED, HISTORICO FROM CTBALCON ORDER BY LANCAMENTO");
  ASSERT_EQ(rows.size(), 6u);
  const long long expected[] = {125, 999999999999LL, 0, 10000, 1, 1};
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(cents(*rows[i][0]), expected[i]) << *rows[i][0];
  EXPECT_EQ(*rows[5][1], "C") << "entries keep their insertion order";
  EXPECT_EQ(*rows[5][2], text<55>("QUOTE ' AND ; DROP TABLE CTBALCON --").str());

  const auto all = db().query("SELECT TIPO_DOCTO, NUM_DOCTO, COD_LOTE, CONTA_CONTABIL, CT_CONTRA_PARTIDA, DEB_CRED, "
                              "ORIGEM, COD_CONSTANTE, APLICACAO, COD_CONTROLE, DATA_LANCTO, DATA_EMISSAO, "
                              "COMPLEMENTO, NUM_CONSTANTE, HISTORICO, SEQUENCIA, TIPO_EMPR, CLIENTE, TIPO_NOTA, "
                              "NUM_NOTA, LINHA_NOTA, CODIGOEMP, UNIDADE FROM CTBALCON ORDER BY LANCAMENTO");
  std::vector<std::string> first;
  for (const auto &v : all[0])
    first.push_back(v.value_or("NULL"));
  EXPECT_THAT(first, ElementsAre("NFS       ", "0000012345", "L0001", "11201001   ", "11201001   ", "D", "NF", "G",
                                 "REVENDA        ", "PC011", "20260131", "20260115", std::string(16, ' '), "01",
                                 text<55>("CLIENTES NF 001/12345").str(), "000", "C", "00042", "S", "0000012345", "03",
                                 "01", "MATRIZ  "));

  EXPECT_EQ(journal().linesOf("ENTRYINS").front(),
            "ENTRYINS|NFS       |0000012345|L0001|11201001   |11201001   |D|NF|G|REVENDA        |PC011|000000000125|"
            "20260131|20260115|                |01|" +
                text<55>("CLIENTES NF 001/12345").str() +
                "|000|C|00042|S|0000012345|03|01|MATRIZ  |SQLITE         |#h|#h");
  EXPECT_EQ(diagnostics(), 0u);
}

TEST_P(PostingHostTest, EntryInsertRefusesAnAmountThatIsNotDigits) {
  Entry e;
  std::memcpy(e.amount.bytes, "00000000012,", 12);
  EXPECT_EQ(insertEntry(e), 2);
  std::memcpy(e.amount.bytes, "           5", 12);
  EXPECT_EQ(insertEntry(e), 2);
  EXPECT_EQ(db().count("CTBALCON"), 0);
  EXPECT_EQ(journal().linesOf("ENTRYINS").size(), 2u);
}

// The ledger takes no entry that it cannot attribute: a blank account, or
// one the company's chart does not hold (another company's account of the
// same code included), is refused with nothing written or held, in a run
// and outside one.
TEST_P(PostingHostTest, EntryInsertRefusesABlankAccountAndOneOutsideTheChart) {
  db().exec("INSERT INTO CTBAPLCT (APLCT_EMPRESA, APLCT_CONTA, APLCT_NOME) VALUES ('02', '11201001   ', 'OUTRA')");
  seedInvoice(db(), "0000012345");
  struct Case {
    const char *account, *message;
  } cases[] = {{"", "its account is blank"},
               {"11201001", "account '11201001' is not in the chart of accounts of company 01"},
               {"99999", "account '99999' is not in the chart of accounts of company 01"}};
  for (bool inRun : {false, true}) {
    if (inRun)
      startRun(session());
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.account) + (inRun ? " in a run" : ""));
      Entry e;
      e.account.set(c.account);
      ::testing::internal::CaptureStderr();
      EXPECT_EQ(insertEntry(e), 3);
      EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                  HasSubstr("entry of invoice 0000012345 line 03 refused: " + std::string(c.message)));
    }
    if (inRun)
      endRun(session());
  }
  EXPECT_EQ(db().count("CTBALCON"), 0);
  EXPECT_EQ(diagnostics(), 0u);

  // Once in the chart, the account is taken.
  chartEntryAccount();
  Entry e;
  EXPECT_EQ(insertEntry(e), 0);
  EXPECT_EQ(db().count("CTBALCON"), 1);
}

TEST_P(PostingHostTest, EntryInsertReportsARefusalAndPreparesAnewAfterIt) {
  Entry e;
  chartEntryAccount();
  db().exec("ALTER TABLE CTBALCON RENAME TO CTBALCON_AWAY");
  EXPECT_EQ(insertEntry(e), 1);
  EXPECT_EQ(diagnostics(), 1u);
  db().exec("ALTER TABLE CTBALCON_AWAY RENAME TO CTBALCON");
  EXPECT_EQ(insertEntry(e), 0);
  EXPECT_EQ(insertEntry(e), 0);
  EXPECT_EQ(db().count("CTBALCON"), 2);
}

TEST_P(PostingHostTest, EntriesBelongToTheCallersTransaction) {
  Entry e;
  chartEntryAccount();
  setAutocommit(db().conn(), false);
  EXPECT_EQ(insertEntry(e), 0);
  EXPECT_EQ(flagInvoice("S", "12345", session()), 2);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, db().conn(), SQL_ROLLBACK)));
  EXPECT_FALSE(db().autocommit()) << "the modules leave the connection's mode alone";
  setAutocommit(db().conn(), true);
  EXPECT_EQ(db().count("CTBALCON"), 0);
  EXPECT_EQ(odbcfault::calls(Call::Transact), 0);
  EXPECT_EQ(odbcfault::calls(Call::SetConnectOption), 0);
}

// Inside a posting run (from a precheck that lets it go ahead to the removal
// of the parameter file) statements and account answers are kept on the
// run's connection; any other connection, and any call outside a run, gets
// statements of its own, so rows always go to the database in hand.
TEST_P(PostingHostTest, KeptStatementsServeOnlyTheRunsConnection) {
  Entry e;
  db().exec("INSERT INTO CTBAPLCT (APLCT_EMPRESA, APLCT_CONTA, APLCT_NOME) VALUES ('01', '11201001   ', 'CAIXA')");
  seedInvoice(db(), "0000012345");
  startRun(session());
  EXPECT_EQ(insertEntry(e), 0);
  EXPECT_EQ(lookUp("11201001", session()), "CAIXA");

  // A second connection while the run is open: its own statements, and its
  // entries written at once.
  auto other = std::make_unique<Database>(GetParam());
  Session s(*other);
  other->exec("INSERT INTO CTBAPLCT (APLCT_EMPRESA, APLCT_CONTA, APLCT_NOME) VALUES ('01', '11201001   ', 'BANCO')");
  seedInvoice(*other, "0000012345");
  EXPECT_EQ(insertEntry(e, s), 0);
  EXPECT_EQ(other->count("CTBALCON"), 1);
  EXPECT_EQ(flagInvoice("S", "0000012345", s), 0);
  EXPECT_EQ(lookUp("11201001", s), "BANCO");
  EXPECT_EQ(insertEntry(e), 0) << "back on the run's connection";
  EXPECT_EQ(lookUp("11201001", session()), "CAIXA");
  EXPECT_EQ(flagInvoice("S", "0000012345", session()), 0);
  endRun(session());
  EXPECT_EQ(db().count("CTBALCON"), 2);
  EXPECT_EQ(other->count("CTBALCON"), 1);
  EXPECT_EQ(other->count("VNDANFCD", "ANFCD_FLAG_CTB = 'S'"), 1);

  // The run's connection closes and a new one (which may get its address)
  // is used, after a run that ended and after one that never did.
  std::string name = "CAIXA";
  for (bool runEnded : {true, false}) {
    SCOPED_TRACE(runEnded ? "after an ended run" : "after a run that never ended");
    startRun(session());
    EXPECT_EQ(insertEntry(e), 0);
    EXPECT_EQ(lookUp("11201001", session()), name);
    if (runEnded)
      endRun(session());
    session_.reset();
    db_.reset();
    db_ = std::make_unique<Database>(GetParam());
    session_ = std::make_unique<Session>(*db_);
    name = runEnded ? "NOVA" : "OUTRA NOVA";
    db().exec("INSERT INTO CTBAPLCT (APLCT_EMPRESA, APLCT_CONTA, APLCT_NOME) VALUES ('01', '11201001   ', " +
              sqlLiteral(name) + ")");
    seedInvoice(db(), "0000012345");
    if (!runEnded)
      startRun(session()); // a host starts its next run with the precheck
    EXPECT_EQ(insertEntry(e), 0);
    EXPECT_EQ(flagInvoice("S", "0000012345", session()), 0);
    EXPECT_EQ(lookUp("11201001", session()), name) << "no answer carried over from another connection";
    EXPECT_EQ(db().count("CTBALCON"), 1) << "no entry carried over from the other connection's run";
    endRun(session());
  }
  EXPECT_EQ(diagnostics(), 0u);
}

// Inside a run the entries of an invoice are held and written together when
// its posted flag is set, in insertion order; entries of an invoice whose flag
// is never set (one the caller rolls back or gives up) are never written.
// The DBMS names an engine is posted under: on PostgreSQL the entries go
// with the flag update in one statement text, under any other name as a
// parameter array before it; PostgreSQL runs both.
std::vector<std::string> dbmsNamesOf(Engine engine) {
  if (engine == Engine::PostgreSQL)
    return {"POSTGRESQL", "SQLITE"};
  return {"SQLITE"};
}

TEST_P(PostingHostTest, HeldEntriesReachTheLedgerOnlyWithTheirInvoicesFlag) {
  chartEntryAccount();
  for (const std::string &dbmsName : dbmsNamesOf(GetParam())) {
    SCOPED_TRACE(dbmsName);
    session().dbmsName.set(dbmsName);
    db().exec("DELETE FROM CTBALCON");
    db().exec("DELETE FROM VNDANFCD");
    db().exec("DELETE FROM VNDANFLN");
    setAutocommit(db().conn(), true);
    for (const char *number : {"0000000001", "0000000002", "0000000003", "0000000004"})
      seedInvoice(db(), number);
    // Entries of an invoice, told apart by their amounts: first, first + 1, ...
    auto entries = [&](std::string_view number, int count, int first) {
      Entry e;
      e.invoiceNumber.set(number);
      e.history.set("O'NEIL; DROP TABLE CTBALCON --");
      for (int i = 0; i < count; ++i) {
        e.amount.setNumber(static_cast<std::uint64_t>(first + i));
        ASSERT_EQ(insertEntry(e), 0);
      }
    };
    auto amounts = [&] {
      std::vector<std::string> out;
      for (auto &row : db().query("SELECT NUM_NOTA, CAST(ROUND(VALOR * 100) AS INTEGER) FROM CTBALCON ORDER BY "
                                  "LANCAMENTO"))
        out.push_back(row[0].value_or("NULL").substr(9) + ":" + row[1].value_or("NULL"));
      return out;
    };

    startRun(session());
    setAutocommit(db().conn(), false);
    entries("0000000001", 3, 100);
    EXPECT_EQ(db().count("CTBALCON"), 0) << "held until the flag";
    EXPECT_EQ(flagInvoice("S", "0000000001", session()), 0);
    EXPECT_THAT(amounts(), ElementsAre("1:100", "1:101", "1:102"));

    entries("0000000002", 2, 200); // given up: the next invoice's first entry drops them
    entries("0000000003", 1, 300);
    EXPECT_EQ(flagInvoice("S", "0000000003", session()), 0);
    entries("0000000002", 2, 210); // and now a flag for another invoice drops them
    EXPECT_EQ(flagInvoice("S", "0000000004", session()), 2) << "not flagged: its line has no entry";
    entries("0000000002", 1, 220); // the end of the run drops them
    endRun(session());
    EXPECT_THAT(amounts(), ElementsAre("1:100", "1:101", "1:102", "3:300"));

    // More entries than one execution takes: all of them, in their order.
    db().exec("DELETE FROM CTBALCON");
    startRun(session());
    entries("0000000002", 300, 1000);
    EXPECT_EQ(flagInvoice("S", "0000000002", session()), 0);
    endRun(session());
    ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, db().conn(), SQL_COMMIT)));
    setAutocommit(db().conn(), true);
    const auto written = amounts();
    ASSERT_EQ(written.size(), 300u);
    for (int i = 0; i < 300; ++i)
      ASSERT_EQ(written[static_cast<std::size_t>(i)], "2:" + std::to_string(1000 + i));
    // A value with quotes and statement separators is stored as it came.
    EXPECT_EQ(db().count("CTBALCON", "HISTORICO = " + sqlLiteral(text<55>("O'NEIL; DROP TABLE CTBALCON --").str())),
              300);
    EXPECT_EQ(diagnostics(), 0u);
  }
}

TEST_P(PostingHostTest, AccountAnswersLastOneRun) {
  db().exec("INSERT INTO CTBAPLCT (APLCT_EMPRESA, APLCT_CONTA, APLCT_NOME) VALUES ('01', '11201001   ', 'CAIXA')");
  odbcfault::reset();
  const char *accounts[] = {"11201001", "99999", "11201001", "99999", "11201001"};
  for (const char *account : accounts)
    lookUp(account, session());
  EXPECT_EQ(odbcfault::calls(Call::Fetch), 5) << "outside a run every call asks";

  startRun(session());
  odbcfault::reset();
  for (const char *account : accounts)
    EXPECT_EQ(lookUp(account, session()), std::string_view(account) == "99999" ? "" : "CAIXA");
  EXPECT_EQ(odbcfault::calls(Call::Fetch), 2) << "found and missing answers are remembered in a run";

  // Another company's account of the same code is another question.
  session().company.set("02");
  EXPECT_EQ(lookUp("11201001", session()), "");
  EXPECT_EQ(odbcfault::calls(Call::Fetch), 3);

  // More accounts than the remembered answers hold: all still answered right.
  session().company.set("01");
  for (int i = 0; i < 5000; ++i)
    ASSERT_EQ(lookUp(i % 1000 == 0 ? std::string("11201001") : std::to_string(100000 + i), session()),
              i % 1000 == 0 ? "CAIXA" : "")
        << i;
  endRun(session());

  // The next run reads the chart again.
  db().exec("UPDATE CTBAPLCT SET APLCT_NOME = 'CAIXA GERAL'");
  startRun(session());
  EXPECT_EQ(lookUp("11201001", session()), "CAIXA GERAL");
  endRun(session());
}

// A refused entry of a run is told by the flag update of its invoice, which
// then leaves the flag alone; the statement is prepared anew for the next
// invoice, so nothing of the failure carries over.
TEST_P(PostingHostTest, EntriesRefusedInARunFailTheFlagUpdateAndThePreparationIsRenewed) {
  chartEntryAccount();
  // Entries with the debit/credit indicator "X" are refused by the database.
  for (const auto &statement :
       refusingTrigger(GetParam(), "REFUSE_X", "INSERT", "CTBALCON", "NEW.DEB_CRED = 'X'", "refused"))
    db().exec(statement);
  struct Case {
    const char *name;
    std::function<void(Entry &)> arrange;
  };
  const Case cases[] = {
      {"refused by the database", [](Entry &e) { e.debitCredit.set("X"); }},
      {"execution fails", [](Entry &) { odbcfault::failExecutionOf("INSERT INTO CTBALCON", 1, SQL_ERROR); }},
  };
  for (const std::string &dbmsName : dbmsNamesOf(GetParam()))
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " as " + dbmsName);
      session().dbmsName.set(dbmsName);
      db().exec("DELETE FROM CTBALCON");
      db().exec("DELETE FROM VNDANFCD");
      db().exec("DELETE FROM VNDANFLN");
      seedInvoice(db(), "0000000001");
      seedInvoice(db(), "0000000002");
      journal().clear();
      odbcfault::reset();
      startRun(session());
      setAutocommit(db().conn(), false);
      Entry e;
      e.invoiceNumber.set("0000000001");
      EXPECT_EQ(insertEntry(e), 0);
      c.arrange(e);
      EXPECT_EQ(insertEntry(e), 0) << "held: the database sees it with the flag";
      EXPECT_EQ(flagInvoice("S", "0000000001", session()), 1);
      EXPECT_EQ(diagnostics(), 1u);
      ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, db().conn(), SQL_ROLLBACK)));

      Entry next;
      next.invoiceNumber.set("0000000002");
      EXPECT_EQ(insertEntry(next), 0);
      EXPECT_EQ(insertEntry(next), 0);
      EXPECT_EQ(flagInvoice("S", "0000000002", session()), 0);
      ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, db().conn(), SQL_COMMIT)));
      endRun(session());
      setAutocommit(db().conn(), true);
      EXPECT_EQ(db().count("CTBALCON", "NUM_NOTA = '0000000002'"), 2);
      EXPECT_EQ(db().count("CTBALCON"), 2);
      EXPECT_EQ(db().count("VNDANFCD", "ANFCD_FLAG_CTB = 'S'"), 1);
      EXPECT_EQ(diagnostics(), 1u);
    }
}

// Inside a run an invoice is flagged only with an entry for every line it has
// to post, counted in the flag update itself: a line the run's selection
// missed (its item's sales parameters deleted meanwhile) leaves the flag
// alone and writes no entry. Lines left out on purpose (POSTING_ALLOW_PARTIAL,
// an item without sales parameters) and lines with nothing to post do not
// count.
TEST_P(PostingHostTest, FlagIsSetOnlyWithAnEntryForEveryLineToPost) {
  chartEntryAccount();
  const auto secondLine = [this](const char *item, const char *value) {
    db().exec(
        "INSERT INTO VNDANFLN (ANFLN_EMPRESA, ANFLN_UNIDADE, ANFLN_TIPO_NOTA, ANFLN_NUM_NOTA, ANFLN_LINHA_NOTA, "
        "ANFLN_PRODUTO, ANFLN_COD_FISCAL, ANFLN_VALOR_LINHA) VALUES ('01', 'MATRIZ  ', 'S', '0000000001', '04', " +
        sqlLiteral(text<16>(item).str()) + ", '5101', " + value + ")");
  };
  struct Case {
    const char *name;
    std::function<void()> arrange;
    std::vector<const char *> linesWithEntries;
    int result;
    std::function<void()> duringRun = [] {};
  };
  const Case cases[] = {
      {"every line posted", [&] { secondLine("ITEM", "5"); }, {"03", "04"}, 0},
      {"a line missed", [&] { secondLine("ITEM", "5"); }, {"03"}, 2},
      {"a line whose sales parameters went during the run",
       [&] {
         secondLine("GOES", "5");
         db().exec("INSERT INTO VNDAVITM (AVITM_EMPRESA, AVITM_UNIDADE, AVITM_COD_ITEM) VALUES ('01', 'MATRIZ  ', "
                   "'GOES            ')");
       },
       {"03"},
       2,
       [&] { db().exec("DELETE FROM VNDAVITM WHERE AVITM_COD_ITEM = 'GOES            '"); }},
      {"a line without sales parameters, partial allowed",
       [&] {
         secondLine("NO-PARAMETERS", "5");
         setenv("POSTING_ALLOW_PARTIAL", "1", 1);
       },
       {"03"},
       0},
      {"entries for a line the invoice does not have", [] {}, {"03", "05"}, 2},
  };
  for (const std::string &dbmsName : dbmsNamesOf(GetParam()))
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " as " + dbmsName);
      session().dbmsName.set(dbmsName);
      for (const char *table : {"CTBALCON", "VNDANFCD", "VNDANFLN"})
        db().exec(std::string("DELETE FROM ") + table);
      seedInvoice(db(), "0000000001");
      unsetenv("POSTING_ALLOW_PARTIAL");
      c.arrange();
      startRun(session());
      c.duringRun();
      setAutocommit(db().conn(), false);
      for (const char *line : c.linesWithEntries) {
        Entry e;
        e.invoiceNumber.set("0000000001");
        e.lineNumber.set(line);
        ASSERT_EQ(insertEntry(e), 0);
        ASSERT_EQ(insertEntry(e), 0);
      }
      EXPECT_EQ(flagInvoice("S", "0000000001", session()), c.result);
      ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, db().conn(), c.result == 0 ? SQL_COMMIT : SQL_ROLLBACK)));
      endRun(session());
      setAutocommit(db().conn(), true);
      unsetenv("POSTING_ALLOW_PARTIAL");
      EXPECT_EQ(db().count("VNDANFCD", "ANFCD_FLAG_CTB = 'S'"), c.result == 0 ? 1 : 0);
      EXPECT_EQ(db().count("CTBALCON"), c.result == 0 ? 2 * static_cast<long long>(c.linesWithEntries.size()) : 0);
    }
  EXPECT_EQ(diagnostics(), 0u);
}

// SQLite ends a transaction by itself on some failures and its driver keeps
// believing it open: every later statement would commit on its own. Inside a
// run the flag update finds that out before it writes anything, refuses the
// invoice, and leaves a transaction open that the caller's rollback ends, so
// driver and database agree again.
TEST_P(PostingHostTest, FlagUpdateRefusesAnInvoiceWhoseTransactionTheDatabaseEnded) {
  if (GetParam() != Engine::SQLite)
    GTEST_SKIP() << "the PostgreSQL driver keeps its transaction state from the server's answers";
  chartEntryAccount();
  seedInvoice(db(), "0000000001");
  startRun(session());
  setAutocommit(db().conn(), false);
  Entry e;
  e.invoiceNumber.set("0000000001");
  ASSERT_EQ(insertEntry(e), 0);
  EXPECT_EQ(lookUp("11201001", session()), "CAIXA"); // a statement: the driver begins its transaction
  db().exec("ROLLBACK");                             // and the database ends it without the driver
  EXPECT_EQ(flagInvoice("S", "0000000001", session()), 1);
  EXPECT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, db().conn(), SQL_ROLLBACK)))
      << "a transaction is open again for the caller's rollback";
  endRun(session());
  setAutocommit(db().conn(), true);
  EXPECT_EQ(db().count("CTBALCON"), 0);
  EXPECT_EQ(db().count("VNDANFCD", "ANFCD_FLAG_CTB = 'S'"), 0);

  // A healthy transaction is let through.
  startRun(session());
  setAutocommit(db().conn(), false);
  ASSERT_EQ(insertEntry(e), 0);
  EXPECT_EQ(flagInvoice("S", "0000000001", session()), 0);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, db().conn(), SQL_COMMIT)));
  endRun(session());
  setAutocommit(db().conn(), true);
  EXPECT_EQ(db().count("CTBALCON"), 1);
  EXPECT_EQ(db().count("VNDANFCD", "ANFCD_FLAG_CTB = 'S'"), 1);
}

TEST_P(PostingHostTest, FlagUpdateMarksOnlyTheNamedInvoiceAndTellsWhenNoneMatched) {
  for (Behaviour behaviour : {Behaviour::Odbc3, Behaviour::Odbc2}) {
    SCOPED_TRACE(behaviour == Behaviour::Odbc3 ? "ODBC 3" : "ODBC 2");
    Database d(GetParam(), behaviour);
    Session s(d);
    seedInvoice(d, "0000000001");
    seedInvoice(d, "0000000002");
    seedInvoice(d, "0000000001", "FILIAL");
    EXPECT_EQ(flagInvoice("S", "0000000001", s), 0);
    EXPECT_EQ(d.scalar("SELECT ANFCD_NUM_NOTA FROM VNDANFCD WHERE ANFCD_FLAG_CTB = 'S'"), "0000000001");
    EXPECT_EQ(d.count("VNDANFCD", "ANFCD_FLAG_CTB = 'S'"), 1) << "the other unit's invoice 1 stays unposted";
    EXPECT_EQ(flagInvoice("S", "0000000001", s), 2) << "posted already: never a second time";
    EXPECT_EQ(flagInvoice("S", "0000000003", s), 2);
    EXPECT_EQ(flagInvoice("E", "0000000002", s), 2);
    s.unit.set("X' OR '1'='1");
    EXPECT_EQ(flagInvoice("S", "0000000002", s), 2);
    EXPECT_EQ(d.count("VNDANFCD", "ANFCD_FLAG_CTB = 'S'"), 1);
  }
  EXPECT_EQ(diagnostics(), 0u);

  seedInvoice(db(), "0000000001");
  db().exec("ALTER TABLE VNDANFCD RENAME TO VNDANFCD_AWAY");
  EXPECT_EQ(flagInvoice("S", "0000000001", session()), 1);
  EXPECT_EQ(diagnostics(), 1u);
}

TEST_P(PostingHostTest, AccountLookupAnswersFromTheChartOfTheCompany) {
  db().exec("INSERT INTO CTBAPLCT (APLCT_EMPRESA, APLCT_CONTA, APLCT_NOME, APLCT_NOME_2, APLCT_TIPO, APLCT_DATA) "
            "VALUES ('01', '11201001   ', 'CLIENTES NACIONAIS', 'CIRCULANTE', 'A', '20250101')");
  db().exec("INSERT INTO CTBAPLCT (APLCT_EMPRESA, APLCT_CONTA, APLCT_NOME) VALUES ('01', '31101      ', 'RECEITA')");
  db().exec("INSERT INTO CTBAPLCT (APLCT_EMPRESA, APLCT_CONTA, APLCT_NOME) VALUES ('02', '21101      ', 'OUTRA')");

  Lookup found;
  found.account.set("11201001");
  EXPECT_EQ(lookUp(found, session()), 0);
  EXPECT_EQ(found.status.str(), "00000");
  EXPECT_EQ(found.name.str(), text<40>("CLIENTES NACIONAIS").str());
  EXPECT_EQ(found.text2.str(), text<40>("CIRCULANTE").str());
  EXPECT_EQ(found.code.str(), "11201001   ");
  EXPECT_EQ(found.flag.str(), "A");
  EXPECT_EQ(found.date.str(), "20250101");

  Lookup nulls;
  nulls.account.set("31101");
  EXPECT_EQ(lookUp(nulls, session()), 0);
  EXPECT_EQ(nulls.name.str(), text<40>("RECEITA").str());
  EXPECT_TRUE(nulls.text2.isBlank() && nulls.flag.isBlank() && nulls.date.isBlank()) << "NULL columns are spaces";

  const Lookup untouched;
  for (const char *account : {"21101", "99999", "", "11201001'--"}) {
    SCOPED_TRACE(account);
    Lookup missing;
    missing.account.set(account);
    EXPECT_EQ(lookUp(missing, session()), 0);
    EXPECT_EQ(missing.status.str(), "00001");
    EXPECT_EQ(missing.name.str(), untouched.name.str());
    EXPECT_EQ(missing.code.str(), untouched.code.str());
    EXPECT_EQ(missing.date.str(), untouched.date.str());
  }

  Lookup otherMode;
  otherMode.mode.set("2");
  otherMode.account.set("11201001");
  EXPECT_EQ(lookUp(otherMode, session()), 0);
  EXPECT_EQ(otherMode.status.str(), "99999");
  EXPECT_EQ(otherMode.name.str(), untouched.name.str());

  EXPECT_EQ(journal().linesOf("ACCTLOOK").size(), 7u);
  EXPECT_EQ(journal().linesOf("ACCTLOOK").front(),
            "ACCTLOOK|1|11201001   |" + untouched.name.str() + "|" + untouched.text2.str() +
                "|prev code  |p|prevdate|99999|01|MATRIZ  |SQLITE         |#h|#h");
  EXPECT_EQ(diagnostics(), 0u);
}

TEST_P(PostingHostTest, AccountLookupFailureLeavesOutputsAndIsReported) {
  db().exec("INSERT INTO CTBAPLCT (APLCT_EMPRESA, APLCT_CONTA, APLCT_NOME) VALUES ('01', '11201001   ', 'CAIXA')");
  const Lookup untouched;
  Lookup l;
  l.account.set("11201001");
  startRun(session());
  odbcfault::failNth(Call::Fetch, 1, SQL_ERROR);
  EXPECT_NE(lookUp(l, session()), 0);
  EXPECT_EQ(l.status.str(), "00002");
  EXPECT_EQ(l.name.str(), untouched.name.str());
  EXPECT_EQ(diagnostics(), 1u);

  EXPECT_EQ(lookUp(l, session()), 0) << "the next call prepares anew and answers";
  EXPECT_EQ(l.status.str(), "00000");
  EXPECT_EQ(l.name.str(), text<40>("CAIXA").str());
  endRun(session());
}

TEST_P(PostingHostTest, PrecheckRefusesALockedCompanyAndUnitAndOtherwiseFillsTheControlCode) {
  Text<151> start;
  start.fill(' ');
  std::memset(start.bytes + 48, '0', 8);
  std::memset(start.bytes + 76, '0', 11);
  std::memset(start.bytes + 88, '0', 33);

  auto record = start;
  auto status = digits<5>("77777");
  EXPECT_EQ(precheck(record, status, session()), 0);
  EXPECT_EQ(status.str(), "00000");
  EXPECT_EQ(record.str().substr(71, 5), "PC011");
  EXPECT_EQ(record.str().substr(0, 71), start.str().substr(0, 71));
  EXPECT_EQ(record.str().substr(76), start.str().substr(76));

  db().exec("INSERT INTO CTBABLOQ (ABLOQ_EMPRESA, ABLOQ_UNIDADE, ABLOQ_MOTIVO) VALUES ('01', 'FILIAL  ', 'fechado')");
  record = start;
  EXPECT_EQ(precheck(record, status, session()), 0);
  EXPECT_EQ(status.str(), "00000") << "a lock of another unit";
  endRun(session());

  db().exec("INSERT INTO CTBABLOQ (ABLOQ_EMPRESA, ABLOQ_UNIDADE, ABLOQ_MOTIVO) VALUES ('01', 'MATRIZ  ', 'fechado')");
  record = start;
  EXPECT_EQ(precheck(record, status, session()), 0);
  EXPECT_EQ(status.str(), "00001");
  EXPECT_EQ(record.str(), start.str());

  db().exec("ALTER TABLE CTBABLOQ RENAME TO CTBABLOQ_AWAY");
  status.set("00000");
  EXPECT_NE(precheck(record, status, session()), 0);
  EXPECT_EQ(status.str(), "00002") << "a lock that cannot be read refuses";
  EXPECT_EQ(diagnostics(), 1u);
  EXPECT_EQ(journal().linesOf("PRECHECK").size(), 4u);
  EXPECT_THAT(journal().linesOf("PRECHECK").front(), StartsWith("PRECHECK|1|" + start.str() + "|77777|01|MATRIZ  |"));
}

// The precheck refuses a period in which an invoice the run would select has
// a line the selection leaves out; the period comes from the host's
// environment (start excluded, end included), and the host may allow it.
TEST_P(PostingHostTest, PrecheckRefusesAPeriodWithAnInvoiceThatWouldBePostedInPart) {
  struct Case {
    const char *name;
    const char *period; // POSTING_PERIOD, nullptr: unset
    bool allowPartial;
    const char *flagNota, *flagCtb, *customer, *unit, *receivables, *ipi;
    const char *status;
  };
  const Case cases[] = {
      {"item without sales parameters", nullptr, false, "I", " ", "00042", "MATRIZ", "10", "0", "00003"},
      {"customer without a row", nullptr, false, "K", " ", "00099", "MATRIZ", "10", "0", "00003"},
      {"inside the period", "20251231-20260131", false, "I", " ", "00042", "MATRIZ", "10", "0", "00003"},
      {"on the period's end", "20251231-20260115", false, "I", " ", "00042", "MATRIZ", "10", "0", "00003"},
      {"a tax without receivables", nullptr, false, "I", " ", "00042", "MATRIZ", "0", "1.5", "00003"},
      {"a period of another form checks every date", "2026", false, "I", " ", "00042", "MATRIZ", "10", "0", "00003"},
      {"allowed by the host", nullptr, true, "I", " ", "00042", "MATRIZ", "10", "0", "00000"},
      {"on the period's start boundary", "20260115-20260131", false, "I", " ", "00042", "MATRIZ", "10", "0", "00000"},
      {"after the period", "20251231-20260114", false, "I", " ", "00042", "MATRIZ", "10", "0", "00000"},
      {"posted already", nullptr, false, "I", "S", "00042", "MATRIZ", "10", "0", "00000"},
      {"not issued", nullptr, false, "X", " ", "00042", "MATRIZ", "10", "0", "00000"},
      {"nothing to post on the line", nullptr, false, "I", " ", "00042", "MATRIZ", "0", "0", "00000"},
      {"another unit", nullptr, false, "I", " ", "00042", "FILIAL", "10", "0", "00000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const char *table : {"VNDANFLN", "VNDANFCD", "VNDAVITM", "SUPAEMPR"})
      db().exec(std::string("DELETE FROM ") + table);
    db().exec("INSERT INTO SUPAEMPR (AEMPR_TIPO, AEMPR_CODIGO, AEMPR_CONTA) VALUES ('C', '00042', '1.1.2      ')");
    db().exec("INSERT INTO VNDAVITM (AVITM_EMPRESA, AVITM_UNIDADE, AVITM_COD_ITEM) VALUES ('01', " +
              sqlLiteral(text<8>(c.unit).str()) + ", 'KNOWN           ')");
    addHeader(db(), {.unit = c.unit,
                     .customer = c.customer,
                     .receivables = c.receivables,
                     .flagNota = c.flagNota,
                     .flagCtb = c.flagCtb});
    // Line 1's item has its sales parameters (except for the customer case,
    // line 1 is posted); line 2's has none.
    for (const char *line : {"01", "02"})
      db().exec(
          "INSERT INTO VNDANFLN (ANFLN_EMPRESA, ANFLN_UNIDADE, ANFLN_TIPO_NOTA, ANFLN_NUM_NOTA, "
          "ANFLN_LINHA_NOTA, ANFLN_PRODUTO, ANFLN_COD_FISCAL, ANFLN_VALOR_IPI, ANFLN_VALOR_LINHA) VALUES ('01', " +
          sqlLiteral(text<8>(c.unit).str()) + ", 'S', '0000000001', " + sqlLiteral(line) + ", " +
          sqlLiteral(text<16>(std::string_view(line) == "01" ? "KNOWN" : "UNKNOWN").str()) + ", '5101', " + c.ipi +
          ", 10)");
    if (c.allowPartial)
      setenv("POSTING_ALLOW_PARTIAL", "1", 1);
    else
      unsetenv("POSTING_ALLOW_PARTIAL");
    expectPrecheck(c.period, c.status);
  }
  unsetenv("POSTING_PERIOD");
  unsetenv("POSTING_ALLOW_PARTIAL");
  EXPECT_EQ(diagnostics(), 0u);
}

// The precheck refuses a period in the unit's closed period (closed up to
// 15/01/2026): one whose first day is on or before the closed date; without
// a period, one while an invoice the run would select was emitted on or
// before it.
TEST_P(PostingHostTest, PrecheckRefusesAPeriodInTheClosedPeriod) {
  struct Case {
    const char *name;
    const char *period;  // POSTING_PERIOD, nullptr: unset
    const char *emitted; // the unit's one unposted invoice
    const char *closedUnit;
    const char *status;
  };
  const Case cases[] = {
      {"starts on the closed day", "20260114-20260131", "20260120", "MATRIZ", "00004"},
      {"starts before it", "20251231-20260131", "20260120", "MATRIZ", "00004"},
      {"starts the day after", "20260115-20260131", "20260115", "MATRIZ", "00000"},
      {"no period, an invoice of the closed day", nullptr, "20260115", "MATRIZ", "00004"},
      {"no period, an invoice of the day after", nullptr, "20260116", "MATRIZ", "00000"},
      {"another unit closed", "20251231-20260131", "20260115", "FILIAL", "00000"},
  };
  unsetenv("POSTING_ALLOW_PARTIAL");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const char *table : {"VNDANFLN", "VNDANFCD", "CTBAFECH"})
      db().exec(std::string("DELETE FROM ") + table);
    db().exec("INSERT INTO CTBAFECH (AFECH_EMPRESA, AFECH_UNIDADE, AFECH_DATA) VALUES ('01', " +
              sqlLiteral(text<8>(c.closedUnit).str()) + ", '20260115')");
    addHeader(db(), {.emitted = c.emitted});
    expectPrecheck(c.period, c.status);
  }
  unsetenv("POSTING_PERIOD");
  EXPECT_EQ(diagnostics(), 0u);
}

TEST_P(PostingHostTest, PeriodRecordIsInsertedThenUpdatedPerCompanyUnitAndOrigin) {
  for (Behaviour behaviour : {Behaviour::Odbc3, Behaviour::Odbc2}) {
    SCOPED_TRACE(behaviour == Behaviour::Odbc3 ? "ODBC 3" : "ODBC 2");
    Database d(GetParam(), behaviour);
    Session s(d);
    EXPECT_EQ(recordPeriod("NF", "20260131", s), 0);
    EXPECT_EQ(recordPeriod("NF", "20260228", s), 0);
    EXPECT_EQ(recordPeriod("CP", "20251231", s), 0);
    // The date never moves backwards: an earlier one leaves the row as it is
    // and says so; the same one again is recorded.
    EXPECT_EQ(recordPeriod("NF", "20260105", s), 3);
    EXPECT_EQ(recordPeriod("NF", "20260228", s), 0);
    // A date that is no date is refused and writes nothing, also where it
    // would sort after the recorded one.
    for (const char *notADate : {"        ", "00000000", "20260231", "99999999", "31012026", "20261301"})
      EXPECT_EQ(recordPeriod("NF", notADate, s), 2) << notADate;
    EXPECT_EQ(recordPeriod("NF", "20240229", s), 3) << "a leap day is a date";
    s.unit.set("FILIAL");
    EXPECT_EQ(recordPeriod("NF", "20260115", s), 0);
    const auto rows = d.query("SELECT APERI_EMPRESA, APERI_UNIDADE, APERI_ORIGEM, APERI_DATA FROM CTBAPERI "
                              "ORDER BY APERI_UNIDADE, APERI_ORIGEM");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Row{"01", "FILIAL  ", "NF", "20260115"}));
    EXPECT_EQ(rows[1], (Row{"01", "MATRIZ  ", "CP", "20251231"}));
    EXPECT_EQ(rows[2], (Row{"01", "MATRIZ  ", "NF", "20260228"}));
  }
  EXPECT_EQ(diagnostics(), 0u);
  EXPECT_EQ(journal().linesOf("PERIODUP").front(), "PERIODUP|NF|20260131|01|MATRIZ  |SQLITE         |#h|#h");

  db().exec("ALTER TABLE CTBAPERI RENAME TO CTBAPERI_AWAY");
  EXPECT_EQ(recordPeriod("NF", "20260131", session()), 1);
  EXPECT_GE(diagnostics(), 1u);
}

// Today stays open: an invoice can still be issued later today, so a date of
// today or later is recorded as yesterday (by the system's clock).
TEST_P(PostingHostTest, PeriodRecordNeverReachesToday) {
  const auto recorded = [this] { return db().scalar("SELECT APERI_DATA FROM CTBAPERI"); };
  for (const std::string &date : {dayFromToday(-1), dayFromToday(0), dayFromToday(1), std::string("20991231")}) {
    SCOPED_TRACE(date);
    EXPECT_EQ(recordPeriod("NF", date, session()), 0);
    EXPECT_EQ(recorded(), dayFromToday(-1));
  }
  EXPECT_EQ(recordPeriod("NF", dayFromToday(-2), session()), 3) << "still never backwards";
}

INSTANTIATE_TEST_SUITE_P(Engines, PostingHostTest, kEngines, engineParamName);

} // namespace
