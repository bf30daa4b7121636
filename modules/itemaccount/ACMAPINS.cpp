// ACMAPINS: inserts one item-account row from the caller's key, date of the
// change (day first) and ten accounts. The row is written as given: nothing is
// read or checked first, and a key that already exists is refused by the
// table's primary key and reported through the diagnostics module.
#include "frame/frame.hpp"

using frame::Digits;
using frame::Handle;
using frame::Text;

namespace {

struct Record {
  frame::StatementArea<4096> area;
};
frame::ModuleState<Record> moduleState;

} // namespace

MODULE_ENTRY frame::EntryResult ACMAPINS(Text<16> *item, Text<4> *fiscalCode, Text<11> *ledger, Text<11> *revenue,
                                         Text<11> *salesReturns, Text<11> *ipiExpense, Text<11> *icmsExpense,
                                         Text<11> *difExpense, Text<11> *issExpense, Text<11> *pisExpense,
                                         Text<11> *cofinsExpense, Text<11> *substExpense, Digits<8> *changedOn,
                                         Text<2> *company, Text<8> *unit, Text<15> *dbmsName, Handle *environment,
                                         Handle *connection) {
  Record &r = moduleState.enter();
  const frame::SessionContext session{company, unit, dbmsName, environment, connection};
  frame::StatementRunner runner(r.area, session);

  runner.statement() << "INSERT INTO VNDAITCE (AITCE_EMPRESA, AITCE_UNIDADE, AITCE_COD_ITEM, AITCE_COD_FISCAL, "
                        "AITCE_ULT_ATUALIZA, AITCE_CNT_CONTABIL, AITCE_CNT_RECEITA, AITCE_CNT_DEVOLVE, "
                        "AITCE_CNT_DESP_IPI, AITCE_CNT_DESP_ICM, AITCE_CNT_DESP_DIF, AITCE_CNT_DESP_ISS, "
                        "AITCE_CNT_DESP_PIS, AITCE_CNT_DESP_COF, AITCE_CNT_DESP_SUB) VALUES ("
                     << *company << ", " << *unit << ", " << *item << ", " << *fiscalCode << ", "
                     << frame::toColumnDate(*changedOn) << ", " << *ledger << ", " << *revenue << ", " << *salesReturns
                     << ", " << *ipiExpense << ", " << *icmsExpense << ", " << *difExpense << ", " << *issExpense
                     << ", " << *pisExpense << ", " << *cofinsExpense << ", " << *substExpense << ")";
  runner.runStatement();
  return runner.result();
}
