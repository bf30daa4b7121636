// ACMAPUPD: replaces the date of the change and all ten accounts of the
// item-account row named by its four key values. The key is never changed and
// a row that does not exist is not created.
#include "frame/frame.hpp"

using frame::Digits;
using frame::Handle;
using frame::Text;

namespace {

// Only the statement area is kept: the update reads nothing back, so unlike ACMAPGET's Record it
// needs no receiving fields.
struct Record {
  frame::StatementArea<4096> area;
};
frame::ModuleState<Record> moduleState;

} // namespace

MODULE_ENTRY frame::EntryResult ACMAPUPD(Text<16> *item, Text<4> *fiscalCode, Text<11> *ledger, Text<11> *revenue,
                                         Text<11> *salesReturns, Text<11> *ipiExpense, Text<11> *icmsExpense,
                                         Text<11> *difExpense, Text<11> *issExpense, Text<11> *pisExpense,
                                         Text<11> *cofinsExpense, Text<11> *substExpense, Digits<8> *changedOn,
                                         Text<2> *company, Text<8> *unit, Text<15> *dbmsName, Handle *environment,
                                         Handle *connection) {
  Record &r = moduleState.enter();
  const frame::SessionContext session{company, unit, dbmsName, environment, connection};
  // The runner writes and runs its statement in the Record's area on the caller's session, the
  // same set-up every entry of these modules uses.
  frame::StatementRunner runner(r.area, session);

  // The change date arrives as a parameter date and toColumnDate turns it into the column's
  // YYYYMMDD form; the four key values appear only in the WHERE, so all four must match and no key
  // column is ever set.
  runner.statement() << "UPDATE VNDAITCE SET AITCE_ULT_ATUALIZA = " << frame::toColumnDate(*changedOn)
                     << ", AITCE_CNT_CONTABIL = " << *ledger << ", AITCE_CNT_RECEITA = " << *revenue
                     << ", AITCE_CNT_DEVOLVE = " << *salesReturns << ", AITCE_CNT_DESP_IPI = " << *ipiExpense
                     << ", AITCE_CNT_DESP_ICM = " << *icmsExpense << ", AITCE_CNT_DESP_DIF = " << *difExpense
                     << ", AITCE_CNT_DESP_ISS = " << *issExpense << ", AITCE_CNT_DESP_PIS = " << *pisExpense
                     << ", AITCE_CNT_DESP_COF = " << *cofinsExpense << ", AITCE_CNT_DESP_SUB = " << *substExpense
                     << " WHERE AITCE_EMPRESA = " << *company << " AND AITCE_UNIDADE = " << *unit
                     << " AND AITCE_COD_ITEM = " << *item << " AND AITCE_COD_FISCAL = " << *fiscalCode;
  runner.runStatement();
  // No status parameter is written, so the caller learns the outcome only from the runner's
  // result.
  return runner.result();
}
