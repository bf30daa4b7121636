// The module frame on real drivers: statement text and quoting, the accepted
// results of each ODBC call and the reports of every other, fetched values at
// full width, the loader, the module record and the item-account dates.
#include "testbed/testbed.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <link.h>
#include <unistd.h>

using namespace testbed;
using frame::Digits;
using frame::StatementArea;
using frame::StatementRunner;
using frame::Text;
using odbcfault::Call;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The record of a small module made of the runner's area and a few fields.
struct Record {
  // The runner's statement area; runner() hands this same area to every StatementRunner a test
  // makes, so each new statement is written over the previous one.
  StatementArea<512> area;
  // Fields that fetched columns and quoted values come from, at the widths their templates give:
  // 16, 4 and 8 characters.
  Text<16> item;
  Text<4> fiscal;
  Digits<8> date;
  char spare;
};

class FrameTest : public EngineTest {
protected:
  Record record{};
  void SetUp() override {
    EngineTest::SetUp();
    // Every byte becomes a space before each test, so a field never set reads as spaces; the
    // UPDATE test relies on this when it quotes record.item as sixteen spaces that match no row.
    std::memset(&record, ' ', sizeof record);
  }
  // Runners are built on demand, so a test sets ctx (through useSession or by assigning it) before
  // asking for one.
  StatementRunner runner() { return StatementRunner(record.area, ctx); }
  // Starts value-initialised; useSession copies in the shared session's context, while
  // UpdateTouchingNoRow assigns another session's context directly.
  frame::SessionContext ctx{};
  void useSession() { ctx = session().context(); }
  // Counts the journal lines of the diagnostics module SQLERRDL, one per reported rejection; the
  // tests below compare it with the number of failed calls they expect.
  long diagnostics() { return static_cast<long>(journal().linesOf("SQLERRDL").size()); }
};

TEST(StatementTextTest, ValuesAreQuotedAtFullWidthWithQuotesDoubled) {
  char buffer[128];
  frame::StatementText text(buffer, sizeof buffer);
  // Each value is padded to its field width: text<6>("O'B") becomes 'O''B   ' with its quote
  // doubled, text<3>("") becomes three spaces, and digits<4>("12") is zero-filled on the left to
  // '0012'.
  text << "SELECT X FROM T WHERE A = " << testbed::text<6>("O'B") << " AND B = " << testbed::text<3>("")
       << " AND C = " << testbed::digits<4>("12");
  EXPECT_EQ(text.view(), "SELECT X FROM T WHERE A = 'O''B   ' AND B = '   ' AND C = '0012'");
  EXPECT_EQ(std::string(buffer), std::string(text.view())) << "a NUL follows the last character";
}

// The prefix alone is 24 characters, the whole buffer; the quoted 8-wide literal and the NUL
// cannot fit, so the buffer ends up holding nothing rather than a shortened DELETE.
TEST(StatementTextTest, StatementThatDoesNotFitIsDroppedWhole) {
  char buffer[24];
  frame::StatementText text(buffer, sizeof buffer);
  text << "DELETE FROM T WHERE A = " << testbed::text<8>("x");
  EXPECT_EQ(std::string(buffer), "") << "a cut statement could delete more than asked";
}

// Each driver's own DBMS name is its engine; any other name is no engine at
// all, never the nearest one.
TEST(EngineNameTest, DbmsNamesMapToTheirEngineAndNoOtherIsGuessed) {
  using schema::Engine;
  // Matching is exact: "MySQL" maps to MariaDB, and any name not listed, the empty one included,
  // must give nullopt.
  const std::vector<std::pair<std::string, std::optional<Engine>>> cases = {
      {"SQLite", Engine::SQLite},
      {"PostgreSQL", Engine::PostgreSQL},
      {"MariaDB", Engine::MariaDB},
      {"MySQL", Engine::MariaDB},
      {"Microsoft SQL Server", Engine::SQLServer},
      {"Oracle", std::nullopt},
      {"DB2/LINUXX8664", std::nullopt},
      {"Informix", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &[name, engine] : cases)
    EXPECT_EQ(schema::engineFromDbmsName(name), engine) << name;
}

TEST(ItemAccountDateTest, DatesRearrangeBothWaysAndPassZerosAndSpaces) {
  // toColumnDate turns DDMMYYYY into YYYYMMDD (31122026 becomes 20261231), and toParameterDate
  // turns it back.
  EXPECT_EQ(frame::toColumnDate(digits<8>("31122026")), std::string_view("20261231"));
  EXPECT_EQ(frame::toParameterDate(digits<8>("20261231")), std::string_view("31122026"));
  // All zeros, spaces and non-digits still survive the round trip byte for byte, so a date is
  // rearranged and never checked.
  for (const char *value : {"01022003", "00000000", "        ", "12AB56CD"}) {
    Digits<8> d;
    std::memcpy(d.bytes, value, 8);
    EXPECT_EQ(frame::toParameterDate(frame::toColumnDate(d)), std::string_view(value));
  }
  Digits<8> spaces;
  spaces.fill(' ');
  EXPECT_EQ(frame::toColumnDate(spaces), std::string_view("        "));
}

TEST(ModuleLoaderTest, ModulePathNamesAFileUnderTheModuleRoot) {
  setenv("MODULE_ROOT", "/opt/host/modules", 1);
  // Backslashes become slashes, the .DLL suffix becomes .so, and the result is placed under
  // MODULE_ROOT.
  EXPECT_EQ(frame::ModuleLoader::fileFor("PGMS\\DEL\\ACMAPDEL.DLL"), "/opt/host/modules/PGMS/DEL/ACMAPDEL.so");
  EXPECT_EQ(frame::ModuleLoader::fileFor("PGMS\\SQLERRDL.DLL"), "/opt/host/modules/PGMS/SQLERRDL.so");
  // With an empty root the file is looked for under the current directory.
  setenv("MODULE_ROOT", "", 1);
  EXPECT_EQ(frame::ModuleLoader::fileFor("PGMS\\CRI\\AcMapGet.DLL"),
            std::filesystem::current_path().string() + "/PGMS/CRI/AcMapGet.so");
  // Restores the root that the later loader tests and callModule depend on.
  setenv("MODULE_ROOT", TESTBED_MODULE_ROOT, 1);
}

TEST(ModuleLoaderTest, ModuleIsLoadedOnceAndKeepsItsRecordFromSpaces) {
  Text<4> onEntry;
  Digits<4> calls;
  ASSERT_EQ(callModule("PGMS\\TEST\\CALLCNT.DLL", &onEntry, &calls), 0);
  EXPECT_EQ(onEntry, std::string_view("    ")) << "the record starts as spaces";
  EXPECT_EQ(calls, std::string_view("0001"));
  // Five more calls make six in all; onEntry shows 0005, the count held when the sixth call began,
  // which only holds if one loaded copy kept its record between calls.
  for (int i = 0; i < 5; ++i)
    callModule("PGMS\\TEST\\CALLCNT.DLL", &onEntry, &calls);
  EXPECT_EQ(onEntry, std::string_view("0005"));
  EXPECT_EQ(calls, std::string_view("0006"));
}

TEST(ModuleLoaderTest, MissingLibraryOrEntryIsAClearMessageAndANonZeroResult) {
  Text<4> a;
  Digits<4> b;
  ::testing::internal::CaptureStderr();
  const auto missingFile = callModule("PGMS\\DEL\\NOSUCHMD.DLL", &a, &b);
  const std::string fileMessage = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(missingFile, 0);
  EXPECT_THAT(fileMessage, HasSubstr("PGMS\\DEL\\NOSUCHMD.DLL"));
  // The message names both the module path as given and the file that was looked for.
  EXPECT_THAT(fileMessage, HasSubstr("PGMS/DEL/NOSUCHMD.so"));

  // The CALLCNT library exists at this path under another name: no entry.
  const std::string alias = std::string(TESTBED_MODULE_ROOT) + "/PGMS/TEST/NOENTRY.so";
  // The copy loads, but the symbol looked up is named after the file, NOENTRY, and CALLCNT's
  // library does not define it.
  std::filesystem::copy_file(std::string(TESTBED_MODULE_ROOT) + "/PGMS/TEST/CALLCNT.so", alias,
                             std::filesystem::copy_options::overwrite_existing);
  ::testing::internal::CaptureStderr();
  const auto missingEntry = callModule("PGMS\\TEST\\NOENTRY.DLL", &a, &b);
  const std::string entryMessage = ::testing::internal::GetCapturedStderr();
  // Removed before the checks, so a failing expectation does not leave the copy in the module
  // root.
  std::filesystem::remove(alias);
  EXPECT_NE(missingEntry, 0);
  EXPECT_THAT(entryMessage, HasSubstr("no entry NOENTRY"));
}

// A module path reaches only files inside the module root. A library planted
// beside the root, where "..\PLANT\CALLCNT.DLL" would lead, is never loaded,
// and no path of these shapes is looked for at all.
TEST(ModuleLoaderTest, PathThatCouldLeaveTheModuleRootIsRefusedAndNeverLoaded) {
  const auto scratch = std::filesystem::temp_directory_path() / ("loader-root-" + std::to_string(getpid()));
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch / "root");
  std::filesystem::create_directories(scratch / "PLANT");
  std::filesystem::copy_file(std::string(TESTBED_MODULE_ROOT) + "/PGMS/TEST/CALLCNT.so",
                             scratch / "PLANT" / "CALLCNT.so");
  // With the root at scratch/root, a path starting with ".." would reach the planted
  // scratch/PLANT/CALLCNT.so.
  setenv("MODULE_ROOT", (scratch / "root").c_str(), 1);

  // Each path is paired with the word its refusal message must contain.
  const std::pair<std::string, std::string> refused[] = {
      {"..\\PLANT\\CALLCNT.DLL", "\"..\" segment"},
      {"PGMS\\..\\..\\PLANT\\CALLCNT.DLL", "\"..\" segment"},
      {"..\\..\\tmp\\X.DLL", "\"..\" segment"},
      {"PGMS\\.\\CALLCNT.DLL", "\".\" segment"},
      {"PGMS\\\\CALLCNT.DLL", "empty segment"},
      {"PGMS\\TEST\\", "empty segment"},
      {"", "empty segment"},
      {"\\PLANT\\CALLCNT.DLL", "absolute"},
      {"/tmp/CALLCNT.DLL", "absolute"},
      {"C:\\PLANT\\CALLCNT.DLL", "drive"},
      {"c:CALLCNT.DLL", "drive"},
  };
  for (const auto &[path, why] : refused) {
    Text<4> onEntry;
    // Both fields are preset, so a module that ran anyway would show in calls, which must stay
    // 0000.
    onEntry.set("keep");
    Digits<4> calls;
    calls.set("0000");
    ::testing::internal::CaptureStderr();
    const auto result = callModule(path, &onEntry, &calls);
    const std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, frame::kModuleMissing) << path;
    EXPECT_EQ(calls, std::string_view("0000")) << path << " was called";
    EXPECT_THAT(message, HasSubstr("module " + path + ": refused: ")) << path;
    EXPECT_THAT(message, HasSubstr(why)) << path;
    // A refusal is exactly one line of message.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  }
  // RTLD_NOLOAD only returns a handle for a library already in the process, so a null result
  // proves the planted copy was never loaded.
  EXPECT_EQ(dlopen((scratch / "PLANT" / "CALLCNT.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

  // Names that merely contain dots or a colon later on are ordinary.
  EXPECT_EQ(frame::ModuleLoader::whyRefused("PGMS\\TEST\\CALLCNT.DLL"), "");
  // A segment that begins with dots without being "." or "..", and a colon past the first segment,
  // are accepted.
  EXPECT_EQ(frame::ModuleLoader::whyRefused("PGMS\\..X\\A:B.DLL"), "");
  setenv("MODULE_ROOT", TESTBED_MODULE_ROOT, 1);
  std::filesystem::remove_all(scratch);
}

// A copy of the whole module root, anywhere, is complete: every module and
// stand-in loads from the copy, with whatever it needs found inside the copy.
TEST(ModuleRootTest, CopiedModuleRootIsCompleteAndRelocatable) {
  const auto copy = std::filesystem::temp_directory_path() / ("modules-copy-" + std::to_string(getpid()));
  std::filesystem::remove_all(copy);
  // The tree is copied whole, lib included, to a directory named after the process, so runs in
  // parallel do not share it.
  std::filesystem::copy(TESTBED_MODULE_ROOT, copy, std::filesystem::copy_options::recursive);
  int modules = 0;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(copy / "PGMS")) {
    // Test modules under TEST are skipped; the others must each load and export an entry named
    // after the file's stem.
    if (entry.path().extension() != ".so" || entry.path().parent_path().filename() == "TEST")
      continue;
    void *library = dlopen(entry.path().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_NE(dlsym(library, entry.path().stem().c_str()), nullptr) << entry.path();
    ++modules;
  }
  // What the modules load besides the system's libraries comes from the copy.
  for (const auto &entry : std::filesystem::directory_iterator(copy / "lib")) {
    // Opened by file name with RTLD_NOLOAD: each library in lib must already have been loaded by
    // the modules above, and the link map shows where it came from.
    void *loaded = dlopen(entry.path().filename().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(loaded, nullptr) << entry.path();
    link_map *map = nullptr;
    ASSERT_EQ(dlinfo(loaded, RTLD_DI_LINKMAP, &map), 0);
    EXPECT_THAT(std::string(map->l_name), ::testing::StartsWith(copy.string())) << "loaded from outside the copy";
  }
  EXPECT_GT(modules, 40) << "the nine modules and every host stand-in";
  std::filesystem::remove_all(copy);
}

TEST_P(FrameTest, HostileValuesNeverChangeTheShapeOfTheStatement) {
  useSession();
  // The test's own literals take a backslash as an ordinary character; the
  // frame's statements hold under either reading (see the backslash tests).
  if (GetParam() == Engine::MariaDB)
    db().exec("SET SESSION sql_mode = CONCAT(@@SESSION.sql_mode, ',NO_BACKSLASH_ESCAPES')");
  // A row that no hostile DELETE may touch; it must be the only row left at the end.
  db().exec("INSERT INTO VNDAVITM (AVITM_EMPRESA, AVITM_UNIDADE, AVITM_COD_ITEM) VALUES ('01','MATRIZ  ','KEEP         "
            "   ')");
  const char *hostile[] = {"O'BRIEN", "' OR '1'='1", "a\\b'--", "x'); DELETE", "';DROP TABLE X;"};
  for (const char *value : hostile) {
    record.item.set(value);
    auto run = runner();
    // Only record.item goes through the frame's quoting; whatever the value holds, it stays inside
    // a single literal.
    run.statement() << "INSERT INTO VNDAVITM (AVITM_EMPRESA, AVITM_UNIDADE, AVITM_COD_ITEM) VALUES ("
                    << testbed::text<2>("01") << ", " << testbed::text<8>("MATRIZ") << ", " << record.item << ")";
    run.runStatement();
    EXPECT_EQ(run.callStatus(), 0) << value;
  }
  for (const char *value : hostile)
    EXPECT_EQ(db().count("VNDAVITM", "AVITM_COD_ITEM = " + sqlLiteral(text<16>(value).str())), 1)
        << value << " is stored as one value, each quote as one character";
  // The KEEP row plus five hostile rows gives six, and each DELETE must remove exactly one.
  long expected = 1 + static_cast<long>(std::size(hostile));
  for (const char *value : hostile) {
    record.item.set(value);
    auto run = runner();
    run.statement() << "DELETE FROM VNDAVITM WHERE AVITM_COD_ITEM = " << record.item;
    run.runStatement();
    EXPECT_EQ(db().count("VNDAVITM"), --expected) << value;
  }
  EXPECT_EQ(db().count("VNDAVITM"), 1) << "only the hostile rows went";
  EXPECT_EQ(diagnostics(), 0);

  // A NUL inside a value cannot reach the database as part of the value: the
  // statement ends inside its open literal and is refused, nothing else runs.
  record.item.set(std::string_view("KEEP\0 OR 1=1   ", 16));
  auto run = runner();
  run.statement() << "DELETE FROM VNDAVITM WHERE AVITM_COD_ITEM = " << record.item;
  run.runStatement();
  EXPECT_EQ(db().count("VNDAVITM"), 1);
  EXPECT_EQ(diagnostics(), 1);
}

TEST_P(FrameTest, StaticCursorOnlyForSqlServerFollowedBySixSpaces) {
  struct Case {
    const char *dbms;
    int optionCalls;
  } cases[] = {{"SQLSERVER      ", 1}, {"sqlserver      ", 0}, {"SQLSERVER     X", 0}, {"SQLSERVER2019  ", 0}};
  for (const auto &c : cases) {
    session().dbmsName.set(c.dbms);
    useSession();
    odbcfault::reset();
    auto run = runner();
    run.statement() << "SELECT AVITM_COD_ITEM FROM VNDAVITM";
    run.openStatement();
    EXPECT_EQ(odbcfault::calls(Call::SetStmtOption), c.optionCalls) << c.dbms;
    // The option is set in openStatement, before any execution.
    EXPECT_EQ(odbcfault::calls(Call::ExecDirect), 0) << "the option comes before the execution";
    run.executeStatement();
    run.closeStatement();
    EXPECT_EQ(odbcfault::calls(Call::SetStmtOption), c.optionCalls) << c.dbms;
  }
}

// One injected result per call of a query's sequence, and how many reports
// follow. A call given another result than SQL_SUCCESS_WITH_INFO did not do
// its work, so a failed execution also makes the fetch fail.
struct InjectedCase {
  // The ODBC call whose first use is made to fail.
  Call call;
  // What that call returns instead of its normal result.
  SQLRETURN result;
  // How many SQLERRDL reports the whole sequence must produce; an ExecDirect returning SQL_NO_DATA
  // gives 2, one for the execution and one for the fetch it spoils.
  std::size_t reports;
};

TEST_P(FrameTest, AcceptedResultsAreExactlyThoseOfEachCall) {
  const InjectedCase cases[] = {
      {Call::ExecDirect, SQL_SUCCESS_WITH_INFO, 0},
      {Call::ExecDirect, SQL_NO_DATA, 2},
      {Call::ExecDirect, SQL_ERROR, 2},
      {Call::Fetch, SQL_NO_DATA, 0},
      {Call::Fetch, SQL_SUCCESS_WITH_INFO, 1},
      {Call::Fetch, SQL_ERROR, 1},
      {Call::BindCol, SQL_SUCCESS_WITH_INFO, 1},
      {Call::AllocStmt, SQL_SUCCESS_WITH_INFO, 1},
      {Call::SetStmtOption, SQL_SUCCESS_WITH_INFO, 1},
      {Call::FreeStmt, SQL_SUCCESS_WITH_INFO, 1},
      {Call::FreeStmt, SQL_INVALID_HANDLE, 1},
  };
  // set pads with spaces, giving the name that earns the static-cursor option, so the
  // SetStmtOption case has a call to fail.
  session().dbmsName.set("SQLSERVER");
  useSession();
  db().exec("INSERT INTO VNDAVITM (AVITM_EMPRESA, AVITM_UNIDADE, AVITM_COD_ITEM) VALUES ('01','MATRIZ  ','A1           "
            "   ')");
  for (const auto &c : cases) {
    journal().clear();
    odbcfault::reset();
    // Only the first call of that kind returns the injected result; later calls reach the driver.
    odbcfault::failNth(c.call, 1, c.result);
    auto run = runner();
    run.statement() << "SELECT AVITM_COD_ITEM FROM VNDAVITM";
    run.openStatement();
    run.executeStatement();
    run.bindColumn(1, record.item);
    run.fetchRow();
    run.closeStatement();
    EXPECT_EQ(journal().linesOf("SQLERRDL").size(), c.reports)
        << "call " << static_cast<int>(c.call) << " result " << c.result;
  }
}

TEST_P(FrameTest, FailedAllocationStillRunsEveryStepAndReportsEachRejection) {
  session().dbmsName.set("SQLSERVER");
  useSession();
  odbcfault::failNth(Call::AllocStmt, 1, SQL_ERROR);
  auto run = runner();
  run.statement() << "DELETE FROM VNDAVITM";
  run.runStatement();
  // The allocation failed, yet the option, execution and release each still run once, and each is
  // rejected and reported.
  EXPECT_EQ(odbcfault::calls(Call::SetStmtOption), 1);
  EXPECT_EQ(odbcfault::calls(Call::ExecDirect), 1);
  EXPECT_EQ(odbcfault::calls(Call::FreeStmt), 1);
  EXPECT_EQ(journal().linesOf("SQLERRDL"),
            std::vector<std::string>(4, "SQLERRDL|#0|#h|#h")); // allocation, option, execution, release
  // With every step failed, the release's report comes last, and its result, 1 from the
  // diagnostics module, becomes the call status.
  EXPECT_EQ(run.callStatus(), 1) << "the CallStatus after a failed release is the diagnostics module's result";
}

TEST_P(FrameTest, FailedReleaseReportsStatementHandleZeroAndIsTheCallStatus) {
  useSession();
  const auto insert = "INSERT INTO GRLACOFI (ACOFI_EMPRESA, ACOFI_UNIDADE, ACOFI_CODIGO) VALUES ";
  {
    auto run = runner();
    run.statement() << insert << "('01', 'MATRIZ  ', '5101')";
    run.runStatement();
    EXPECT_EQ(run.callStatus(), 0) << "a clean run ends with the release's result";
  }
  odbcfault::failNth(Call::FreeStmt, 1, SQL_ERROR);
  // While this object exists, the diagnostics module answers 7, so the status can be traced to
  // that module.
  DiagnosticsResult diagnosticsAnswer(7);
  auto run = runner();
  run.statement() << insert << "('01', 'MATRIZ  ', '5102')";
  run.runStatement();
  // The release failure is reported with statement handle zero, shown as #0, where a real database
  // failure shows #h.
  EXPECT_THAT(journal().linesOf("SQLERRDL"), ElementsAre("SQLERRDL|#0|#h|#h"));
  EXPECT_EQ(run.callStatus(), 7);
}

TEST_P(FrameTest, RealDatabaseFailureIsReportedWithTheStatementHandle) {
  useSession();
  ::testing::internal::CaptureStderr();
  auto run = runner();
  run.statement() << "DELETE FROM NO_SUCH_TABLE";
  run.runStatement();
  const std::string shown = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(journal().linesOf("SQLERRDL"), ElementsAre("SQLERRDL|#h|#h|#h"));
  EXPECT_THAT(shown, HasSubstr("SQLSTATE"));
  // The DELETE failed, but the status is the result of the step that came last, the successful
  // release.
  EXPECT_EQ(run.callStatus(), 0) << "the release after the failure succeeded";
}

TEST_P(FrameTest, UpdateTouchingNoRowIsNoDataUnderOdbc3AndSuccessUnderOdbc2) {
  for (const auto behaviour : {Behaviour::Odbc3, Behaviour::Odbc2}) {
    Database other(GetParam(), behaviour);
    Session otherSession(other);
    // A session on a database opened with the chosen behaviour; record.item is still all spaces,
    // so the UPDATE matches no row.
    ctx = otherSession.context();
    journal().clear();
    auto run = runner();
    run.statement() << "UPDATE VNDAVITM SET AVITM_DESCRICAO = 'X' WHERE AVITM_COD_ITEM = " << record.item;
    run.runStatement();
    // noRowIsNoData decides whether, for this engine and behaviour, the no-row result counts as a
    // rejection and is reported once.
    EXPECT_EQ(journal().linesOf("SQLERRDL").size(), noRowIsNoData(GetParam(), behaviour) ? 1u : 0u);
  }
}

TEST_P(FrameTest, FetchedValuesFillTheirFieldsAndNullKeepsTheStartValue) {
  useSession();
  db().exec("INSERT INTO VNDAITCE (AITCE_EMPRESA, AITCE_UNIDADE, AITCE_COD_ITEM, AITCE_COD_FISCAL, AITCE_ULT_ATUALIZA) "
            "VALUES ('01','MATRIZ  ','AB              ','51  ', NULL)");
  // A short value straight from the database (not padded by the column type).
  const char *shortItem = GetParam() == Engine::SQLite ? "'AB'" : "CAST('AB' AS VARCHAR(16))";
  auto run = runner();
  run.statement() << "SELECT " << shortItem << ", 'X', AITCE_ULT_ATUALIZA FROM VNDAITCE";
  run.openStatement();
  run.executeStatement();
  run.bindColumn(1, record.item);
  run.bindColumn(2, record.fiscal);
  run.bindColumn(3, record.date);
  record.item.fill('#');
  record.fiscal.fill('#');
  // The fields are filled first so the test can see that the values are padded and that the NULL
  // column leaves its field untouched.
  record.date.set("00000000");
  run.fetchRow();
  EXPECT_EQ(run.callStatus(), 0);
  // 'AB' fills the 16-character field with trailing spaces rather than a terminator.
  EXPECT_EQ(record.item, std::string_view("AB              ")) << "no terminator inside the field";
  EXPECT_EQ(record.fiscal, std::string_view("X   "));
  EXPECT_EQ(record.date, std::string_view("00000000")) << "NULL keeps the start value";
  run.fetchRow();
  // The second fetch finds no row, and its status is SQL_NO_DATA, which the zero diagnostics below
  // show is not reported.
  EXPECT_EQ(run.callStatus(), SQL_NO_DATA);
  run.closeStatement();
  EXPECT_EQ(diagnostics(), 0);
}

TEST_P(FrameTest, FailedFetchLeavesTheFieldsAsTheyWere) {
  useSession();
  db().exec("INSERT INTO VNDAVITM (AVITM_EMPRESA, AVITM_UNIDADE, AVITM_COD_ITEM) VALUES ('01','MATRIZ  ','A1           "
            "   ')");
  odbcfault::failNth(Call::Fetch, 1, SQL_ERROR);
  auto run = runner();
  run.statement() << "SELECT AVITM_COD_ITEM FROM VNDAVITM";
  run.openStatement();
  run.executeStatement();
  run.bindColumn(1, record.item);
  record.item.set("START");
  run.fetchRow();
  EXPECT_EQ(run.callStatus(), 1) << "the diagnostics module's result";
  // The failed fetch wrote nothing; START is still there with the padding set gave it.
  EXPECT_EQ(record.item, std::string_view("START           "));
  run.closeStatement();
}

// Every TEST_P above runs once for each engine in kEngines.
INSTANTIATE_TEST_SUITE_P(Drivers, FrameTest, kEngines, engineParamName);

} // namespace
