// The result every module returns: 0 only when none of its own ODBC calls
// failed during the call, otherwise the result of the first one that failed,
// whatever the diagnostics module answered and however the module's last step
// went. Shown across the item-account, account-check and purge modules on
// both drivers, with failures injected around the real ODBC calls.
#include "testbed/testbed.hpp"

#include <gmock/gmock.h>

#include <functional>

using namespace testbed;
using frame::CallStatus;
using frame::Digits;
using frame::Text;
using odbcfault::Call;

namespace {

class ModuleResultTest : public EngineTest {
public:
  void SetUp() override {
    EngineTest::SetUp();
    db().exec("INSERT INTO VNDAITCE (AITCE_EMPRESA, AITCE_UNIDADE, AITCE_COD_ITEM, AITCE_COD_FISCAL, "
              "AITCE_ULT_ATUALIZA) VALUES ('01', 'MATRIZ  ', 'A1              ', '5101', '20240101')");
    db().exec("INSERT INTO VNDAVITM (AVITM_EMPRESA, AVITM_UNIDADE, AVITM_COD_ITEM) VALUES ('01', 'MATRIZ  ', "
              "'A1              ')");
    db().exec("INSERT INTO GRLACOFI (ACOFI_EMPRESA, ACOFI_UNIDADE, ACOFI_CODIGO) VALUES ('01', 'MATRIZ  ', '5101')");
    db().exec("INSERT INTO ENGAITCD (AITCD_COD_ITEM) VALUES ('A1              ')");
  }

  // Each module called once on item A1, fiscal code 5101, with its session.
  CallStatus insertRow() {
    auto &s = session();
    return callModule("PGMS\\INS\\ACMAPINS.DLL", &item, &fiscal, &acc[0], &acc[1], &acc[2], &acc[3], &acc[4], &acc[5],
                      &acc[6], &acc[7], &acc[8], &acc[9], &date, &s.company, &s.unit, &s.dbmsName, &s.environment,
                      &s.connection);
  }
  CallStatus updateRow() {
    auto &s = session();
    return callModule("PGMS\\UPD\\ACMAPUPD.DLL", &item, &fiscal, &acc[0], &acc[1], &acc[2], &acc[3], &acc[4], &acc[5],
                      &acc[6], &acc[7], &acc[8], &acc[9], &date, &s.company, &s.unit, &s.dbmsName, &s.environment,
                      &s.connection);
  }
  CallStatus deleteRow() {
    auto &s = session();
    return callModule("PGMS\\DEL\\ACMAPDEL.DLL", &one, &item, &fiscal, &s.company, &s.unit, &s.dbmsName, &s.environment,
                      &s.connection);
  }
  CallStatus lookUpRow() {
    auto &s = session();
    return callModule("PGMS\\CRI\\ACMAPGET.DLL", &one, &item, &fiscal, &date, &acc[0], &acc[1], &acc[2], &acc[3],
                      &acc[4], &acc[5], &acc[6], &acc[7], &acc[8], &acc[9], &status, &s.company, &s.unit, &s.dbmsName,
                      &s.environment, &s.connection);
  }
  CallStatus checkAccount() {
    auto &s = session();
    return callModule("PGMS\\CRI\\ACUSECHK.DLL", &one, &acc[0], &status, &s.company, &s.unit, &s.dbmsName,
                      &s.environment, &s.connection);
  }
  CallStatus purgeSalesItem() {
    auto &s = session();
    return callModule("PGMS\\DEL\\SALEPURG.DLL", &one, &item, &s.company, &s.unit, &s.dbmsName, &s.environment,
                      &s.connection);
  }
  CallStatus purgeFiscalCode() {
    auto &s = session();
    return callModule("PGMS\\DEL\\TAXCPURG.DLL", &one, &fiscal, &s.company, &s.unit, &s.dbmsName, &s.environment,
                      &s.connection);
  }
  CallStatus purgeProduct() {
    auto &s = session();
    auto one = text<1>("1"); // the purge hands its parameter 1 on as each callee's mode
    return callModule("PGMS\\DEL\\PRODPURG.DLL", &one, &item, &passText, &passCode, &s.company, &s.unit, &s.dbmsName,
                      &s.environment, &s.connection);
  }

  Text<1> one = text<1>("1");
  Text<16> item = text<16>("A1");
  Text<4> fiscal = text<4>("5101");
  Text<11> acc[10] = {text<11>("1.1"), text<11>("1.2"), text<11>("1.3"), text<11>("1.4"), text<11>("1.5"),
                      text<11>("1.6"), text<11>("1.7"), text<11>("1.8"), text<11>("1.9"), text<11>("1.10")};
  Digits<8> date = digits<8>("02012024");
  Digits<5> status = digits<5>("00000");
  Text<15> passText = text<15>("");
  Text<1> passCode = text<1>("");
};

struct Case {
  const char *name;
  CallStatus (ModuleResultTest::*call)();
  // The ODBC call that fails, counted from the start of the module's call.
  Call failing;
  int nth;
  SQLRETURN failure;
  // The status the module writes all the same, where it has one.
  const char *status = nullptr;
};

// A failure in the middle of each module: its later steps (the release, the
// callees of a purge, the checks after a failed one) run and succeed, and the
// result is still the failure. The diagnostics module answers 0 to each
// report, so the result cannot come from it.
TEST_P(ModuleResultTest, FirstFailedOdbcCallIsTheResultAndACleanCallReturnsZero) {
  const Case cases[] = {
      {"ACMAPINS: the insert is refused", &ModuleResultTest::insertRow, Call::ExecDirect, 1, SQL_ERROR},
      {"ACMAPUPD: the update fails", &ModuleResultTest::updateRow, Call::ExecDirect, 1, SQL_ERROR},
      {"ACMAPDEL: the delete fails", &ModuleResultTest::deleteRow, Call::ExecDirect, 1, SQL_ERROR},
      {"ACMAPDEL: the allocation fails", &ModuleResultTest::deleteRow, Call::AllocStmt, 1, SQL_INVALID_HANDLE},
      {"ACMAPGET: the fetch fails", &ModuleResultTest::lookUpRow, Call::Fetch, 1, SQL_ERROR, "01027"},
      {"ACMAPGET: the fetch says more", &ModuleResultTest::lookUpRow, Call::Fetch, 1, SQL_SUCCESS_WITH_INFO, "01027"},
      {"ACUSECHK: the fifth check fails", &ModuleResultTest::checkAccount, Call::ExecDirect, 5, SQL_ERROR, "00774"},
      {"SALEPURG: its own delete fails", &ModuleResultTest::purgeSalesItem, Call::ExecDirect, 1, SQL_ERROR},
      {"TAXCPURG: its own delete fails", &ModuleResultTest::purgeFiscalCode, Call::ExecDirect, 1, SQL_ERROR},
      {"PRODPURG: its own delete fails", &ModuleResultTest::purgeProduct, Call::ExecDirect, 1, SQL_ERROR},
      {"PRODPURG: its own release fails", &ModuleResultTest::purgeProduct, Call::FreeStmt, 1, SQL_ERROR},
  };
  DiagnosticsResult diagnostics(0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    odbcfault::reset();
    journal().clear();
    odbcfault::failNth(c.failing, c.nth, c.failure);
    EXPECT_EQ((this->*c.call)(), c.failure);
    EXPECT_FALSE(journal().linesOf("SQLERRDL").empty()) << "the failure is still reported";
    if (c.status != nullptr) {
      EXPECT_EQ(status, std::string_view(c.status));
    }
  }
}

// The same calls on a healthy database, in an order in which each finds what
// it works on (under ODBC 3 behaviour a delete that finds nothing is a
// failure), return 0.
TEST_P(ModuleResultTest, CleanCallsReturnZero) {
  odbcfault::reset();
  EXPECT_EQ(deleteRow(), 0);
  EXPECT_EQ(insertRow(), 0);
  EXPECT_EQ(updateRow(), 0);
  EXPECT_EQ(lookUpRow(), 0);
  EXPECT_EQ(checkAccount(), 0);
  EXPECT_EQ(status, std::string_view("00772")) << "the row just written refers to the account";
  EXPECT_EQ(purgeProduct(), 0);
  EXPECT_EQ(insertRow(), 0);
  EXPECT_EQ(purgeFiscalCode(), 0);
  EXPECT_TRUE(journal().linesOf("SQLERRDL").empty());
  EXPECT_EQ(db().count("VNDAITCE"), 0);
  EXPECT_EQ(db().count("VNDAVITM"), 0);
  EXPECT_EQ(db().count("ENGAITCD"), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, ModuleResultTest, kEngines, engineParamName);

} // namespace
